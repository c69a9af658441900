// The cases format, the three ways of comparing output, and the shapes of
// the reports made from results.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cases/casesfile.h"
#include "cases/compare.h"
#include "cases/report.h"

namespace {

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
    ASSERT_EQ(file.cases.size(), 2u);
    EXPECT_EQ(file.defaults.compare, COMPARE_LINES);
    const Case& first = file.cases[0];
    EXPECT_EQ(first.name, "first");
    EXPECT_EQ(first.line, 5);
    EXPECT_EQ(first.settings.points, 3);
    EXPECT_EQ(first.settings.steps, 500u);
    EXPECT_EQ(first.settings.compare, COMPARE_LINES);
    EXPECT_EQ(first.input, "1 2\r\n");
    EXPECT_EQ(first.expected, "3\n");
    EXPECT_EQ(first.expectedDos, "3\r\n");
    EXPECT_FALSE(caseHasProgram(&first));
    const Case& second = file.cases[1];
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
    EXPECT_EQ(file.defaults.seconds, DEFAULT_CASE_SECONDS);
    EXPECT_EQ(file.defaults.buildSeconds, DEFAULT_BUILD_SECONDS);
    EXPECT_EQ(file.defaults.buildMegabytes, 64u);
    const CaseSettings& b = file.cases[1].settings;
    EXPECT_EQ(b.outputLimit, 10u);
    EXPECT_EQ(b.seconds, 2u);
    EXPECT_EQ(b.buildSeconds, 3u);
    EXPECT_EQ(b.buildMegabytes, 64u);
    CasesFile plain = parseGood("=== a\n--- out\n1\n");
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
    EXPECT_EQ(file.cases[1].file, "dir/../examples/sum.tern");
    EXPECT_EQ(file.cases[2].nasm, "/abs/d.nasm");
    EXPECT_EQ(file.cases[2].expected, "");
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
    {"=== a output=0\n--- out\n", 1, "output must be a whole number of bytes from 1 to 1099511627776, not '0'"},
    {"seconds=5s\n=== a\n--- out\n", 1, "seconds must be a whole number of seconds from 1 to 86400"},
    {"=== a build-seconds=86401\n--- out\n", 1, "build-seconds must be a whole number of seconds"},
    {"=== a build-memory=\n--- out\n", 1, "build-memory must be a whole number of MiB"},
    {"=== a stray\n--- out\n", 1, "expecting a setting such as points=2, not 'stray'"},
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
        EXPECT_EQ(error.line, bad.line);
        EXPECT_NE(error.message.find(bad.message), std::string::npos) << error.message;
    }
}

TEST(CasesFormat, AcceptsUtf8TextAndMissingFinalLineEnd) {
    CasesFile file = parseGood("# Übung: Summe – “sum”\n=== summe-€\n--- out\n5");
    ASSERT_EQ(file.cases.size(), 1u);
    EXPECT_EQ(file.cases[0].name, "summe-€");
    EXPECT_EQ(file.cases[0].expected, "5\n");
}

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
        SCOPED_TRACE(std::string(compareModeName(check.mode)) + ": expected \"" + visibleText(check.expected, 99) +
                     "\", got \"" + visibleText(check.got, 99) + "\"");
        std::string diff;
        EXPECT_EQ(compareText(check.mode, check.expected, check.got, &diff), check.same);
        if (check.same)
            EXPECT_EQ(diff, "");
        else
            EXPECT_NE(diff.find(check.diff), std::string::npos) << diff;
    }
}

TEST(Compare, ACaseUsesItsOwnModeAndLineEnds) {
    CasesFile file = parseGood("=== a compare=bytes\n--- out\n\\\n7\n=== b\n--- out\n7\n");
    std::string diff;
    EXPECT_TRUE(compareOutput(&file.cases[0], "\r\n7\r\n", &diff));
    EXPECT_FALSE(compareOutput(&file.cases[0], "\n7\n", &diff));
    EXPECT_TRUE(compareOutput(&file.cases[1], "\r\n7\r\n", &diff));
}

// Two programs over three cases: one passes two, one did not compile.
struct Fixture {
    CasesFile file;
    std::vector<ProgramResult> rows;
};

