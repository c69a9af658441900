// The cases format, the three ways of comparing output, and the shapes of
// the reports made from results.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cases/casesfile.h"
#include "cases/compare.h"
#include "cases/gradebook.h"
#include "cases/link.h"
#include "cases/report.h"

namespace {

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value; after a
// failure the caller goes on with whatever was parsed. The default path matters: relative program
// files are resolved against "dir", and the JUnit report shows the whole path.
CasesFile parseGood(const std::string& text, const char* path = "dir/x.cases") {
    CasesFile file;
    CasesError error;
    EXPECT_TRUE(parseCases(text, path, &file, &error)) << error.line << ": " << error.message;
    return file;
}

TEST(CasesFormat, ParsesTheFileDefaultsAndEachCasesSettings) {
    CasesFile file = parseGood(
        "# a comment\n"
        "compare=lines points=3\n"
        "steps=500\n"
        "\n"
        "=== first\n"
        "--- in\n"
        "1 2\n"
        "--- out\n"
        "3\n"
        "\n"
        "=== second points=0 compare=exact steps=7\n"
        "--- out\n"
        "\\\n"
        "4\n");
    // The indexes below need two cases. ASSERT leaves the test here, where EXPECT would go on and
    // read past the end of the vector.
    ASSERT_EQ(file.cases.size(), 2u);
    EXPECT_EQ(file.defaults.compare, COMPARE_LINES);
    const Case& first = file.cases[0];
    EXPECT_EQ(first.name, "first");
    EXPECT_EQ(first.line, 5);
    EXPECT_EQ(first.settings.points, 3);
    EXPECT_EQ(first.settings.steps, 500u);
    EXPECT_EQ(first.settings.compare, COMPARE_LINES);
    // Input is held with CR LF line ends. The expected output is held twice, with LF and, in
    // expectedDos, with CR LF. The blank line before the second case belongs to neither.
    EXPECT_EQ(first.input, "1 2\r\n");
    EXPECT_EQ(first.expected, "3\n");
    EXPECT_EQ(first.expectedDos, "3\r\n");
    EXPECT_FALSE(caseHasProgram(&first));
    const Case& second = file.cases[1];
    // A case's own settings win over the file's 3 points, lines mode and 500 steps, and a case may
    // be worth 0.
    EXPECT_EQ(second.settings.points, 0);
    EXPECT_EQ(second.settings.steps, 7u);
    EXPECT_EQ(second.settings.compare, COMPARE_EXACT);
    EXPECT_EQ(second.input, "");
    EXPECT_EQ(second.expected, "\n4\n");  // the lone "\" line is an empty line that counts
}

// The limits: their defaults, the file's, a case's own.
TEST(CasesFormat, LimitsHaveDefaultsAndAreSetByTheFileOrACase) {
    CasesFile file = parseGood("output=2000 build-memory=64\n=== a\n--- out\n1\n"
                               "=== b seconds=2 build-seconds=3 output=10\n--- out\n1\n");
    EXPECT_EQ(file.defaults.outputLimit, 2000u);
    // The file's line sets neither time limit, so the built-in defaults must still show in its
    // defaults.
    EXPECT_EQ(file.defaults.seconds, DEFAULT_CASE_SECONDS);
    EXPECT_EQ(file.defaults.buildSeconds, DEFAULT_BUILD_SECONDS);
    EXPECT_EQ(file.defaults.buildMegabytes, 64u);
    const CaseSettings& b = file.cases[1].settings;
    EXPECT_EQ(b.outputLimit, 10u);
    EXPECT_EQ(b.seconds, 2u);
    EXPECT_EQ(b.buildSeconds, 3u);
    // Case b sets three limits of its own; the one it leaves out comes from the file and not from
    // the built-in default.
    EXPECT_EQ(b.buildMegabytes, 64u);
    CasesFile plain = parseGood("=== a\n--- out\n1\n");
    // With no setting anywhere the output limit is 1048576 bytes.
    EXPECT_EQ(plain.cases[0].settings.outputLimit, 1u << 20);
}

TEST(CasesFormat, ReadsTheOldSuitesFormAndItsEscapes) {
    CasesFile file = parseGood(
        "=== inline\n"
        "read x\r\n"
        "write x\n"
        "--- in\n"
        "1\\n2\\t\\z\\\\\\c\n"
        "--- out\n"
        "\n"
        "1\n"
        "\n"
        "\n"
        "=== from-file file=../examples/sum.tern\n"
        "--- out\n"
        "0\n"
        "=== driver nasm=/abs/d.nasm\n"
        "--- out\n");
    ASSERT_EQ(file.cases.size(), 3u);
    EXPECT_EQ(file.cases[0].program, "read x\nwrite x\n");  // CR of a CR LF file dropped
    EXPECT_EQ(file.cases[0].input, std::string("1\n2\t\x1a\\"));
    EXPECT_EQ(file.cases[0].expected, "\n1\n");  // blank lines at the end of a part only separate
    // A relative path is joined to the directory of the cases file without being tidied, so the
    // ".." stays. The absolute path in the third case is kept as given.
    EXPECT_EQ(file.cases[1].file, "dir/../examples/sum.tern");
    EXPECT_EQ(file.cases[2].nasm, "/abs/d.nasm");
    // An '--- out' part with nothing in it is allowed and expects empty output; leaving the part
    // out is an error, as the table of bad files shows.
    EXPECT_EQ(file.cases[2].expected, "");
    // Inline text, file= and nasm= each count as the case having its own program.
    for (const Case& item : file.cases)
        EXPECT_TRUE(caseHasProgram(&item)) << item.name;
}

struct BadFile {
    const char* text;
    int line;
    const char* message;  // a part of the message
};

constexpr BadFile badFiles[] = {
    {"", 0, "no cases"},
    {"# only a comment\n\n", 0, "no cases"},
    {"=== a\n--- in\n1\n", 1, "case a has no '--- out'"},
    {"=== a\n--- out\n1\n=== b\n--- in\n2\n", 4, "case b has no '--- out'"},
    {"hello\n=== a\n--- out\n", 1, "text before the first case"},
    {"points=2\nfile=x.tern\n=== a\n--- out\n", 2, "belongs on a case's '===' line"},
    {"=== a colour=red\n--- out\n", 1, "unknown setting 'colour'"},
    {"=== a points=-1\n--- out\n", 1, "points must be a whole number"},
    {"=== a points=2x\n--- out\n", 1, "points must be a whole number"},
    {"=== a steps=0\n--- out\n", 1, "steps must be a whole number from 1"},
    {"\n\n=== a compare=fuzzy\n--- out\n", 3, "compare must be numbers, lines, exact or bytes"},
    {"=== a points=2 stray\n--- out\n", 1, "expecting a setting such as points=2, not 'stray'"},
    {"=== a hidden=maybe\n--- out\n", 1, "hidden must be yes or no"},
    {"input=tight\n=== a\n--- out\n", 1, "input must be strict or lenient"},
    {"=== two words\n--- out\n=== two  words\n--- out\n", 3, "a second case named two words"},
    {"=== a output=0\n--- out\n", 1, "output must be a whole number of bytes from 1 to 1099511627776, not '0'"},
    {"seconds=5s\n=== a\n--- out\n", 1, "seconds must be a whole number of seconds from 1 to 86400"},
    {"=== a build-seconds=86401\n--- out\n", 1, "build-seconds must be a whole number of seconds"},
    {"=== a build-memory=\n--- out\n", 1, "build-memory must be a whole number of MiB"},
    {"===\n--- out\n", 1, "a case needs a name"},
    {"=== points=2\n--- out\n", 1, "a case needs a name"},
    {"=== a\n--- out\n=== a\n--- out\n", 3, "a second case named a"},
    {"=== a\n--- out\n1\n--- out\n2\n", 4, "a second '--- out' in case a"},
    {"--- in\n=== a\n--- out\n", 1, "'--- in' before the first case"},
    {"=== a\n--- input\n--- out\n", 2, "unknown part '--- input'"},
    {"=== a\n--- in\n1\\q\n--- out\n", 3, "unknown escape '\\q'"},
    {"=== a\n--- in\n--- out\n1\n2\\\n", 5, "unknown escape '\\'"},
    {"=== a file=p.tern\nwrite 1\n--- out\n", 2, "both program text and a program file"},
    {"=== a file=p.tern nasm=q.nasm\n--- out\n", 1, "one program"},
    {"=== a\n--- out\n\xff\xfe\n", 3, "not UTF-8"},
    {"=== a\n--- out\n\xc3\n", 3, "not UTF-8"},            // a sequence cut short
    {"=== a\n--- out\n\xc0\xaf\n", 3, "not UTF-8"},        // an overlong form
    {"=== a\n--- out\n\xed\xa0\x80\n", 3, "not UTF-8"},    // a surrogate
    {"=== a\n--- out\n1\n\0\n", 4, "NUL"},
};

TEST(CasesFormat, RefusesMalformedFilesNamingTheLine) {
    for (const BadFile& bad : badFiles) {
        std::string text(bad.text, std::char_traits<char>::length(bad.text));
        if (std::string(bad.message) == "NUL")
            text = std::string("=== a\n--- out\n1\n\0\n", 17);
        SCOPED_TRACE(text);
        CasesFile file;
        CasesError error;
        EXPECT_FALSE(parseCases(text, "x.cases", &file, &error));
        // The line is checked exactly but the message by a part of it, so the wording around that
        // part can change without touching the table.
        EXPECT_EQ(error.line, bad.line);
        EXPECT_NE(error.message.find(bad.message), std::string::npos) << error.message;
    }
}

TEST(CasesFormat, NamesMayHoldSpacesAndHiddenAndStrictAreSettings) {
    CasesFile file = parseGood(
        "hidden=yes input=strict\n"
        "=== three numbers points=2\n--- out\n1\n"
        "=== shown  to\tall hidden=no input=lenient\n--- out\n2\n"
        "=== plain\n--- out\n3\n");
    ASSERT_EQ(file.cases.size(), 3u);
    // The name runs up to the first word that has the form of a setting, so "points=2" ends it and
    // "numbers" does not.
    EXPECT_EQ(file.cases[0].name, "three numbers");
    EXPECT_EQ(file.cases[0].settings.points, 2);
    EXPECT_TRUE(file.cases[0].settings.hidden);
    EXPECT_TRUE(file.cases[0].settings.strictInput);
    EXPECT_EQ(file.cases[1].name, "shown to all");  // the words, one space apart
    // The file says hidden and strict; a case can turn both off again, not just on.
    EXPECT_FALSE(file.cases[1].settings.hidden);
    EXPECT_FALSE(file.cases[1].settings.strictInput);
    EXPECT_TRUE(file.cases[2].settings.hidden);  // the file's default
    // Without settings a case is visible and lenient, as files were before.
    CasesFile old = parseGood("=== a points=2\n--- out\n1\n");
    EXPECT_FALSE(old.cases[0].settings.hidden);
    EXPECT_FALSE(old.cases[0].settings.strictInput);
}

TEST(CasesFormat, AnExerciseFileHoldsItsTaskAndStartingProgram) {
    CasesFile file = parseGood(
        "# gcd\npoints=2\n"
        "--- task\nWrite the gcd of two numbers.\n\n# not a comment: part of the task\n\n"
        "--- start\nread a\nread b\n\n"
        "=== one\n--- out\n1\n");
    // Blank lines at the end of the task go, along with its last line end, but the blank line
    // inside stays. A '#' line is a comment before the parts and plain text within one.
    EXPECT_EQ(file.task, "Write the gcd of two numbers.\n\n# not a comment: part of the task");
    // The starting program keeps its last line end, unlike the task, and loses the blank line that
    // follows it.
    EXPECT_EQ(file.start, "read a\nread b\n");
    EXPECT_EQ(file.cases[0].settings.points, 2);
    CasesFile plain = parseGood("=== one\n--- out\n1\n");
    EXPECT_EQ(plain.task, "");
    EXPECT_EQ(plain.start, "");
    for (const char* bad : {"--- start\n--- task\n=== a\n--- out\n", "--- task\n--- task\n=== a\n--- out\n"}) {
        CasesError error;
        EXPECT_FALSE(parseCases(bad, "x.cases", &file, &error)) << bad;
        EXPECT_EQ(error.line, 2) << bad;
        EXPECT_NE(error.message.find("come once each, the task first"), std::string::npos) << error.message;
    }
}

// Written and read back, a file is the same file.
TEST(CasesFormat, WrittenTextReadsBackAsTheSameFile) {
    // Picks the texts that are hard to write back: empty lines at the start and end of a part,
    // which need the lone "\", a tab and a backslash, output without a final line end, CR and 1Ah
    // bytes, settings that differ from the file's, and a case with its own program.
    CasesFile file = parseGood(
        "points=2 input=strict\n--- task\nAdd them.\nAll of them.\n--- start\nread a\n"
        "=== three numbers\n--- in\n3 4\\t5\\\\ 0\n\\\n--- out\n\\\n12\n\\\n"
        "=== secret hidden=yes compare=exact points=1 steps=77 input=lenient\n--- in\n1\\c\n--- out\n\\r\\z2\\c\n"
        "=== own\nwrite 1\n--- out\n1\n");
    std::string text;
    CasesError error;
    // The rest of the test reads this text, so there is no point in going on without it.
    ASSERT_TRUE(writeCasesText(&file, &text, &error)) << error.message;
    CasesFile again = parseGood(text);
    EXPECT_EQ(again.task, file.task);
    EXPECT_EQ(again.start, file.start);
    ASSERT_EQ(again.cases.size(), file.cases.size()) << text;
    // Cases are paired by position, so their order has to survive as well. The sizes were asserted
    // equal above, which keeps the index inside both vectors.
    for (std::size_t k = 0; k < file.cases.size(); ++k) {
        const Case& a = file.cases[k];
        const Case& b = again.cases[k];
        SCOPED_TRACE(a.name + "\n" + text);
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.input, a.input);
        EXPECT_EQ(b.expected, a.expected);
        EXPECT_EQ(b.program, a.program);
        EXPECT_EQ(b.settings.points, a.settings.points);
        EXPECT_EQ(b.settings.steps, a.settings.steps);
        EXPECT_EQ(b.settings.compare, a.settings.compare);
        EXPECT_EQ(b.settings.hidden, a.settings.hidden);
        EXPECT_EQ(b.settings.strictInput, a.settings.strictInput);
    }
    // What the format cannot hold is refused, not written wrong.
    for (const char* expected : {"=== x\n", "--- out\n", "  \n"}) {
        CasesFile bad = parseGood("=== a\n--- out\n1\n");
        // Set on the parsed case directly, because the parser would not produce such a text. The
        // first two would read back as the start of a new case and of a new part.
        bad.cases[0].expected = expected;
        EXPECT_FALSE(writeCasesText(&bad, &text, &error)) << expected;
    }
    CasesFile named = parseGood("=== a\n--- out\n1\n");
    // A word with '=' in a "===" line is read as a setting, so this name could not be read back.
    named.cases[0].name = "a=b";
    EXPECT_FALSE(writeCasesText(&named, &text, &error));
}

