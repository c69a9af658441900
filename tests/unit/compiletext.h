// Compiles a source held in memory, for the tests of the code generator.
#pragma once

#include <cstdio>
#include <string>

#include "back/codegen.h"
#include "driver/compile.h"
#include "front/parser.h"

// The whole output for the source as ternc writes it, one statement at a
// time, with the label sequence started anew; recorded into the map when one
// is given; with deepStack, on a stack for the source's nesting, as ternc does.
inline std::string compileText(const std::string& source, LineMap* map = nullptr, bool deepStack = false) {
    Scanner* scanner = createScanner(source.data(), static_cast<std::int64_t>(source.size()));
    Parser* parser = createParser(scanner);
    resetLabels();
    std::FILE* out = std::tmpfile();
    if (deepStack)
        compileWithDeepStack(parser, out, map);
    else
        compile(parser, out, map);
    freeParser(parser);
    freeScanner(scanner);
    std::string text;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);
    return text;
}
