// The notice line under the header: what the page did with the learner's
// work (a draft put aside, a damaged link), with at most one action.

const $ = (id) => document.getElementById(id);
let action = null;

// Shows TEXT; with BUTTON, a button of that name runs ACT (once).
export function showNotice(text, button = "", act = null) {
  $("notice-text").textContent = text;
  const knob = $("notice-action");
  knob.textContent = button;
  knob.hidden = button === "";
  action = act;
  $("notice").hidden = false;
}

export function hideNotice() {
  $("notice").hidden = true;
  action = null;
}

export function setupNotice() {
  $("notice-action").addEventListener("click", () => {
    const act = action;
    hideNotice();
    act?.();
  });
  $("notice-close").addEventListener("click", hideNotice);
}
