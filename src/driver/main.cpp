// ternc: compiles one source file to a DOS assembly program on standard output.
#include <sys/stat.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "back/namevalue.h"
#include "common/fileio.h"
#include "common/messages.h"
#include "driver/compile.h"
#include "driver/language.h"
#include "front/diagnostics.h"

#ifndef TERN_VERSION
#define TERN_VERSION "unknown"
#endif

namespace {

// What the options before the file ask for.
struct Options {
    bool warnings = false;          // -W: clang-style diagnostics and warnings
    bool warningsAsErrors = false;  // -Werror: a warning makes the status 1
    bool json = false;              // --diagnostics=json: the messages as one JSON document
    bool printTree = false;         // --tree: the parse tree instead of the assembly
    const char* mapPath = nullptr;  // --map FILE: where each output line came from
    const char* expressionMapPath = nullptr;  // --exprmap FILE: what each piece of the output computes
};

// The help text; %s is the list of the operator characters.
constexpr const char* HELP_TEXT =
    "usage: ternc [options] infile\n"
    "Compiles a Tern program to 16-bit DOS assembly (MASM, small model) on standard output.\n"
    "\n"
    "Options (before the file):\n"
    "  -W, --warnings  messages as FILE:LINE:COL: error: TEXT with the source line and\n"
    "                  a caret under the token, and warnings for likely mistakes:\n"
    "                  'else' or a condition without '{', operators that group to\n"
    "                  the right (a - b - c), bytes that only separate (any but\n"
    "                  letters, digits, white space and %s),\n"
    "                  'Read' for 'read', a '}' that closes no block, a '(' or '{'\n"
    "                  left open, a sign on a read or assignment target, and a\n"
    "                  variable nothing stores into; help: lines for what other\n"
    "                  languages write otherwise (==, +=, &&, ...); the exit\n"
    "                  status is unchanged\n"
    "  -Werror         like -W, and each warning is an error (exit status 1)\n"
    "  --diagnostics=json\n"
    "                  the messages and -W's warnings, with their places, as one\n"
    "                  JSON document on standard error; output and status as\n"
    "                  without it (--diagnostics=text: the plain messages)\n"
    "  --tree          print the parse tree, one node per line, instead of the assembly\n"
    "  --map FILE      write to FILE the source line of each piece of the output\n"
    "  --exprmap FILE  write to FILE the expression each piece of the output evaluates:\n"
    "                  its source span and whether the code pushes its value\n"
    "  --language      print the language's operators and keywords as JSON\n"
    "  --help          print this text\n"
    "  --version       print the version\n"
    "  --              end of options\n"
    "\n"
    "Arguments after the file are ignored. Exit status: 0 compiled, 1 otherwise.\n"
    "The language and the messages: man 7 tern.\n";

[[noreturn]] void usageError(const char* program) {
    fatalError("usage: %s [infile]", program);
}

// Reads the options; returns the index of the file argument.
int readOptions(int argc, char** argv, Options* options) {
    const char* program = argc > 0 ? argv[0] : "ternc";
    int index = 1;
    while (index < argc && argv[index][0] == '-' && argv[index][1] != '\0') {
        const char* option = argv[index];
        if (std::strcmp(option, "--") == 0) {
            ++index;
            break;
        }
        if (std::strcmp(option, "-W") == 0 || std::strcmp(option, "--warnings") == 0) {
            options->warnings = true;
        } else if (std::strcmp(option, "-Werror") == 0) {
            options->warnings = true;
            options->warningsAsErrors = true;
        } else if (std::strcmp(option, "--diagnostics=json") == 0) {
            options->json = true;
            useJsonDiagnostics(true);
        } else if (std::strcmp(option, "--diagnostics=text") == 0) {
            options->json = false;
            useJsonDiagnostics(false);
        } else if (std::strcmp(option, "--tree") == 0) {
            options->printTree = true;
        } else if (std::strcmp(option, "--map") == 0) {
            if (index + 1 >= argc) {
                reportError("option --map needs a file");
                usageError(program);
            }
            options->mapPath = argv[++index];
        } else if (std::strcmp(option, "--exprmap") == 0) {
            if (index + 1 >= argc) {
                reportError("option --exprmap needs a file");
                usageError(program);
            }
            options->expressionMapPath = argv[++index];
        } else if (std::strcmp(option, "--help") == 0) {
            std::printf(HELP_TEXT, shownOperators().c_str());
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (std::strcmp(option, "--language") == 0) {
            writeLanguage(stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else if (std::strcmp(option, "--version") == 0) {
            std::printf("ternc %s\n", TERN_VERSION);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        } else {
            reportError("unknown option: %s", option);
            usageError(program);
        }
        ++index;
    }
    if (index >= argc)
        usageError(program);
    return index;
}

void closeMapFile(std::FILE* file) {
    if (std::fclose(file) != 0)
        fatalError("file write failed");
}

// Whether the two paths name one file (device and inode), both existing.
bool sameFile(const char* one, const char* other) {
    struct stat first, second;
    return stat(one, &first) == 0 && stat(other, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // The threads that make a long program's text take their few buffers
    // from the one heap: an arena of its own for each would reserve 64 MiB of
    // address space apiece, more than a build's memory limit may leave.
    mallopt(M_ARENA_MAX, 1);
#endif
    Options options;
    const int fileIndex = readOptions(argc, argv, &options);
    // The map is written after the compile; over the source it would destroy it.
    for (const char* map : {options.mapPath, options.expressionMapPath})
        if (map != nullptr && sameFile(map, argv[fileIndex]))
            fatalError("the map file is the source file: %s", map);
    Parser* parser = createFileParser(argv[fileIndex]);
    const DiagnosticStyle style = options.json       ? JSON_DIAGNOSTICS
                                  : options.warnings ? CLANG_DIAGNOSTICS
                                                     : PLAIN_DIAGNOSTICS;
    setDiagnosticStyle(parser, argv[fileIndex], style, options.warningsAsErrors);
#ifdef __EMSCRIPTEN__
    // In the browser the page ties each output line to its source line: the
    // map goes to a file of the module's own file system, beside the output.
    if (options.mapPath == nullptr)
        options.mapPath = "/tern.map";
    if (options.expressionMapPath == nullptr)
        options.expressionMapPath = "/tern.exprmap";
#endif
    LineMap lineMap;
    lineMap.marksExpressions = options.expressionMapPath != nullptr;
    const bool mapped = options.mapPath != nullptr || options.expressionMapPath != nullptr;
    compileWithDeepStack(parser, stdout, mapped ? &lineMap : nullptr, options.printTree ? WRITE_TREE : WRITE_ASSEMBLY);
    if (options.mapPath != nullptr) {
        std::FILE* mapFile = openForWriting(options.mapPath);
        writeLineMap(&lineMap, mapFile);
        closeMapFile(mapFile);
    }
    if (options.expressionMapPath != nullptr) {
        std::FILE* mapFile = openForWriting(options.expressionMapPath);
        const Scanner* scanner = parser->scanner;
        writeExpressionMap(&lineMap, scanner->source, scanner->length, mapFile);
        closeMapFile(mapFile);
    }
    freeParser(parser);
#ifdef TERN_CHECK_LIVE_RECORDS
    if (liveTokenCount() != 0 || liveNodeCount() != 0 || liveNameValueCount() != 0)
        fatalError("%lld tokens, %lld nodes and %lld name-values were never freed",
                   static_cast<long long>(liveTokenCount()), static_cast<long long>(liveNodeCount()),
                   static_cast<long long>(liveNameValueCount()));
#endif
    // Output that did not reach its destination is a failed run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fatalError("file write failed");
    finishJsonDiagnostics();
    // A program with missing operands is incomplete, though all of it was written.
    return reportedErrorCount() == 0 ? 0 : 1;
}