TEST(CasesFormat, AcceptsUtf8TextAndMissingFinalLineEnd) {
    // The last line has no line end, yet the expected text gets one, so it equals that of a file
    // that ends properly.
    CasesFile file = parseGood("# Übung: Summe – “sum”\n=== summe-€\n--- out\n5");
    ASSERT_EQ(file.cases.size(), 1u);
    EXPECT_EQ(file.cases[0].name, "summe-€");
    EXPECT_EQ(file.cases[0].expected, "5\n");
}

// The expected texts mostly have LF, as the parser stores them, and the outputs CR LF, as a DOS
// program writes them. In the rows for bytes mode the expected text is given with its CR LF.
struct CompareCase {
    CompareMode mode;
    const char* expected;
    const char* got;
    bool same;
    const char* diff;  // a part of the diff, when they differ
};

constexpr CompareCase compareCases[] = {
    // numbers: the empty lines that read prints and the spacing do not count
    {COMPARE_NUMBERS, "21\n3\n", "\r\n21\r\n3\r\n", true, ""},
    {COMPARE_NUMBERS, "1 2 3", "1\r\n\r\n2\r\n3\r\n", true, ""},
    {COMPARE_NUMBERS, "007 +5 -0", "7\r\n5\r\n0\r\n", true, ""},
    {COMPARE_NUMBERS, "-5", "5\r\n", false, "number 1: expected -5, got 5"},
    {COMPARE_NUMBERS, "21\n3\n", "21\r\n", false, "number 2: expected 3, got the end of the output"},
    {COMPARE_NUMBERS, "21\n", "21\r\n4\r\n", false, "number 2: expected the end of the output, got 4"},
    {COMPARE_NUMBERS, "1 2 3 4 5 6 7 8 9 10 11 12", "1 2 3 4 5 6 7 0 9 10 11 12", false,
     "expected: ... 5 6 7 8 9 10 11 12\n  got:      ... 5 6 7 0 9 10 11 12"},
    {COMPARE_NUMBERS, "", "", true, ""},
    // lines: trailing spaces, CR and empty lines at the end do not count; empty lines inside do
    {COMPARE_LINES, "\n21\n", "\r\n21  \r\n\r\n", true, ""},
    {COMPARE_LINES, "21\n3\n", "\r\n21\r\n3\r\n", false, "line 1: expected \"21\", got \"\""},
    {COMPARE_LINES, "1\n2\n", "1\r\n", false, "line 2: expected \"2\", got the end of the output"},
    {COMPARE_LINES, " 1\n", "1\r\n", false, "line 1"},
    // past the end of the expected lines an empty line still matches: the first real difference is named
    {COMPARE_LINES, "\n", "\r\n1\r\n", false, "line 2: expected the end of the output, got \"1\""},
    {COMPARE_LINES, "\n\n5\n", "\r\n", false, "line 3: expected \"5\", got the end of the output"},
    {COMPARE_LINES, "a\nb\nc\nd\ne\nf\n", "a\r\nb\r\nc\r\nD\r\ne\r\nf\r\n", false,
     "  expected:\n    1 \"a\"\n    2 \"b\"\n    3 \"c\"\n  > 4 \"d\"\n    5 \"e\"\n    6 \"f\"\n    (the end)\n"
     "  got:\n    1 \"a\"\n    2 \"b\"\n    3 \"c\"\n  > 4 \"D\"\n"},
    // exact: bytes, the program's CR LF read as LF
    {COMPARE_EXACT, "\n21\n", "\r\n21\r\n", true, ""},
    {COMPARE_EXACT, "21\n", "21\r\n\r\n", false, "line 2, byte 4: expected the end of the output, got \"\\n\""},
    {COMPARE_EXACT, "21\n", "21 \r\n", false, "line 1, byte 3: expected \"21\\n\", got \"21 \\n\""},
    {COMPARE_EXACT, "1\n", "1\r\r\n", false, "got \"1\\r\\n\""},
    // bytes: as written, CR LF and all
    {COMPARE_BYTES, "5\r\n", "5\r\n", true, ""},
    {COMPARE_BYTES, "5\r\n", "5\n", false, "line 1, byte 2: expected \"5\\r\\n\", got \"5\\n\""},
};

