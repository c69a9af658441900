// Cases as the page holds them: a file's cases written as JSON and read back
// to the same case, the objects of older share links, edits that make an
// exact DOS form stale, refused objects, and the page module's three calls.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cases/casesfile.h"
#include "cases/casesjson.h"
#include "cases/compare.h"
#include "cases/module.h"
#include "cases/report.h"

namespace {

// A refusal is recorded with the parser's line and message, yet the file is still returned, so the
// caller's own checks run on whatever was read. The path matters: a case's relative file= is
// joined to its directory, which is why "../sum.tern" comes back as "dir/../sum.tern".
CasesFile parseGood(const std::string& text) {
    CasesFile file;
    CasesError error;
    EXPECT_TRUE(parseCases(text, "dir/x.cases", &file, &error)) << error.line << ": " << error.message;
    return file;
}

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only stand in a function returning
// void. After a refusal the caller goes on with the item as it was left.
Case fromJson(const std::string& json) {
    Case item;
    CasesError error;
    EXPECT_TRUE(caseFromJson(json, &item, &error)) << json << ": " << error.message;
    return item;
}

// The reverse of fromJson: acceptance is the failure here, and the message is returned so that the
// caller can check its wording.
std::string refusal(const std::string& json) {
    Case item;
    CasesError error;
    EXPECT_FALSE(caseFromJson(json, &item, &error)) << json;
    return error.message;
}

TEST(CasesJson, EveryCaseReadsBackAsTheFileGaveIt) {
    // In the cases text a backslash pair reaches the parser as one backslash. So \n inside a line
    // is a bare line feed, \c at the end of a line drops that line's own line end, and a lone
    // backslash stands for an empty line. The first line gives settings to every case that doesn't
    // set its own.
    CasesFile file = parseGood(
        "compare=bytes steps=5000 points=3\n"
        "=== plain\n"
        "--- in\n"
        "3 4\n"
        "--- out\n"
        "7\n"
        "=== bare-line-feeds compare=exact points=0\n"
        "--- in\n"
        "1\\n2\\n\\c\n"
        "--- out\n"
        "a\\nb\n"
        "\\\n"
        "=== carriage-returns steps=007\n"
        "--- in\n"
        "x\\r\n"
        "--- out\n"
        "1\\r\\n2\\c\n"
        "\\r\n"
        "=== own-program compare=lines\n"
        "write 1\n"
        "--- out\n"
        "1\n"
        "=== own-file file=../sum.tern\n"
        "--- out\n"
        "\"quoted\" \\\\ tab\\t\n");
    // Goes through the JSON text and back, then compares both forms of the expected output.
    // settings.steps is a number and can't tell 007 from 7, so the setting words are compared as
    // well.
    for (const Case& original : file.cases) {
        std::string json = caseJson(&original);
        Case item = fromJson(json);
        EXPECT_EQ(item.name, original.name) << json;
        EXPECT_EQ(item.input, original.input) << json;
        EXPECT_EQ(item.expected, original.expected) << json;
        EXPECT_EQ(item.expectedDos, original.expectedDos) << json;
        EXPECT_EQ(item.settings.points, original.settings.points) << json;
        EXPECT_EQ(item.settings.steps, original.settings.steps) << json;
        EXPECT_EQ(item.settings.compare, original.settings.compare) << json;
        EXPECT_EQ(item.program, original.program) << json;
        EXPECT_EQ(item.file, original.file) << json;
        EXPECT_EQ(item.settingWords, original.settingWords) << json;
    }
    // The settings as written, the case's own replacing the file's, numbers as numbers.
    EXPECT_EQ(caseJson(&file.cases[0]),
              R"({"name": "plain", "input": "3 4\n", "expected": "7\n", "compare": "bytes", "steps": 5000, )"
              R"("points": 3})");
    // Both DOS forms are written here because the LF text alone would not give them back:
    // "a\nb\n\n" would turn into CR LF throughout, while the case has a bare LF after the a. The
    // plain case above needs neither. Here compare and points are the case's own, and steps=5000
    // comes from the file.
    EXPECT_EQ(caseJson(&file.cases[1]),
              R"({"name": "bare-line-feeds", "input": "1\n2\n", "expected": "a\nb\n\n", "compare": "exact", )"
              R"("steps": 5000, "points": 0, "inputDos": "1\n2\n", "expectedDos": "a\nb\r\n\r\n"})");
    // A JSON number can't start with a zero, so 007 is written as a string to keep its spelling.
    EXPECT_NE(caseJson(&file.cases[2]).find(R"("steps": "007")"), std::string::npos);
    EXPECT_NE(caseJson(&file.cases[4]).find(R"("file": "dir/../sum.tern")"), std::string::npos);
}

TEST(CasesJson, ReadsTheCasesOfOlderLinks) {
    // As the page kept them: LF texts, settings where not the defaults.
    Case item = fromJson(R"({"name":"sum","input":"3\n4\n","expected":"7\n","points":2,"compare":"lines",)"
                         R"("steps":500})");
    EXPECT_EQ(item.name, "sum");
    // With no inputDos given, each LF of the input becomes CR LF. The expected text is held both
    // ways, as LF in expected and as CR LF in expectedDos.
    EXPECT_EQ(item.input, "3\r\n4\r\n");
    EXPECT_EQ(item.expected, "7\n");
    EXPECT_EQ(item.expectedDos, "7\r\n");
    EXPECT_EQ(item.settings.points, 2);
    EXPECT_EQ(item.settings.steps, 500u);
    EXPECT_EQ(item.settings.compare, COMPARE_LINES);
    // Absent members fall back to an empty name and the default settings. The expected "5" has no
    // line end, and none is added to its DOS form.
    Case bare = fromJson(R"({"input":"","expected":"5"})");
    EXPECT_EQ(bare.name, "");
    EXPECT_EQ(bare.settings.steps, DEFAULT_CASE_STEPS);
    EXPECT_EQ(bare.settings.compare, COMPARE_NUMBERS);
    EXPECT_EQ(bare.expectedDos, "5");
}

TEST(CasesJson, AnExactFormIsUsedOnlyWhileItsTextIsUnchanged) {
    Case kept = fromJson(R"({"input":"1\n2\n","inputDos":"1\n2\n","expected":"a\n","expectedDos":"a\n"})");
    EXPECT_EQ(kept.input, "1\n2\n");
    EXPECT_EQ(kept.expectedDos, "a\n");
    // The texts now say 3 and b where the DOS forms still say 2 and a, so those forms are ignored
    // and the line ends are made anew as CR LF.
    Case edited = fromJson(R"({"input":"1\n3\n","inputDos":"1\n2\n","expected":"b\n","expectedDos":"a\n"})");
    EXPECT_EQ(edited.input, "1\r\n3\r\n");
    EXPECT_EQ(edited.expectedDos, "b\r\n");
}

TEST(CasesJson, RefusesWhatIsNotACaseSayingWhy) {
    struct Row {
        const char* json;
        const char* message;
    };
    // Byte positions count from 1. In the row with text after the value, the object takes bytes 1
    // to 13, a space is byte 14 and the x is byte 15.
    const Row rows[] = {
        {R"({"input":"1")", "the case is not JSON: an object without its closing brace at the end"},
        {R"(["input"])", "the case is not a JSON object"},
        {R"({"input":1})", "the case's input is not text"},
        {R"({"colour":"red"})", "unknown setting 'colour' ("},
        {R"({"compare":"words"})", "compare must be numbers, lines, exact or bytes, not 'words'"},
        {R"({"points":2.5})", "points must be a whole number from 0 to 1000000, not '2.5'"},
        {R"({"steps":0})", "steps must be a whole number from 1 to 1000000000000, not '0'"},
        {R"({"steps":null})", "the setting 'steps' is neither a number nor text"},
        {R"({"file":"a.tern","nasm":"b.nasm"})", "a case takes one program: file= or nasm=, once"},
        {R"({"input":"\q"})", "the case is not JSON: an unknown escape in a string at byte 13"},
        {"{\"input\":\"a\nb\"}", "the case is not JSON: a control character in a string at byte 12"},
        {R"({"input":"1"} x)", "the case is not JSON: text after the value at byte 15"},
    };
    // The start of each message: the lists of known names grow with the format.
    for (const Row& row : rows)
        EXPECT_EQ(refusal(row.json).substr(0, std::string_view(row.message).size()), row.message) << row.json;
    // The array starts at byte 11, so byte 43 is its 33rd opening bracket: the reader gives up
    // before it has gone through all 40.
    std::string deep = std::string(40, '[') + std::string(40, ']');
    EXPECT_EQ(refusal("{\"points\":" + deep + "}"), "the case is not JSON: nested too deeply at byte 43");
}

TEST(CasesJson, DecodesStringEscapesAsJsonDoes) {
    Case item = fromJson(R"({"name":"\u00e9\ud83d\ude00\ud800!","input":"\/\"\\\t\b\f"})");
    EXPECT_EQ(item.name, "\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd!");  // a lone surrogate becomes U+FFFD
    EXPECT_EQ(item.input, "/\"\\\t\b\f");
    EXPECT_EQ(jsonString(std::string("a\"\\\n\r\t\x01\x1a\xc3\xa9", 10)), R"("a\"\\\n\r\t\u0001\u001a)"
                                                                           "\xc3\xa9\"");
}

