/*
 * Checks the assembler text that the code generator writes for small sources, character by
 * character, along with the label sequence and the way fatal errors end the process. Most tests go
 * through body or declarations, which compile a source with compileText and cut one section out of
 * the output. Labels come from state shared by the whole process; compileText resets it for each
 * source, so the first label of each is l41. The label test calls resetLabels and nextLabel
 * directly, and the death tests at the end run their statements in a child process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "back/codegen.h"
#include "compiletext.h"
#include "common/messages.h"
#include "front/parser.h"

namespace {

TEST(Labels, FixedSequenceThenEveryNumberOnceThenBeyond) {
    // Earlier compilations in the same process may have drawn labels, so the sequence has to be
    // started anew before its first numbers can be checked.
    resetLabels();
    const unsigned first[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (unsigned expected : first)
        EXPECT_EQ(nextLabel(), expected);
    std::set<unsigned> seen(std::begin(first), std::end(first));
    // Ten numbers are already in the set and the loop draws 32758 more. As all are below 32768 and
    // none repeats, together they are exactly 0 to 32767.
    for (int i = 10; i < 32768; ++i) {
        const unsigned label = nextLabel();
        ASSERT_LT(label, 32768u);
        ASSERT_TRUE(seen.insert(label).second) << "label " << label << " repeated";
    }
    // Once the range is used up, labels simply count upwards from 32768. The reset below must lead
    // back from this stage too, not only from within the first sequence.
    EXPECT_EQ(nextLabel(), 32768u);
    EXPECT_EQ(nextLabel(), 32769u);
    resetLabels();
    EXPECT_EQ(nextLabel(), 41u);
}

// The text between the first line that ends with start and the next that ends with end.
std::string between(const std::string& text, const std::string& start, const std::string& end) {
    const std::size_t from = text.find(start);
    // This search begins at the start of the text, not after the first marker, so the first match
    // of end must come later than that of start. Both markers used below appear in that order in
    // the output.
    const std::size_t to = text.find(end);
    // A missing marker gives a text that no expectation equals, so the comparison fails visibly
    // instead of substr being called with a meaningless position.
    if (from == std::string::npos || to == std::string::npos)
        return "<no frame>";
    return text.substr(from + start.size(), to - from - start.size());
}

// The lines between the frame's set-up and its footer.
std::string body(const std::string& source) {
    // The first marker ends the set-up of the data segment and the second begins the DOS exit
    // call, so only the code of the statements is left.
    return between(compileText(source), "    mov ds,ax\n", "    mov ax,4C00h\n");
}

// The declarations between ".data" and ".code".
std::string declarations(const std::string& source) {
    return between(compileText(source), ".data\n", ".code\n");
}

// The code is the complete expected body, with its tabs and trailing spaces, not just a part of
// it.
struct BodyCase {
    const char* source;
    const char* code;
};

// Values travel over the machine stack: an operand is pushed, an operator pops two and pushes its
// result, and a statement pops the final value. Chains of minus group from the right: for a = 10
// and b = 4, "a - b - 1" first takes 1 from 4, then 3 from 10, giving 7.
TEST(Codegen, StatementAndExpressionCode) {
    // In a comparison, "mov ax,0" may stand between cmp and the jump because mov leaves the flags
    // alone. Conditions jump around a plain jmp, since a conditional jump of the 8086 reaches only
    // about 127 bytes and a block may be longer. An if without else has no end label when y = 2
    // follows it, but gets one when the source ends there. Several sources are incomplete and
    // still give code.
    const BodyCase cases[] = {
        {"read n", "call getdec\nmov  n,ax\ncall newline\n"},
        {"write 7", "mov ax,7\npush ax\npop\tax\ncall printnum\ncall newline\n"},
        {"x = y", "mov ax,y\npush ax\npop\tax\nmov x,ax\n"},
        {"x = -5", "mov ax,5\nneg ax\npush ax\npop\tax\nmov x,ax\n"},
        {"x = a + b",
         "mov ax,a\npush ax\nmov ax,b\npush ax\npop ax\npop cx\nadd cx,ax\npush cx\npop\tax\nmov x,ax\n"},
        {"x = a * b",
         "mov ax,a\npush ax\nmov ax,b\npush ax\npop ax\npop cx\nimul cx\npush ax\npop\tax\nmov x,ax\n"},
        {"x = a / b",
         "mov ax,a\npush ax\nmov ax,b\npush ax\npop cx\npop ax\ncwd\nidiv cx\npush ax\npop\tax\nmov x,ax\n"},
        {"x = a - b - 1",
         "mov ax,a\npush ax\nmov ax,b\npush ax\nmov ax,1\npush ax\n"
         "pop ax\npop cx\nsub cx,ax\npush cx\npop ax\npop cx\nsub cx,ax\npush cx\npop\tax\nmov x,ax\n"},
        {"x = a < b",
         "mov ax,a\npush ax\nmov ax,b\npush ax\npop ax\npop cx\ncmp cx,ax\nmov ax,0\njge l41\nmov "
         "ax,1\nl41:\npush ax\n"
         "pop\tax\nmov x,ax\n"},
        {"x = a > b",
         "mov ax,a\npush ax\nmov ax,b\npush ax\npop ax\npop cx\ncmp cx,ax\nmov ax,0\njle l41\nmov "
         "ax,1\nl41:\npush ax\n"
         "pop\tax\nmov x,ax\n"},
        {"y = 3 - -x",
         "mov ax,3\npush ax\nmov ax,x\nneg ax\npush ax\npop ax\npop cx\nsub cx,ax\npush cx\npop\tax\nmov "
         "y,ax\n"},
        {"{ }", ""},
        {"if a { } else { } x = 1",
         "mov ax,a\npush ax\npop\tax\ncmp ax,0\njne l41\njmp l18467\nl41:\njmp l6334 \nl18467: \nl6334: \n"
         "mov ax,1\npush ax\npop\tax\nmov x,ax\n"},
        {"if a { x = 1 } y = 2",
         "mov ax,a\npush ax\npop\tax\ncmp ax,0\njne l41\njmp l18467\nl41:\nmov ax,1\npush ax\npop\tax\nmov "
         "x,ax\n"
         "l18467: \nmov ax,2\npush ax\npop\tax\nmov y,ax\n"},
        {"if a { x = 1 }",
         "mov ax,a\npush ax\npop\tax\ncmp ax,0\njne l41\njmp l18467\nl41:\nmov ax,1\npush ax\npop\tax\nmov "
         "x,ax\n"
         "jmp l6334 \nl18467: \nl6334: \n"},
        {"while a { }",
         "l41: \nmov ax,a\npush ax\npop\tax\ncmp ax,0\njne l18467\njmp l6334\nl18467:\njmp l41\nl6334:\n"},
        {"write", "pop\tax\ncall printnum\ncall newline\n"},
        {"x = 1 y", "mov ax,1\npush ax\npop\tax\nmov x,ax\npop\tax\nmov y,ax\n"},
        {"read", "call getdec\ncall newline\n"},
        {"read a -", "call getdec\nmov  a,ax\ncall newline\npop\tax\n"},
        {"dx = 1 write dx",
         "mov ax,1\npush ax\npop\tax\nmov dx_1,ax\nmov ax,dx_1\npush ax\npop\tax\ncall printnum\ncall "
         "newline\n"},
        {"read main", "call getdec\nmov  main_1,ax\ncall newline\n"},
    };
    // Keeps messages about the incomplete sources out of the test log; their text is not checked.
    // gtest allows one capture at a time, so it must be ended after the loop. The loop uses
    // EXPECT, so a mismatch doesn't leave the function early.
    testing::internal::CaptureStderr();
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(body(c.source), c.code);
    }
    testing::internal::GetCapturedStderr();
}

// In an "if" with an "else", the end label is drawn only after the then-block's labels.
TEST(Codegen, LabelsAreDrawnInOutputOrder) {
    // The comparison draws 41, the test of its result 18467 and the else part 6334. Only then
    // comes the end label, 26500; a then-block that needed labels would take that number first.
    const std::string code = body("if a < b { x = 1 } else { x = 2 } y = 3");
    const char* expectedOrder[] = {"jge l41\n",     "jne l18467\n", "jmp l6334\n", "l18467:\n",
                                   "jmp l26500 \n", "l6334: \n",    "l26500: \n"};
    std::size_t position = 0;
    for (const char* line : expectedOrder) {
        SCOPED_TRACE(line);
        // Each search starts where the last match began, so a line found only earlier in the code
        // counts as missing. That checks the order without spelling out the code in between.
        const std::size_t found = code.find(line, position);
        ASSERT_NE(found, std::string::npos);
        position = found;
    }
}

struct DeclarationCase {
    const char* source;
    const char* lines;
};

TEST(Declarations, ReverseOrderOfFirstUseWithSafeNames) {
    // Names are settled in the order of the declaration lines, last first use first. Among names
    // alike but for case, the first line keeps its spelling and later ones get _2, _3 and so on:
    // "N = 1 n = 2" gives n and N_2. If the spelling can't be used as it is, as with dx, the first
    // gets _1 too, so dx, DX, Dx give Dx_1, DX_2, dx_3.
    const DeclarationCase cases[] = {
        {"", ""},
        {"read n while n > 0 { write n n = n - 1 }", "n dw 0\n"},
        {"a = 1 b = a", "b dw 0\na dw 0\n"},
        {"x = y + z", "z dw 0\ny dw 0\nx dw 0\n"},
        {"while q < 1 { } write r > s", "s dw 0\nr dw 0\nq dw 0\n"},
        {"x = 1 + 2 * 3", "x dw 0\n"},
        {"5 = x", "x dw 0\n5 dw 0\n"},
        {"x = -5", "x dw 0\n"},
        {"dx = 2", "dx_1 dw 0\n"},
        {"N = 1 n = 2", "n dw 0\nN_2 dw 0\n"},
        {"n = 1 N = 2", "N dw 0\nn_2 dw 0\n"},
        {"dx = 1 DX = 2 Dx = 3", "Dx_1 dw 0\nDX_2 dw 0\ndx_3 dw 0\n"},
        {"size = 1 l41 = 2 main = 3 L7 = 4", "L7_1 dw 0\nmain_1 dw 0\nl41_1 dw 0\nsize_1 dw 0\n"},
        {"if p { q = r } else { s = t }", "t dw 0\ns dw 0\nr dw 0\nq dw 0\np dw 0\n"},
    };
    for (const DeclarationCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(declarations(c.source), c.lines);
    }
}

// A name of n characters: the letter first, then b's.
std::string longName(char first, std::size_t n) {
    // n must be at least 1, as n - 1 would wrap around at 0.
    return first + std::string(n - 1, 'b');
}

// Spellings longer than 247 characters are cut to 225, then "__" and the place
// of the declaration line; all others are as they were.
TEST(Declarations, LongSpellingsAreCutAndNumbered) {
    // The lengths lie on both sides of the limit: 247 stays and 248 is cut. For case twins the two
    // characters of "_2" count as well, so 246 becomes 248 and is cut, while 245 becomes 247 and
    // stays.
    const std::string n247 = longName('a', 247);
    const std::string n248 = longName('a', 248);
    const std::string alike = std::string(240, 'c');
    const std::string n246 = longName('t', 246);
    const std::string n245 = longName('t', 245);
    const std::string capital246 = longName('T', 246);
    const std::string capital245 = longName('T', 245);
    // An l followed only by digits has the shape of a generated label such as l41. At 251
    // characters it is also over the limit, so both rules apply to it.
    const std::string label = "l" + std::string(250, '7');
    const struct {
        std::string source;
        std::string lines;
    } cases[] = {
        {n247 + " = 1", n247 + " dw 0\n"},
        {n248 + " = 1", n248.substr(0, 225) + "__1 dw 0\n"},
        {"x = 1 " + n248 + " = 2 y = 3", "y dw 0\n" + n248.substr(0, 225) + "__2 dw 0\nx dw 0\n"},
        // Alike in their first 240 characters: the places tell them apart.
        {alike + "xxxxxxxx = 1 " + alike + "yyyyyyyy = 2",
         alike.substr(0, 225) + "__1 dw 0\n" + alike.substr(0, 225) + "__2 dw 0\n"},
        // Alike but for case: the second is renamed with "_2", then cut.
        {"n" + n248.substr(1) + " = 1 N" + n248.substr(1) + " = 2",
         "N" + n248.substr(1, 224) + "__1 dw 0\nn" + n248.substr(1, 224) + "__2 dw 0\n"},
        // A case twin whose "_2" spelling passes 247 is cut; at exactly 247 it is not.
        {n246 + " = 1 " + capital246 + " = 2", capital246 + " dw 0\n" + n246.substr(0, 225) + "__2 dw 0\n"},
        {n245 + " = 1 " + capital245 + " = 2", capital245 + " dw 0\n" + n245 + "_2 dw 0\n"},
        // A long name the assembler would read as a label is renamed, then cut.
        {label + " = 1", label.substr(0, 225) + "__1 dw 0\n"},
        // Every declaration line counts, a number's too.
        {n248 + " = 1 5 = 2", "5 dw 0\n" + n248.substr(0, 225) + "__2 dw 0\n"},
    };
    for (const auto& c : cases) {
        // Sources here run to hundreds of characters; the first 40 are enough to find the row.
        SCOPED_TRACE(c.source.substr(0, 40));
        EXPECT_EQ(declarations(c.source), c.lines);
    }
}

TEST(Declarations, CutSpellingsAreUsedInTheCode) {
    // One variable, so its declaration is in place 1. The read and the write must both use the cut
    // spelling, or the code would name something that is never declared.
    const std::string name = longName('a', 300);
    const std::string spelling = name.substr(0, 225) + "__1";
    EXPECT_EQ(body("read " + name + " write " + name),
              "call getdec\nmov  " + spelling + ",ax\ncall newline\nmov ax," + spelling +
                  "\npush ax\npop\tax\ncall printnum\ncall newline\n");
}

// Many long names that share their first 240 characters and differ in case:
// every spelling fits the assembler, and no two meet when case is ignored.
TEST(Declarations, LongSpellingsStayDistinctIgnoringCase) {
    std::string source;
    const std::string shared(240, 'q');
    for (int i = 0; i < 40; ++i) {
        // These names have 242 or 243 characters, so even with "_2" they reach at most 245 and
        // stay whole. The numbers repeat after 20, which makes name 20 the twin of name 0.
        std::string name = shared + "r" + std::to_string(i % 20);
        if (i >= 20)
            name[0] = 'Q';  // the case twin of name i - 20
        source += name + " = " + std::to_string(i) + "\n";
    }
    // The pair that does reach the cut: z comes first in the source, so it is the one to get "_2",
    // which would make it 248 characters long.
    source += longName('z', 246) + " = 1 " + longName('Z', 246) + " = 2 ";
    const std::string lines = declarations(source);
    std::set<std::string> folded;
    std::size_t count = 0;
    // Walks the declarations one line at a time. The text after each spelling, " dw 0" and its
    // line feed, is 6 characters, which is the step to the next line.
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find(" dw 0\n", start);
        ASSERT_NE(end, std::string::npos);
        std::string spelling = lines.substr(start, end - start);
        EXPECT_LE(spelling.size(), 247u) << spelling;
        // tolower is defined only for unsigned char values and EOF, hence the inner cast. With
        // case folded away, a failed insert means two spellings that an assembler ignoring case
        // would take for one.
        for (char& c : spelling)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(folded.insert(spelling).second) << spelling;
        ++count;
        start = end + 6;
    }
    // The 40 names of the loop and the z pair: none has been dropped or merged with its twin.
    EXPECT_EQ(count, 42u);
}

TEST(Declarations, RenamedVariablesAreUsedUnderTheirNewName) {
    // N is used last and so keeps its spelling. The earlier n becomes n_2 where it is stored as
    // well as where it is loaded.
    EXPECT_EQ(body("n = 1 N = n"),
              "mov ax,1\npush ax\npop\tax\nmov n_2,ax\nmov ax,n_2\npush ax\npop\tax\nmov N,ax\n");
    // The code of a statement is written before a later one renames its
    // variable: a case twin, then a name that makes a cut spelling's place move.
    EXPECT_EQ(body("read ab write ab { if 1 { aB = 2 } }"),
              "call getdec\nmov  ab_2,ax\ncall newline\nmov ax,ab_2\npush ax\npop\tax\ncall printnum\n"
              "call newline\nmov ax,1\npush ax\npop\tax\ncmp ax,0\njne l41\njmp l18467\nl41:\nmov ax,2\n"
              "push ax\npop\tax\nmov aB,ax\nl18467: \n");
    // Alone, the long name would be in place 1. The later z takes that place and moves it to 2, so
    // the code of the first read must show __2.
    const std::string name = longName('a', 300);
    EXPECT_EQ(body("read " + name + " read z"), "call getdec\nmov  " + name.substr(0, 225) +
                                                    "__2,ax\ncall newline\ncall getdec\nmov  z,ax\ncall newline\n");
}

// The held code is kept in chunks; a literal's digits may run past the end of
// one into the next, and are written whole.
TEST(Codegen, DigitsLongerThanAChunkAreWrittenWhole) {
    // The literal is copied digit by digit, leading zeros included, and not turned into a number.
    // The statements on either side show that the text around it stays whole and in order.
    const std::string digits = std::string(3'000'000, '0') + "7";
    EXPECT_EQ(body("x = 1 write " + digits + " write x"),
              "mov ax,1\npush ax\npop\tax\nmov x,ax\nmov ax," + digits +
                  "\npush ax\npop\tax\ncall printnum\ncall newline\nmov ax,x\npush ax\npop\tax\ncall "
                  "printnum\ncall newline\n");
}

}  // namespace

namespace {

TEST(OutputDeathTest, FatalErrorStillDeliversBufferedLines) {
    const std::string path = testing::TempDir() + "tern-output-test.txt";
    // Clears away a file left by an earlier run, which could otherwise pass for the child's
    // output.
    std::remove(path.c_str());
    // The block runs in a child process, so the file is how its output gets back here. Nothing in
    // the block flushes or closes the stream: the line reaches the file only if fatalError
    // delivers it before exiting with status 1.
    EXPECT_EXIT(
        {
            std::FILE* stream = std::fopen(path.c_str(), "wb");
            Output* out = createOutput(stream);
            writeLine(out, "mov ax,", 41u);
            fatalError("stop");
        },
        testing::ExitedWithCode(1), "^stop\n$");
    std::FILE* written = std::fopen(path.c_str(), "rb");
    ASSERT_NE(written, nullptr);
    char text[32] = {};
    // Reads up to 31 bytes where 10 are expected, so extra output would show up in the comparison.
    const std::size_t length = std::fread(text, 1, sizeof text - 1, written);
    std::fclose(written);
    std::remove(path.c_str());
    EXPECT_EQ(std::string(text, length), "mov ax,41\n");
}

TEST(OutputDeathTest, FatalErrorsOnTwoThreadsAtOnceEndTheProcessOnce) {
    // The pattern is anchored at both ends and allows a single message, so a second one on stderr,
    // or the two mixed together, would fail the match. Either thread may win.
    EXPECT_EXIT(
        {
            std::atomic<int> ready{0};
            auto fail = [&ready](const char* text) {
                ++ready;
                // Each thread spins until both have arrived, so that the two calls to fatalError
                // come as close together as possible.
                while (ready.load() < 2) {
                }
                fatalError("%s", text);
            };
            std::thread first(fail, "out of memory on one thread");
            std::thread second(fail, "out of memory on another");
            first.join();
            second.join();
        },
        testing::ExitedWithCode(1), "^out of memory on (one thread|another)\n$");
}

}  // namespace
