// The Web Worker that holds a stepping session (stepsession.js), so that
// however long a Continue runs, or the record of it, the page's thread only
// draws. The page hands it the compiled machine module first.
// Messages in:  {compiled}; {id, open: {program, input, listing, assembly,
//               lineMap, source, expressionMap}}; {id, move, breakpoints,
//               count}; {id, ask: question}; {id, why: method, args};
//               {end: true} (ends the session, and a move under way)
// Messages out: {id, view} (stepsession.js's view) after open and each move;
//               {id, error: {kind, message}} when open fails; {progress:
//               count} between the chunks of a long move; {id, answer} for
//               ask and why; {ended: true} once a session is ended.
import { openSession, closeSession, move, view } from "./stepsession.js";
import { useMachineCompiled } from "../wasm/tools.js";

let session = null;
// Moves, asks and ends run one at a time, in the order they came; an end
// also ends the move under way between two of its chunks.
let queue = Promise.resolve();

// A prompt way back to the event loop, so the messages waiting come in.
function pause() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

const hooks = { progress: (count) => self.postMessage({ progress: count }), pause };

async function handle(message) {
  const { id } = message;
  if (message.open) {
    if (session) closeSession(session);
    session = null;
    try {
      session = await openSession(message.open);
      self.postMessage({ id, view: view(session) });
    } catch (error) {
      self.postMessage({ id, error: { kind: error?.kind ?? "machine", message: error?.message ?? String(error) } });
    }
  } else if (message.move) {
    const s = session;
    if (!s) return self.postMessage({ id, view: null });
    await move(s, message, hooks);
    self.postMessage({ id, view: s.ended ? null : view(s) });
  } else if (message.ask !== undefined || message.why) {
    const why = session?.recorder?.why;
    let answer = null;
    if (why) {
      // The record up to the session's count first, so the answer covers it.
      if (why.count < session.machine.count) why.record(session.machine.count - why.count);
      answer = message.why ? why[message.why](...(message.args ?? [])) : why.answer(message.ask);
    }
    self.postMessage({ id, answer });
  }
}

self.addEventListener("message", (event) => {
  const message = event.data;
  if (message.compiled) {
    useMachineCompiled(message.compiled);
  } else if (message.end) {
    // At once, not in turn: the move under way sees it between chunks.
    if (session) closeSession(session);
    session = null;
    self.postMessage({ ended: true });
  } else {
    queue = queue.then(() => handle(message)).catch((error) =>
      self.postMessage({ id: message.id, error: { kind: "worker", message: error?.message ?? String(error) } }));
  }
});