TEST(Compare, EachModeCountsWhatItShould) {
    for (const CompareCase& check : compareCases) {
        // The rows have no names, so the trace gives the mode and both texts, with line ends made
        // visible, when one fails.
        SCOPED_TRACE(std::string(compareModeName(check.mode)) + ": expected \"" + visibleText(check.expected, 99) +
                     "\", got \"" + visibleText(check.got, 99) + "\"");
        std::string diff;
        EXPECT_EQ(compareText(check.mode, check.expected, check.got, &diff), check.same);
        // A match must leave the diff empty, since there is nothing to report; a mismatch is
        // checked by a part of its text.
        if (check.same)
            EXPECT_EQ(diff, "");
        else
            EXPECT_NE(diff.find(check.diff), std::string::npos) << diff;
    }
}

TEST(Compare, ACaseUsesItsOwnModeAndLineEnds) {
    // The first case expects an empty line and then 7, and bytes mode compares against the CR LF
    // form, so the same lines with bare LF fail. The second has the default numbers mode, which
    // ignores the empty line the output starts with.
    CasesFile file = parseGood("=== a compare=bytes\n--- out\n\\\n7\n=== b\n--- out\n7\n");
    std::string diff;
    EXPECT_TRUE(compareOutput(&file.cases[0], "\r\n7\r\n", &diff));
    EXPECT_FALSE(compareOutput(&file.cases[0], "\n7\n", &diff));
    EXPECT_TRUE(compareOutput(&file.cases[1], "\r\n7\r\n", &diff));
}

