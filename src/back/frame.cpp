// The fixed lines around every output program: a DOS program in the small
// model whose one procedure, main, ends with the terminate call. The lines
// themselves live in frame-lines.txt.
#include "back/frame.h"

#include <string_view>

#include "back/codegen.h"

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

static void generateHeader(const Node* tree, Output* out, Spellings* spellings) {
    writeLines(out, frameHead);
    generateDeclarations(tree, out, spellings);
    writeLines(out, frameCode);
}

static void generateFooter(Output* out) {
    writeLines(out, frameTail);
}

void generateProgram(const Node* tree, std::FILE* stream, LineMap* map) {
    Output* out = createOutput(stream, map);
    Spellings spellings;
    markSourceLine(out, 0);
    generateHeader(tree, out, &spellings);
    generateCode(tree, out, &spellings);
    markSourceLine(out, 0);
    generateFooter(out);
    freeOutput(out);
}
