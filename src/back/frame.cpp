// The fixed lines around every output program: a DOS program in the small
// model whose one procedure, main, ends with the terminate call. The lines
// themselves live in frame-lines.txt.
#include "back/frame.h"

#include <cstdint>
#include <string_view>

#include "back/codegen.h"
#include "back/declarations.h"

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

// Offsets of the held code count from 1, so that no mark of the code shares
// an offset with the frame's mark at 0 before the offsets are moved.
constexpr std::uint64_t HELD_CODE_START = 1;

struct ProgramOutput {
    std::FILE* stream;
    LineMap* map;
    Variables* variables;
    Output* code;           // the statements' code, held
    std::size_t firstMark;  // the first of the map's marks made for the code
};

ProgramOutput* startProgram(std::FILE* stream, LineMap* map) {
    if (map != nullptr)
        addLineMark(map, 0, 0);  // the frame's lines belong to no source line
    const std::size_t firstMark = map != nullptr ? map->marks.size() : 0;
    return new ProgramOutput{stream, map, createVariables(), createHeldOutput(map, HELD_CODE_START), firstMark};
}

void addStatements(ProgramOutput* program, Node* statements) {
    resolveNames(statements, program->variables);
    generateCode(statements, program->code);
}

void finishProgram(ProgramOutput* program) {
    Output* out = createOutput(program->stream, program->map);
    Spellings spellings;
    writeLines(out, frameHead);
    generateDeclarations(program->variables, out, &spellings);
    writeLines(out, frameCode);
    writeHeldCode(program->code, HELD_CODE_START, program->firstMark, out, &spellings);
    freeOutput(program->code);
    freeVariables(program->variables);
    markSourceLine(out, 0);
    writeLines(out, frameTail);
    freeOutput(out);
    delete program;
}

void generateProgram(Node* tree, std::FILE* stream, LineMap* map) {
    ProgramOutput* program = startProgram(stream, map);
    addStatements(program, tree);
    finishProgram(program);
}
