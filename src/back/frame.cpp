// The fixed lines around every output program: a DOS program in the small
// model whose one procedure, main, ends with the terminate call.
#include "back/frame.h"

#include "back/codegen.h"

static void generateHeader(const Node* tree, Output* out, Spellings* spellings) {
    writeLine(out, ".model small");
    writeLine(out, ".stack 100h");
    writeLine(out, ".data");
    generateDeclarations(tree, out, spellings);
    writeLine(out, ".code");
    writeLine(out, "extrn printnum:proc");
    writeLine(out, "extrn getdec:proc");
    writeLine(out, "extrn newline:proc");
    writeLine(out, "main proc");
    writeLine(out, "    mov ax,@data");
    writeLine(out, "    mov ds,ax");
}

static void generateFooter(Output* out) {
    writeLine(out, "    mov ax,4C00h");
    writeLine(out, "    int 21h");
    writeLine(out, "main endp");
    writeLine(out, "end main");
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
