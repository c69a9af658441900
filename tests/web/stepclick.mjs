// For the page step tests and bench/web-step.mjs: the source of a function
// to evaluate in the page that clicks the button of id ID and waits for the
// step it shows (the stepper answers once its worker has moved); it returns
// the milliseconds from the click to the panes drawn, with their layout.
export const STEP_CLICK = `async (id) => {
  const before = document.body.dataset.stepped;
  const started = performance.now();
  const shown = new Promise((resolve) => {
    const seen = new MutationObserver(() => {
      if (document.body.dataset.stepped !== before && document.body.dataset.stepping !== "continuing") {
        seen.disconnect();
        resolve();
      }
    });
    seen.observe(document.body, { attributes: true, attributeFilter: ["data-stepped", "data-stepping"] });
  });
  document.getElementById(id).click();
  await shown;
  void document.body.offsetHeight;
  return performance.now() - started;
}`;
