// The panes of a paused program: Registers (hex and signed decimal, the
// four flags by name), Stack (from SP to the top, each word labelled),
// Variables (signed values), the Input with the part already read marked,
// and "Step N". What changed since the last view is marked. Everything is
// written as text, never as markup.

export const REGISTER_NAMES = ["AX", "BX", "CX", "DX", "SI", "DI", "BP", "SP", "IP"];
export const FLAG_BITS = { ZF: 0x0040, SF: 0x0080, OF: 0x0800, CF: 0x0001 };

export const hex16 = (value) => (value & 0xffff).toString(16).toUpperCase().padStart(4, "0");
export const signed16 = (value) => ((value & 0xffff) ^ 0x8000) - 0x8000;

function cell(row, text, className) {
  const td = document.createElement("td");
  if (className) td.className = className;
  td.textContent = text;
  row.append(td);
  return td;
}

function table(parent, headings) {
  parent.replaceChildren();
  const t = document.createElement("table");
  const head = document.createElement("tr");
  for (const heading of headings) {
    const th = document.createElement("th");
    th.scope = "col";
    th.textContent = heading;
    head.append(th);
  }
  const thead = document.createElement("thead");
  thead.append(head);
  const body = document.createElement("tbody");
  t.append(thead, body);
  parent.append(t);
  return body;
}

function mark(row, changed) {
  row.classList.toggle("changed", changed);
  if (changed) row.title = "changed by the last step";
  else row.removeAttribute("title");
}

// A table row headed by NAME, for the registers and the flags.
function namedRow(name) {
  const row = document.createElement("tr");
  row.dataset.name = name;
  const th = document.createElement("th");
  th.scope = "row";
  th.textContent = name;
  row.append(th);
  return row;
}

// Builds the panes inside their elements; returns the view with show() and
// clear(). ask(question), when given: each variable has a button "Why NAME?".
export function createStepPanes({ registers, stack, variables, inputRead, count, ask }) {
  const registerBody = table(registers, ["register", "hex", "decimal", "holds"]);
  const registerRows = new Map();
  for (const name of REGISTER_NAMES) {
    const row = namedRow(name);
    registerRows.set(name, { row, hex: cell(row, "", "num"), dec: cell(row, "", "num"), holds: cell(row, "", "holds") });
    registerBody.append(row);
  }
  const flagList = document.createElement("table");
  flagList.className = "flags";
  const flagBody = document.createElement("tbody");
  flagList.append(flagBody);
  registers.append(flagList);
  const flagRows = new Map();
  for (const name of Object.keys(FLAG_BITS)) {
    const row = namedRow(name);
    flagRows.set(name, { row, value: cell(row, "", "num") });
    flagBody.append(row);
  }

  let before = null; // the state last shown, for the change marks

  function showRegisters(state) {
    for (const name of REGISTER_NAMES) {
      const value = state.registers[name];
      const { row, hex, dec, holds } = registerRows.get(name);
      hex.textContent = hex16(value);
      dec.textContent = String(signed16(value));
      // The expression whose value the register holds, while it holds it.
      const label = state.registerLabels?.[name] ?? "";
      holds.textContent = label;
      if (label !== "") holds.title = label;
      else holds.removeAttribute("title");
      mark(row, before !== null && before.registers[name] !== value);
    }
    for (const [name, bit] of Object.entries(FLAG_BITS)) {
      const { row, value } = flagRows.get(name);
      const undefinedNow = (state.undefinedFlags & bit) !== 0;
      const text = undefinedNow ? "undefined" : (state.flags & bit) !== 0 ? "1" : "0";
      value.textContent = text;
      row.classList.toggle("undefined", undefinedNow);
      mark(row, before !== null && before.flagTexts?.[name] !== undefined && before.flagTexts[name] !== text);
      state.flagTexts = { ...(state.flagTexts ?? {}), [name]: text };
    }
  }

  function showStack(state) {
    const body = table(stack, ["address", "hex", "decimal", "holds"]);
    if (state.stack.length === 0) {
      const row = document.createElement("tr");
      cell(row, "(empty)", "empty").colSpan = 4;
      body.append(row);
      return;
    }
    for (const word of state.stack) {
      const row = document.createElement("tr");
      cell(row, hex16(word.address), "num");
      cell(row, hex16(word.value), "num");
      cell(row, String(signed16(word.value)), "num");
      const holds = cell(row, word.label, "holds");
      if (word.label !== "") holds.title = word.label;
      body.append(row);
    }
  }

  function showVariables(state) {
    const body = table(variables, ask ? ["variable", "value", "why"] : ["variable", "value"]);
    const was = new Map((before?.variables ?? []).map((v) => [v.name, v.value]));
    for (const variable of state.variables) {
      const row = document.createElement("tr");
      row.dataset.name = variable.name;
      const th = document.createElement("th");
      th.scope = "row";
      th.textContent = variable.name;
      row.append(th);
      cell(row, variable.value === null ? "?" : String(signed16(variable.value)), "num");
      if (ask) {
        const why = document.createElement("button");
        why.type = "button";
        why.className = "why-ask"; // its word drawn by the style sheet
        why.setAttribute("aria-label", `Why ${variable.name}?`);
        why.title = `Why has ${variable.name} this value?`;
        why.addEventListener("click", () => ask(variable.name));
        cell(row, "").append(why);
      }
      mark(row, was.has(variable.name) && was.get(variable.name) !== variable.value);
      body.append(row);
    }
  }

  function showInput(state) {
    const read = document.createElement("mark");
    read.textContent = state.input.slice(0, state.inputRead);
    read.title = "read by the program";
    inputRead.replaceChildren(read, document.createTextNode(state.input.slice(state.inputRead)));
  }

  return {
    // state: {count, registers: {AX...}, registerLabels: {AX: "a - b"}, flags, undefinedFlags, stack:
    // [{address, value, label}], variables: [{name, value}], input, inputRead}
    show(state) {
      showRegisters(state);
      showStack(state);
      showVariables(state);
      showInput(state);
      count.textContent = `Step ${state.count}`;
      before = state;
    },
    // A new program: nothing is marked as changed in its first view.
    reset() {
      before = null;
    },
  };
}
