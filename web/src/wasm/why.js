// The explanations of a recorded run (src/debug/why.h, built into the
// machine's module): the run is recorded as it goes, one instruction at a
// time, and each statement's evaluation and the answers to the why questions
// are read from that record.
//
//   const why = createWhy(machine, { source, assembly, expressionMap });
//   why.record(1e6);                       // runs and records the machine
//   why.statement(3).evaluation;           // "r = 48 - 36 = 12"
//   why.answer("r"); why.answer("line:5"); why.answer("output:1"); why.answer("stop");
//   why.explain("r", count);               // {question, lines: [{text, step, line}]}
//   why.registerLabels(count);             // {AX: "(a / b) * b", CX: "a"}
//   machine.backTo(n); why.rewind();       // after the machine went back
//   why.free();

import { toBytes } from "./wasmtool.js";
import { STOPS, withBytes } from "./machine.js";

// machine: a machine of machine.js with its lines loaded; the texts: the
// program's source, ternc's assembly and ternc's expression map (--exprmap).
export function createWhy(machine, { source, assembly, expressionMap } = {}) {
  const mod = machine.mod;
  const parts = [toBytes(source), toBytes(assembly), toBytes(expressionMap)];
  const handle = withBytes(mod, parts, (s, a, m) =>
    mod._tern_why_create(s, parts[0].length, a, parts[1].length, m, parts[2].length));
  return new Why(machine, handle);
}

class Why {
  constructor(machine, handle) {
    this.machine = machine;
    this.mod = machine.mod;
    this.handle = handle;
  }

  free() {
    if (this.handle !== 0)
      this.mod._tern_why_free(this.handle);
    this.handle = 0;
  }

  // Runs the machine for up to COUNT instructions, recording; the stop name after.
  record(count) {
    return STOPS[this.mod._tern_why_record(this.handle, this.machine.handle, count)];
  }

  // Forgets what came after the machine's count, once it has gone back.
  rewind() {
    this.mod._tern_why_rewind(this.handle, this.machine.handle);
  }

  // The machine's count the record has reached.
  get count() {
    return this.mod._tern_why_count(this.handle);
  }

  // {line, evaluation} of the statement being run at the machine's count
  // COUNT, each value computed by then in its place ("r = 48 - 2 * b").
  at(count) {
    return {
      line: this.mod._tern_why_line_at(this.handle, count),
      evaluation: this.mod.UTF8ToString(this.mod._tern_why_evaluation_at(this.handle, count)),
    };
  }

  get statementCount() {
    return this.mod._tern_why_statement_count(this.handle);
  }

  // {step, line, evaluation} of the statement begun K-th (from 0).
  statement(k) {
    return {
      step: this.mod._tern_why_statement_step(this.handle, k),
      line: this.mod._tern_why_statement_line(this.handle, k),
      evaluation: this.mod.UTF8ToString(this.mod._tern_why_evaluation(this.handle, k)),
    };
  }

  // The answer to NAME, "line:N", "output:K" or "stop", as lines of text
  // ("" for a question of another form).
  answer(question) {
    const bytes = toBytes(`${question}\0`);
    return withBytes(this.mod, [bytes], (q) =>
      this.mod.UTF8ToString(this.mod._tern_why_answer(this.handle, this.machine.handle, q)));
  }

  // The same answer for a page to show and link, as the run stood at the
  // machine's count COUNT (by default the record's own): {question, lines:
  // [{text, step, line}]}, step and line null where a line names none, the
  // texts those of answer(); null for a question of another form.
  explain(question, count = this.count) {
    const bytes = toBytes(`${question}\0`);
    return JSON.parse(withBytes(this.mod, [bytes], (q) =>
      this.mod.UTF8ToString(this.mod._tern_why_answer_json(this.handle, this.machine.handle, q, count))));
  }

  // What AX, BX, CX and DX held at COUNT, by the expression whose value it
  // is ({AX: "(a / b) * b", CX: "a"}); a register holding no such value is
  // left out.
  registerLabels(count = this.count) {
    return JSON.parse(this.mod.UTF8ToString(this.mod._tern_why_register_labels(this.handle, count)));
  }
}
