// The notice line under the header: what the page did with the learner's
// work (a draft put aside, a damaged link), with at most one action.

// elements: {box, text, action, close}. Returns {show, hide}.
export function createNotice({ box, text, action: knob, close }) {
  let action = null;

  // Shows WORDS; with BUTTON, a button of that name runs ACT (once).
  function show(words, button = "", act = null) {
    text.textContent = words;
    knob.textContent = button;
    knob.hidden = button === "";
    action = act;
    box.hidden = false;
  }

  function hide() {
    box.hidden = true;
    action = null;
  }

  knob.addEventListener("click", () => {
    const act = action;
    hide();
    act?.();
  });
  close.addEventListener("click", hide);
  return { show, hide };
}
