// The compile inside another program (tern-test's builds): what ternc would
// give, run after run in one process, a fatal error returning to the caller.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "compiletext.h"
#include "driver/compile.h"

namespace {

struct InProcessCase {
    const char* what;
    std::string source;
    DiagnosticStyle style;
    int status;
    std::string messages;  // exactly, or (starting with "~") a part of them; lines as ternc counts them
};

const InProcessCase CASES[] = {
    {"labels and names", "read n\nwhile n > 0 { if n < 5 { write n } else { write -n } n = n - 1 }\n",
     PLAIN_DIAGNOSTICS, 0, ""},
    {"a fatal error", "x = 1\ny 2\n", PLAIN_DIAGNOSTICS, 1, "error(3): expecting '='\n"},
    {"reports, then the code", "x = 99999999\nwrite x +\n", PLAIN_DIAGNOSTICS, 1,
     "2: number too large\n3: missing identifier\n"},
    {"a fatal error with -W", "read x\nif x { write x } Else { write 0 }\n", CLANG_DIAGNOSTICS, 1,
     "~prog.tern:2:23: error: expecting '='\nif x { write x } Else { write 0 }\n"},
    {"warnings only", "x = 8 - 4 - 2\nwrite x\n", CLANG_DIAGNOSTICS, 0, "~warning: "},
    {"nested deeper than the caller's thread could", "x = " + std::string(20000, '(') + "1" +
     std::string(20000, ')') + "\nwrite x\n", PLAIN_DIAGNOSTICS, 0, ""},
};

void expectCase(const InProcessCase& c, const CompiledProgram& compiled) {
    EXPECT_EQ(compiled.status, c.status) << c.what;
    if (c.messages.starts_with("~"))
        EXPECT_NE(compiled.messages.find(c.messages.substr(1)), std::string::npos) << c.what << compiled.messages;
    else
        EXPECT_EQ(compiled.messages, c.messages) << c.what;
    // Reports and warnings don't suppress the code: "number too large" gives status 1, yet the
    // assembly must still equal a direct compile of the same source.
    if (c.messages.find("error") == std::string::npos) {
        EXPECT_EQ(compiled.assembly, compileText(c.source, nullptr, true)) << c.what;
    }
    // A fatal error is spelled "error(" in plain style and "error: expecting" in the other, so
    // both are looked for.
    const bool fatal =
        c.messages.find("error(") != std::string::npos || c.messages.find("error: expecting") != std::string::npos;
    if (fatal) {
        EXPECT_EQ(compiled.assembly, "") << c.what << ": a fatal error leaves no output";
    }
}

// Every case twice over, in one process: nothing of one compile (labels drawn,
// messages counted, a fatal error's state) reaches the next.
TEST(InProcess, EachCompileIsAsInAProcessOfItsOwn) {
    for (int round = 0; round < 2; ++round) {
        for (const InProcessCase& c : CASES) {
            // A fresh result for each compile keeps output of the previous case from satisfying
            // the checks of this one.
            CompiledProgram compiled;
            const std::string_view text = c.source;
            compileInProcess("prog.tern", &text, c.style, &compiled);
            expectCase(c, compiled);
        }
    }
}

// Builds the expected map separately, by compiling the same source with a LineMap and writing it
// to a temporary stream, then compares the two texts byte for byte.
TEST(InProcess, TheMapIsWhatTernWritesWithTheCode) {
    const std::string source = "read x\nwhile x { x = x - 1 }\nwrite x\n";
    CompiledProgram compiled;
    const std::string_view text = source;
    compileInProcess("prog.tern", &text, PLAIN_DIAGNOSTICS, &compiled);
    LineMap map;
    compileText(source, &map);
    std::FILE* written = std::tmpfile();
    writeLineMap(&map, written);
    std::string expected;
    std::rewind(written);
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(written)) != EOF;)
        expected += static_cast<char>(c);
    std::fclose(written);
    // Guards the comparison below, which two empty maps would also pass.
    EXPECT_FALSE(compiled.lineMap.empty());
    EXPECT_EQ(compiled.lineMap, expected);
}

// With a null text pointer the source is read from the path. The missing directory makes that
// fail, and the message carries no line or column even in the style that otherwise gives them.
TEST(InProcess, AFileThatCannotBeReadIsAFatalErrorThatReturns) {
    CompiledProgram compiled;
    compileInProcess("no-such-dir/prog.tern", nullptr, CLANG_DIAGNOSTICS, &compiled);
    EXPECT_EQ(compiled.status, 1);
    EXPECT_EQ(compiled.messages, "can't open file for reading: no-such-dir/prog.tern\n");
    EXPECT_EQ(compiled.assembly, "");
}

}  // namespace
