// Explanations drawn from a recorded run: what each statement computed, with
// its sub-expressions replaced by their values, and the answers to "why does
// x have this value?", "why didn't line N run?", "why did it stop?" and
// "where did output line K come from?".
//
// The run is recorded as it goes, one instruction at a time: ternc's
// expression map (ternc --exprmap) names the tree node each piece of the
// assembly evaluates, so the pushes of a node's value, the stores into the
// variables, the tests of the conditions and the writes become events of the
// run. The answers read those events only; nothing is run again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "debug/whyquestion.h"
#include "machine/machine.h"

struct WhyRun;

// The source, ternc's assembly and its expression map, as texts (copied).
// The machine must have its lines loaded (loadMachineLines).
WhyRun* createWhyRun(std::string_view source, std::string_view assembly, std::string_view expressionMap);
void freeWhyRun(WhyRun* run);

// Runs one instruction of the machine and records what it computed; returns
// the machine's state after it. A statement is recorded as begun once the
// machine stands at its first instruction.
MachineStop recordStep(WhyRun* run, Machine* machine);

// Forgets what was recorded after the machine's instruction count, once the
// machine has gone back in its history; recordStep then records on from there.
void rewindWhyRun(WhyRun* run, const Machine* machine);

// The statements begun so far, and the evaluation of one (0: the first): its
// source line with its expression's forms as the machine computed them,
// "r = 48 - (48 / 18) * 18 = 48 - 2 * 18 = 48 - 36 = 12". Empty when nothing
// is known of the statement.
struct WhyStatement {
    std::uint64_t step;  // of its first instruction
    int line;
    std::string evaluation;
};
std::size_t whyStatementCount(const WhyRun* run);
WhyStatement whyStatement(const WhyRun* run, std::size_t statement);
// The statement being run when the machine's count was COUNT (its next
// instruction's), with each value computed by then in its place:
// "r = 48 - 2 * b". A run recorded past COUNT is read only up to it.
WhyStatement whyStatementAt(const WhyRun* run, std::uint64_t count);

// One line of an answer: its text (no line feed) and, where it names one, the
// step and the source line it refers to (0: none), for a link to that step.
struct WhyLine {
    std::string text;
    std::uint64_t step;
    int line;
};

// The answer to a question about the run as it stood at the machine's count
// COUNT: the machine's own state when the record has reached no further, and
// the run still going when the record has gone past COUNT (what came after
// is set aside for the answer and put back).
std::vector<WhyLine> answerWhyLines(WhyRun* run, const Machine* machine, std::string_view question,
                                    std::uint64_t count);

// The answer at the machine's count, as lines of text, each ending in a line feed.
std::string answerWhy(const WhyRun* run, const Machine* machine, std::string_view question);

// The answer at COUNT as a JSON document for the page:
// {"question":"r","lines":[{"text":"why r: ...","step":311,"line":4}, ...]},
// step and line null where the line names none.
std::string answerWhyJson(WhyRun* run, const Machine* machine, std::string_view question, std::uint64_t count);

// The label of the value register REG (0 to 3: AX, BX, CX, DX) held at
// COUNT, when it was popped there from the stack or pushed from there and
// has not changed since: the expression whose value it is, as the stack
// labels write it ("a - (b - 1)"); empty when it holds no such value.
std::string whyRegisterLabel(const WhyRun* run, int reg, std::uint64_t count);

// The surface the WebAssembly build exports to JavaScript (web/src/wasm/why.js).
// Texts returned stay valid until the next call that returns one.
extern "C" {
WhyRun* tern_why_create(const char* source, int sourceSize, const char* assembly, int assemblySize,
                        const char* expressionMap, int expressionMapSize);
void tern_why_free(WhyRun* run);
// Records up to COUNT instructions, fewer when the machine stops; returns its state.
int tern_why_record(WhyRun* run, Machine* machine, double count);
void tern_why_rewind(WhyRun* run, Machine* machine);
int tern_why_statement_count(WhyRun* run);
double tern_why_statement_step(WhyRun* run, int statement);
int tern_why_statement_line(WhyRun* run, int statement);
const char* tern_why_evaluation(WhyRun* run, int statement);
const char* tern_why_answer(WhyRun* run, Machine* machine, const char* question);
// answerWhyJson at COUNT ("null" for a question of another form).
const char* tern_why_answer_json(WhyRun* run, Machine* machine, const char* question, double count);
// The registers' labels at COUNT as JSON, {"AX":"a","CX":"(a / b) * b"}, the
// registers that hold no labelled value left out.
const char* tern_why_register_labels(WhyRun* run, double count);
// The count the record has reached, and whyStatementAt's line and text.
double tern_why_count(WhyRun* run);
int tern_why_line_at(WhyRun* run, double count);
const char* tern_why_evaluation_at(WhyRun* run, double count);
}