// A hidden case's hash is of the compared form: every output that passes
// the comparison has the expected output's form, and no other does.
TEST(Compare, ComparedFormsAreEqualExactlyWhenOutputsMatch) {
    for (const CompareCase& check : compareCases) {
        SCOPED_TRACE(std::string(compareModeName(check.mode)) + ": expected \"" + visibleText(check.expected, 99) +
                     "\", got \"" + visibleText(check.got, 99) + "\"");
        Case item;
        item.settings.compare = check.mode;
        // Both fields get the row's text as it stands, so the test does not depend on which of
        // them a mode reads. For bytes mode the text has its CR LF already.
        item.expected = check.expected;
        item.expectedDos = check.expected;
        // The rows that differ matter as much as those that match: a form that dropped too much
        // would let a wrong output have the right hash.
        EXPECT_EQ(expectedForm(&item) == comparedForm(check.mode, check.got), check.same);
    }
}

TEST(Link, HashesAndBase64MatchTheirKnownValues) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks: the padding spills over.
    EXPECT_EQ(sha256Hex(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(base64Url(""), "");
    // No '=' padding is added: one byte gives two characters, two give three, and three give four.
    EXPECT_EQ(base64Url("f"), "Zg");
    EXPECT_EQ(base64Url("fo"), "Zm8");
    EXPECT_EQ(base64Url("foo"), "Zm9v");
    // These bytes split into the values 62, 63 and 60. The first two are '+' and '/' in ordinary
    // base64, which have meanings of their own in a URL, so '-' and '_' take their place.
    EXPECT_EQ(base64Url("\xfb\xff"), "-_8");
}

TEST(Link, AHiddenCaseCarriesItsInputButOnlyAHashOfItsExpectedOutput) {
    CasesFile file = parseGood(
        "=== shown\n--- in\n1 2\n--- out\n3\n"
        "=== secret one hidden=yes points=2 compare=lines\n--- in\n40 2\n--- out\n  forty-two  \n");
    std::string json = linkCasesJson(&file, "pepper");
    EXPECT_NE(json.find("{\"name\":\"shown\",\"teacher\":true,\"input\":\"1 2\\n\",\"expected\":\"3\\n\",\"points\":1"),
              std::string::npos)
        << json;
    // The salt is the given word followed by the case's index from 0, so the second case has
    // "pepper1". The hash covers the salt and then the compared form: lines mode drops the spaces
    // at the end of the line and keeps those at its start.
    std::string hash = sha256Hex(std::string("pepper1") + "  forty-two\n");
    EXPECT_NE(json.find("{\"name\":\"secret one\",\"teacher\":true,\"input\":\"40 2\\n\",\"hidden\":true,\"salt\":\"pepper1\","
                        "\"hash\":\"" + hash + "\",\"points\":2,\"compare\":\"lines\""),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("forty-two"), std::string::npos);
    // Spaces at the end, CR and the extra empty line all go before hashing, so an output that
    // lines mode accepts gives the same hash.
    EXPECT_EQ(hiddenHash("pepper1", COMPARE_LINES, "  forty-two \r\n\r\n"), hash);
    // A case that knows only the hash judges outputs by it.
    Case held = file.cases[1];
    // With both texts gone, the verdict below can come from nothing but the salt and the hash.
    held.expected.clear();
    held.expectedDos.clear();
    held.salt = "pepper1";
    held.hash = hash;
    // Starts filled to show that a pass clears what an earlier comparison left behind.
    std::string diff = "stale";
    EXPECT_TRUE(compareOutput(&held, "  forty-two  \r\n\r\n", &diff)) << diff;
    EXPECT_EQ(diff, "");
    EXPECT_FALSE(compareOutput(&held, "\r\nforty-three\r\n", &diff));
    // A failure has no diff either: the case does not know the expected text, so there is nothing
    // to show beside the output.
    EXPECT_EQ(diff, "");
    std::string link = exerciseLink(&file, "read a\n", "Add them.", "https://x.test/", "s");
    // The cases are encoded again with the salt "s", because the salt is part of the JSON and the
    // one made with "pepper" would not match. The data follows '#', a part of a URL that browsers
    // do not send to the server.
    std::string start = "https://x.test/#source=" + base64Url("read a\n") + "&input=&cases=" + base64Url(linkCasesJson(&file, "s"));
    EXPECT_EQ(link.substr(0, start.size()), start);
    // "&task=" has 6 characters and the 9 bytes of "Add them." encode to 12, which makes 18.
    EXPECT_EQ(link.substr(link.size() - 18), "&task=" + base64Url("Add them."));
}

// Two programs over three cases: one passes two, one did not compile.
struct Fixture {
    // A row's results go by position: results[k] belongs to file.cases[k], so the vector has to be
    // sized to the number of cases.
    CasesFile file;
    std::vector<ProgramResult> rows;
};

Fixture classFixture() {
    Fixture fixture;
    // The points are 1 (the default), 2 and 3, so 6 in all. The quotes in the third name, and the
    // comma in the second program's name below, are there to make the CSV, JSON and XML writers
    // escape them.
    fixture.file = parseGood("=== one\n--- out\n1\n=== two points=2\n--- out\n2\n=== \"three\" points=3\n--- out\n3\n");
    ProgramResult good;
    good.program = "alice.tern";
    good.results.resize(3);
    // Passing the first and third cases gives 1 + 3 = 4 points, a figure the tests below expect in
    // the reports.
    good.results[0].outcome = OUTCOME_PASS;
    good.results[1].outcome = OUTCOME_FAIL;
    good.results[1].reason = "  number 1: expected 2, got 5\n  expected: 2\n  got:      5\n";
    good.results[1].output = "5\r\n";
    good.results[2].outcome = OUTCOME_PASS;
    for (CaseResult& result : good.results)
        result.stop = STOP_ENDED;
    // Set apart from the output itself and has to agree with it by hand: '5', CR and LF are 3
    // bytes.
    good.results[1].outputSize = 3;
    ProgramResult bad;
    bad.program = "bob,jr.tern";
    bad.built = false;
    bad.buildMessage = "bob,jr.tern: did not compile:\n  error(1): expecting '='";
    bad.results.resize(3);
    // The outcome and the stop stay at their defaults, which the reports show as ERROR and, in the
    // JSON, "not built".
    for (CaseResult& result : bad.results)
        result.reason = "the program did not compile: error(1): expecting '='";
    fixture.rows = {good, bad};
    return fixture;
}

// What write writes into a stream.
std::string captured(const std::function<void(std::FILE*)>& write) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    write(out);
    // open_memstream sets the buffer and the size when the stream is flushed or closed, so neither
    // may be read before this call.
    std::fclose(out);
    // Built with the size, so a NUL byte in a report would not cut the text short. The buffer came
    // from malloc and is the caller's to free once copied.
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Takes a plain function pointer for the report writers that share this signature; the others,
// which need one row or more arguments, go through captured or a stream of their own.
std::string written(void (*write)(std::FILE*, const CasesFile*, const std::vector<ProgramResult>&),
                    const Fixture& fixture) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    write(out, &fixture.file, fixture.rows);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(Reports, CaseLinesAndSummary) {
    Fixture fixture = classFixture();
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    printCaseLines(out, &fixture.file, &fixture.rows[0]);
    printCaseLines(out, &fixture.file, &fixture.rows[1]);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    // A failed case has its reason on the lines below it, an error on the same line. The build
    // message comes once, before the cases of the program that did not compile.
    EXPECT_EQ(text,
              "PASS  one\n"
              "FAIL  two\n"
              "  number 1: expected 2, got 5\n  expected: 2\n  got:      5\n"
              "PASS  \"three\"\n"
              "2 of 3 passed, 4 of 6 points\n"
              "bob,jr.tern: did not compile:\n  error(1): expecting '='\n"
              "ERROR one: the program did not compile: error(1): expecting '='\n"
              "ERROR two: the program did not compile: error(1): expecting '='\n"
              "ERROR \"three\": the program did not compile: error(1): expecting '='\n"
              "0 of 3 passed, 0 of 6 points\n");
}

TEST(Reports, TableHasARowPerProgramAndAColumnPerCase) {
    // A column is as wide as its widest entry plus two spaces: "bob,jr.tern" has 11 characters, so
    // the second column starts at the fourteenth.
    EXPECT_EQ(written(printTable, classFixture()),
              "program      one    two    \"three\"  result\n"
              "alice.tern   PASS   FAIL   PASS     2 of 3 passed, 4 of 6 points\n"
              "bob,jr.tern  ERROR  ERROR  ERROR    0 of 3 passed, 0 of 6 points (did not compile)\n"
              "0 of 2 programs passed every case\n");
}

TEST(Reports, CsvQuotesWhatNeedsIt) {
    // A field with a comma is put in quotes; one that has quotes itself also gets them doubled, so
    // "three" with its quotes ends up between three on each side. Rows end in CR LF.
    EXPECT_EQ(written(writeCsv, classFixture()),
              "program,compiled,passed,cases,points,max_points,one,two,\"\"\"three\"\"\"\r\n"
              "alice.tern,yes,2,3,4,6,PASS,FAIL,PASS\r\n"
              "\"bob,jr.tern\",no,0,3,0,6,ERROR,ERROR,ERROR\r\n");
}

TEST(Reports, JsonHoldsEveryResult) {
    std::string json = written(writeJson, classFixture());
    // The parts are searched for one by one, so this fixes the order of keys within a part but not
    // what stands between the parts. The failed case gets 0 points although it is worth 2.
    for (const char* part : {
             "\"cases\": [\n    {\"name\": \"one\", \"points\": 1, \"steps\": 1000000, \"compare\": \"numbers\", "
             "\"hidden\": false, \"input\": \"\", \"expected\": \"1\\n\"},",
             "{\"name\": \"\\\"three\\\"\", \"points\": 3,",
             "{\"program\": \"alice.tern\", \"compiled\": true, \"messages\": \"\", \"warnings\": \"\", "
             "\"diagnostics\": [], \"passed\": 2, \"cases\": 3, \"points\": 4, \"max_points\": 6, \"results\": [",
             "{\"case\": \"two\", \"result\": \"FAIL\", \"points\": 0, \"stop\": \"ended\", \"reason\": \"  number 1: "
             "expected 2, got 5\\n  expected: 2\\n  got:      5\\n\", \"output\": \"5\\r\\n\", \"output_bytes\": 3, "
             "\"notes\": [], \"steps\": 0}",
             "{\"case\": \"one\", \"result\": \"ERROR\", \"points\": 0, \"stop\": \"not built\",",
             "\"compiled\": false, \"messages\": \"bob,jr.tern: did not compile:\\n  error(1): expecting '='\"",
         })
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin\n" << json;
    EXPECT_EQ(json.substr(json.size() - 7), "\n  ]\n}\n");
    // Balanced brackets outside strings: the shape a JSON reader needs.
    int depth = 0;
    bool inString = false;
    for (std::size_t k = 0; k < json.size(); ++k) {
        char ch = json[k];
        if (inString) {
            // Skips the character after a backslash, so the escaped quotes in the name "three" do
            // not end the string early.
            if (ch == '\\')
                ++k;
            else if (ch == '"')
                inString = false;
            continue;
        }
        if (ch == '"')
            inString = true;
        // Braces and brackets share one count: an opening one adds 1 and a closing one takes 1
        // away. The check that follows stops at the first closing one without a partner, which a
        // total of 0 at the end could hide.
        depth += (ch == '{' || ch == '[') - (ch == '}' || ch == ']');
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_FALSE(inString);
}

// Bytes that are not UTF-8 (a Latin-1 name, a program writing 0xFF) become
// the characters of their values; well-formed UTF-8 stays as it is.
TEST(Reports, BytesThatAreNotUtf8StayValid) {
    // Hides the Case of the cases format within this test. Each entry has the raw bytes and what
    // the JSON and the XML must make of them.
    struct Case {
        std::string bytes, json, xml;
    } cases[] = {
        {"caf\xE9.tern", "caf\\u00e9.tern", "caf&#xE9;.tern"},
        {"\xFF\xFE", "\\u00ff\\u00fe", "&#xFF;&#xFE;"},
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xE2\x82", "\\u00e2\\u0082", "&#xE2;&#x82;"},          // cut off
        {"\xC0\xAF", "\\u00c0\\u00af", "&#xC0;&#xAF;"},          // overlong
        {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080", "&#xED;&#xA0;&#x80;"},  // a surrogate
        {"\xEF\xBF\xBF\x01", "\xEF\xBF\xBF\\u0001", "??"},      // U+FFFF and a control byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Fixture fixture = classFixture();
        // The program's name carries the bytes, since the JSON and the JUnit report both print it.
        // In the last entry U+FFFF is well-formed UTF-8, so the JSON keeps it, but XML 1.0 allows
        // neither it nor the byte 01h, even as a reference, and each becomes '?'.
        fixture.rows[0].program = c.bytes;
        std::string json = written(writeJson, fixture);
        EXPECT_NE(json.find("{\"program\": \"" + c.json + "\", "), std::string::npos) << json;
        std::string xml = written(writeJunit, fixture);
        EXPECT_NE(xml.find("<testsuite name=\"" + c.xml + "\" "), std::string::npos) << xml;
    }
}

TEST(Reports, JunitHasASuitePerProgramWithFailuresAndErrors) {
    // Two programs over three cases make 6 tests, with one failure from alice and three errors
    // from the program that did not compile. A failure's message attribute is the first line of
    // its reason without the indent, and its text is the whole reason. An error's text is the
    // build message. Line ends are written as references, so an XML reader does not alter them.
    std::string xml = written(writeJunit, classFixture());
    for (const char* part : {
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"dir/x.cases\" tests=\"6\" failures=\"1\" "
             "errors=\"3\">\n",
             "  <testsuite name=\"alice.tern\" tests=\"3\" failures=\"1\" errors=\"0\"",
             "    <testcase name=\"one\" classname=\"alice.tern\" time=\"0.000000\">\n      <properties>\n"
             "        <property name=\"points\" value=\"1\"/>\n        <property name=\"max_points\" value=\"1\"/>\n",
             "    <properties>\n      <property name=\"points\" value=\"4\"/>\n"
             "      <property name=\"max_points\" value=\"6\"/>\n    </properties>\n",
             "<failure message=\"number 1: expected 2, got 5\">  number 1: expected 2, got 5&#10;",
             "<system-out>5&#13;&#10;</system-out>",
             "<testcase name=\"&quot;three&quot;\" classname=\"bob,jr.tern\"",
             "<error message=\"the program did not compile: error(1): expecting '='\">bob,jr.tern: did not "
             "compile:&#10;  error(1): expecting '='</error>",
             "</testsuites>\n",
         })
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\nin\n" << xml;
}

// One program over a visible case it fails and a hidden case it fails,
// compiled with a warning; the hidden case's texts must reach no student.
Fixture hiddenFixture() {
    Fixture fixture;
    // The hidden case's numbers, 777, 888, 1665 and the wrong answer 999, occur nowhere else in
    // the fixture, so finding one in a report proves a leak. The points come to 1 + 4 = 5.
    fixture.file = parseGood(
        "=== shown case\n--- in\n1 2\n--- out\n3\n"
        "=== secret hidden=yes points=4\n--- in\n777 888\n--- out\n1665\n");
    ProgramResult row;
    row.program = "carol/sum.tern";
    // Has the path:line:column: kind: text form that the reports take apart into diagnostics,
    // followed by the source line and its marker.
    row.warnings = "carol/sum.tern:3:2: warning: no '{' follows the condition\n write a\n ^~~~~";
    row.results.resize(2);
    row.results[0].outcome = OUTCOME_FAIL;
    row.results[0].reason = "  number 1: expected 3, got 4\n";
    row.results[0].output = "4\r\n";
    row.results[0].notes = {"read past the end of the input at line 2; the read gave 0"};
    row.results[1].outcome = OUTCOME_FAIL;
    row.results[1].reason = "  number 1: expected 1665, got 999\n";
    row.results[1].output = "999\r\n";
    fixture.rows = {row};
    return fixture;
}

TEST(Reports, FeedbackShowsAHiddenCaseByItsNameVerdictAndPointsAlone) {
    Fixture fixture = hiddenFixture();
    // The plain and the Markdown form have to hide and show the same things.
    for (bool markdown : {false, true}) {
        std::string text =
            captured([&](std::FILE* out) { writeFeedback(out, &fixture.file, &fixture.rows[0], markdown); });
        SCOPED_TRACE(text);
        for (const char* secret : {"777", "888", "1665", "999"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        for (const char* shown : {"FAIL secret (0 of 4 points), a hidden case", "0 of 2 passed, 0 of 5 points",
                                  "FAIL shown case (0 of 1 points)", "number 1: expected 3, got 4", "1 2\n", "4\n",
                                  "read past the end of the input at line 2; the read gave 0",
                                  "carol/sum.tern:3:2: warning: no '{' follows the condition"})
            EXPECT_NE(text.find(shown), std::string::npos) << shown;
        // The fixture's output ends in CR LF, so this shows that the CR is taken out for reading.
        EXPECT_EQ(text.find('\r'), std::string::npos);
        // Code fences belong to the Markdown form, and the plain text must have none.
        EXPECT_EQ(text.find("```") != std::string::npos, markdown);
    }
    std::string json = written(writeStudentJson, fixture);
    for (const char* secret : {"777", "888", "1665", "999"})
        EXPECT_EQ(json.find(secret), std::string::npos) << secret << "\n" << json;
    // The object closes straight after the points, so no input, expected output, reason or program
    // output can follow for the hidden case.
    EXPECT_NE(json.find("{\"case\": \"secret\", \"result\": \"FAIL\", \"points\": 0}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"input\": \"1 2\\r\\n\", \"expected\": \"3\\n\""), std::string::npos) << json;
    // Made from the warning text: place, kind and message are split, and the source line with its
    // marker is left out.
    EXPECT_NE(json.find("\"diagnostics\": [{\"line\": 3, \"column\": 2, \"kind\": \"warning\", \"text\": \"no '{' follows "
                        "the condition\"}]"),
              std::string::npos)
        << json;
    // The teacher's JSON holds it all.
    std::string teacher = written(writeJson, fixture);
    // Shows that the searches above pass because the student's reports hold these texts back, and
    // not because the fixture lacks them.
    for (const char* whole : {"777 888", "1665", "999"})
        EXPECT_NE(teacher.find(whole), std::string::npos) << whole;
}

TEST(Reports, JunitCarriesNotesAndWarnings) {
    std::string xml = written(writeJunit, hiddenFixture());
    // The note has a system-err element to itself, closed right after it; the warnings open
    // another.
    EXPECT_NE(xml.find("<system-err>note: read past the end of the input at line 2; the read gave 0&#10;</system-err>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<system-err>carol/sum.tern:3:2: warning: no '{' follows the condition&#10;"), std::string::npos)
        << xml;
}

TEST(Reports, PlacedMessagesReadTernsPlacesAndSkipTheRest) {
    // The first path has a colon of its own, so the place cannot be found by splitting at the
    // first one. Source lines, the marker line, a message without a place and one with a line but
    // no column are to be passed over.
    std::vector<PlacedMessage> messages = placedMessages(
        "a:b.tern:4:9: warning: '%' is no letter\n  r = a % b\n        ^\nx.tern:4:9: help: Tern has no '%'\n"
        "x.tern:5:3: error: expecting '='\n"
        "tern-masm2nasm: x: error: not a place\nx.tern:12: error: no column\n");
    // Guards the indexes below: two messages at 4:9, a warning and its help, and one error at 5:3.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].line, 4);
    EXPECT_EQ(messages[0].column, 9);
    EXPECT_EQ(messages[0].kind, "warning");
    EXPECT_EQ(messages[0].text, "'%' is no letter");
    EXPECT_EQ(messages[1].kind, "help");
    EXPECT_EQ(messages[2].line, 5);
    EXPECT_EQ(messages[2].column, 3);
    EXPECT_EQ(messages[2].kind, "error");
}

TEST(Gradebook, AMissingProgramScoresZeroAndSaysSo) {
    Gradebook book;
    book.exercises = {"gcd", "sum"};
    book.maxPoints = {5, 3};
    book.students = {"alice", "bob, jr"};
    // The first index is the student and the second the exercise, in the order of the two name
    // lists. Cells not filled in below keep their defaults, which mean that no program was handed
    // in.
    book.cells.assign(2, std::vector<GradebookCell>(2));
    // The inner numbers are cases passed, cases, points and maximum points. Alice's points are 5 +
    // 2 = 7 of the 8 that the two exercises are worth.
    book.cells[0][0] = {true, true, {2, 2, 5, 5}};
    book.cells[0][1] = {true, true, {1, 2, 2, 3}};
    // The second flag is false: the program was there but did not compile. The other cell of this
    // student, [1][1], is left alone and so counts as missing.
    book.cells[1][0] = {true, false, {0, 2, 0, 5}};
    std::string text = captured([&](std::FILE* out) {
        printGradebook(out, &book);
        writeGradebookCsv(out, &book);
    });
    // A missing exercise still counts towards the maximum, so the second student has 0 of 8 and
    // not 0 of 5. The last CSV column names what is missing, which tells it from a 0 for a program
    // that did not compile.
    EXPECT_EQ(text,
              "student  gcd                    sum      total\n"
              "alice    5/5                    2/3      7 of 8 points\n"
              "bob, jr  0/5 (did not compile)  missing  0 of 8 points\n"
              "2 students, 2 exercises\n"
              "student,gcd,sum,points,max_points,missing\r\n"
              "alice,5,2,7,8,\r\n"
              "\"bob, jr\",0,0,0,8,sum\r\n");
}

}  // namespace
