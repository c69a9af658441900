// The fixed lines around every output program: a DOS program in the small
// model whose one procedure, main, ends with the terminate call. The lines
// themselves live in frame-lines.txt.
#include "back/frame.h"

#include <string_view>

#include "back/codegen.h"
#include "back/declarations.h"
#include "common/pool.h"

namespace {
#include "framelines.inc"
}

template <std::size_t N>
static void writeLines(Output* out, const std::string_view (&lines)[N]) {
    for (std::string_view line : lines) {
        writeText(out, line);
        writeText(out, "\n");
    }
}

// The record owns variables and code, which finishProgram or discardProgram frees; stream and map
// stay the caller's.
struct ProgramOutput {
    std::FILE* stream;
    LineMap* map;
    Variables* variables;
    Output* code;  // the statements' code, held
};

ProgramOutput* startProgram(std::FILE* stream, LineMap* map) {
    return createRecord<ProgramOutput>("program", stream, map, createVariables(), createHeldOutput());
}

// Each call appends to the same held code and numbers names in the same table, so the calls must
// follow the order of the source.
void addStatements(ProgramOutput* program, const Node* statements) {
    generateCode(statements, program->code, program->variables, program->map != nullptr,
                 program->map != nullptr && program->map->marksExpressions);
}

void finishProgram(ProgramOutput* program) {
    Output* out = createOutput(program->stream, program->map);
    Spellings spellings;
    markSourceLine(out, 0);
    writeLines(out, frameHead);
    // Fills spellings, which writeHeldCode needs to turn variable numbers into names, so it must
    // run first. A name kept unchanged is a view into the variables' own entries, so freeVariables
    // has to wait until the held code is written.
    generateDeclarations(program->variables, out, &spellings);
    writeLines(out, frameCode);
    writeHeldCode(program->code, out, &spellings);
    freeOutput(program->code);
    freeVariables(program->variables);
    markSourceLine(out, 0);
    markExpression(out, ExpressionMark{});
    writeLines(out, frameTail);
    freeOutput(out);
    freeRecord(program);
}

void discardProgram(ProgramOutput* program) {
    freeOutput(program->code);
    freeVariables(program->variables);
    freeRecord(program);
}

void generateProgram(const Node* tree, std::FILE* stream, LineMap* map) {
    ProgramOutput* program = startProgram(stream, map);
    addStatements(program, tree);
    finishProgram(program);
}