Fixture classFixture() {
    Fixture fixture;
    fixture.file = parseGood("=== one\n--- out\n1\n=== two points=2\n--- out\n2\n=== \"three\" points=3\n--- out\n3\n");
    ProgramResult good;
    good.program = "alice.tern";
    good.results.resize(3);
    good.results[0].outcome = OUTCOME_PASS;
    good.results[1].outcome = OUTCOME_FAIL;
    good.results[1].reason = "  number 1: expected 2, got 5\n  expected: 2\n  got:      5\n";
    good.results[1].output = "5\r\n";
    good.results[2].outcome = OUTCOME_PASS;
    for (CaseResult& result : good.results)
        result.stop = STOP_ENDED;
    good.results[1].outputSize = 3;
    ProgramResult bad;
    bad.program = "bob,jr.tern";
    bad.built = false;
    bad.buildMessage = "bob,jr.tern: did not compile:\n  error(1): expecting '='";
    bad.results.resize(3);
    for (CaseResult& result : bad.results)
        result.reason = "the program did not compile: error(1): expecting '='";
    fixture.rows = {good, bad};
    return fixture;
}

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
    EXPECT_EQ(written(printTable, classFixture()),
              "program      one    two    \"three\"  result\n"
              "alice.tern   PASS   FAIL   PASS     2 of 3 passed, 4 of 6 points\n"
              "bob,jr.tern  ERROR  ERROR  ERROR    0 of 3 passed, 0 of 6 points (did not compile)\n"
              "0 of 2 programs passed every case\n");
}

TEST(Reports, CsvQuotesWhatNeedsIt) {
    EXPECT_EQ(written(writeCsv, classFixture()),
              "program,compiled,passed,cases,points,max_points,one,two,\"\"\"three\"\"\"\r\n"
              "alice.tern,yes,2,3,4,6,PASS,FAIL,PASS\r\n"
              "\"bob,jr.tern\",no,0,3,0,6,ERROR,ERROR,ERROR\r\n");
}

TEST(Reports, JsonHoldsEveryResult) {
    std::string json = written(writeJson, classFixture());
    for (const char* part : {
             "\"cases\": [\n    {\"name\": \"one\", \"points\": 1, \"steps\": 1000000, \"compare\": \"numbers\"},",
             "{\"name\": \"\\\"three\\\"\", \"points\": 3,",
             "{\"program\": \"alice.tern\", \"compiled\": true, \"messages\": \"\", \"passed\": 2, \"cases\": 3, "
             "\"points\": 4, \"max_points\": 6, \"results\": [",
             "{\"case\": \"two\", \"result\": \"FAIL\", \"stop\": \"ended\", \"reason\": \"  number 1: expected 2, got "
             "5\\n  expected: 2\\n  got:      5\\n\", \"output\": \"5\\r\\n\", \"output_bytes\": 3, \"steps\": 0}",
             "{\"case\": \"one\", \"result\": \"ERROR\", \"stop\": \"not built\",",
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
            if (ch == '\\')
                ++k;
            else if (ch == '"')
                inString = false;
            continue;
        }
        if (ch == '"')
            inString = true;
        depth += (ch == '{' || ch == '[') - (ch == '}' || ch == ']');
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_FALSE(inString);
}

// Bytes that are not UTF-8 (a Latin-1 name, a program writing 0xFF) become
// the characters of their values; well-formed UTF-8 stays as it is.
TEST(Reports, BytesThatAreNotUtf8StayValid) {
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
        fixture.rows[0].program = c.bytes;
        std::string json = written(writeJson, fixture);
        EXPECT_NE(json.find("{\"program\": \"" + c.json + "\", "), std::string::npos) << json;
        std::string xml = written(writeJunit, fixture);
        EXPECT_NE(xml.find("<testsuite name=\"" + c.xml + "\" "), std::string::npos) << xml;
    }
}

TEST(Reports, JunitHasASuitePerProgramWithFailuresAndErrors) {
    std::string xml = written(writeJunit, classFixture());
    for (const char* part : {
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"dir/x.cases\" tests=\"6\" failures=\"1\" "
             "errors=\"3\">\n",
             "  <testsuite name=\"alice.tern\" tests=\"3\" failures=\"1\" errors=\"0\"",
             "    <testcase name=\"one\" classname=\"alice.tern\" time=\"0.000000\"/>\n",
             "<failure message=\"number 1: expected 2, got 5\">  number 1: expected 2, got 5&#10;",
             "<system-out>5&#13;&#10;</system-out>",
             "<testcase name=\"&quot;three&quot;\" classname=\"bob,jr.tern\"",
             "<error message=\"the program did not compile: error(1): expecting '='\">bob,jr.tern: did not "
             "compile:&#10;  error(1): expecting '='</error>",
             "</testsuites>\n",
         })
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\nin\n" << xml;
}

}  // namespace