// Copies the reply into a string, so that EXPECT_EQ compares text; given two char pointers it
// would compare addresses.
std::string call(const char* reply) {
    return reply;
}

TEST(CasesModule, ReadsPreparesAndComparesAsTernTest) {
    std::string text = "=== a compare=bytes\n--- in\n5\n--- out\n5\n=== b\n--- out\n";
    EXPECT_EQ(call(tern_cases_read(text.data(), text.size(), "x.cases")),
              "{\"cases\": [\n  " R"({"name": "a", "input": "5\n", "expected": "5\n", "compare": "bytes"},)"
              "\n  " R"({"name": "b", "input": "", "expected": ""})" "\n]}\n");
    std::string bad = "=== a\n--- out\n=== a\n--- out\n";
    EXPECT_EQ(call(tern_cases_read(bad.data(), bad.size(), "x.cases")),
              R"({"error": {"line": 3, "message": "a second case named a"}})" "\n");

    std::string plain = R"({"input":"5\n","expected":"5\n"})";
    EXPECT_EQ(call(tern_cases_prepare(plain.data(), plain.size())),
              R"({"input": "5\r\n", "steps": )" + std::to_string(DEFAULT_CASE_STEPS) + "}");
    std::string own = R"({"input":"","program":"write 1\n"})";
    EXPECT_EQ(call(tern_cases_prepare(own.data(), own.size())),
              R"({"error": "the case brings its own program; here the cases check the program being edited"})");

    // compare=bytes holds the CR LF line ends to the byte; the page used to drop it.
    std::string bytes = R"({"expected":"5\n","compare":"bytes"})";
    std::string exact = "5\r\n";
    std::string lf = "5\n";
    EXPECT_EQ(call(tern_cases_compare(bytes.data(), bytes.size(), exact.data(), exact.size())), R"({"verdict": "PASS"})");
    // The diff is worked out by a direct call to compareOutput, so the module's reply is held to
    // the same text. The ASSERT stops here if the outputs match, as there would be no diff to
    // compare.
    Case item = fromJson(bytes);
    std::string diff;
    ASSERT_FALSE(compareOutput(&item, lf, &diff));
    EXPECT_EQ(call(tern_cases_compare(bytes.data(), bytes.size(), lf.data(), lf.size())),
              R"({"verdict": "FAIL", "diff": )" + jsonString(diff) + "}");
    EXPECT_EQ(diff, "  line 1, byte 2: expected \"5\\r\\n\", got \"5\\n\"\n");
    // Settings that can't be read give an error reply in place of a verdict.
    std::string broken = R"({"compare":"words"})";
    EXPECT_EQ(call(tern_cases_compare(broken.data(), broken.size(), lf.data(), lf.size())),
              R"({"error": "compare must be numbers, lines, exact or bytes, not 'words'"})");
}

}  // namespace
