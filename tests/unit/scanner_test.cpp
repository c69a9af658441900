/*
 * Runs the scanner over short in-memory sources and checks the token texts, the line count and the
 * state left at the end of input. The table tests pass each source through scanAll, which drains a
 * scanner into a Scan that they compare with the expected values. The other tests drive scanner
 * and token calls directly, to cover repeated reads at the end, resetting, copying and the fatal
 * null checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/scanner.h"

namespace {

struct Scan {
    std::vector<std::string> tokens;
    std::vector<long long> lines;  // the scanner's line after each token
    // Can exceed the last entry of lines, since separators after the last token still count: "x \n
    // \n" gives lines {1} but ends on 3.
    long long finalLine;
};

Scan scanAll(const std::string& source) {
    Scanner* scanner = createScanner(source.data(), static_cast<std::int64_t>(source.size()));
    Scan scan{};
    while (Token* token = readToken(scanner)) {
        // Measures the text up to its first NUL, so a missing terminator or a NUL inside the token
        // shows up as a length mismatch.
        EXPECT_EQ(token->length, static_cast<std::int64_t>(std::string(token->text).size()));
        scan.tokens.emplace_back(token->text);
        scan.lines.push_back(scanner->line);
        freeToken(token);
    }
    // A null token must mean that the input is used up, not that the scanner stopped early at a
    // byte it could not place.
    EXPECT_EQ(scanner->position, scanner->length);
    scan.finalLine = scanner->line;
    freeScanner(scanner);
    return scan;
}

struct TokenCase {
    const char* name;
    std::string source;
    std::vector<std::string> tokens;
};

TEST(Scanner, SplitsIntoTokens) {
    // The NUL case passes its length, 7, because a plain literal would end at the first NUL. The
    // high byte literal is in two parts because b would otherwise be read as another hex digit of
    // the escape.
    const TokenCase cases[] = {
        {"empty", "", {}},
        {"only separators", " \t\r\n \n", {}},
        {"single byte", "x", {"x"}},
        {"name digits operator", "ab12+3", {"ab12", "+", "3"}},
        {"sign is its own token", "a=-5", {"a", "=", "-", "5"}},
        {"number then name", "12ab", {"12", "ab"}},
        {"underscore splits", "a_b", {"a", "b"}},
        {"comma and full stop", "x,y x.y", {"x", "y", "x", "y"}},
        {"high byte splits",
         "a\xc8"
         "b",
         {"a", "b"}},
        {"NUL and control bytes", std::string("x\0=\x01\x1a 1", 7), {"x", "=", "1"}},
        {"all operators", "()*+-/;<=>{}", {"(", ")", "*", "+", "-", "/", ";", "<", "=", ">", "{", "}"}},
        {"name to the last byte", "a = bcd", {"a", "=", "bcd"}},
        {"keywords are names", "whilex If", {"whilex", "If"}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scanAll(c.source).tokens, c.tokens);
    }
}

struct LineCase {
    const char* name;
    std::string source;
    std::vector<long long> lines;
    long long finalLine;
};

// A line feed that ends a name or number is counted when it is first examined,
// once, and a carriage return is no line end.
TEST(Scanner, CountsLines) {
    // In "12\n\n+" the first line feed ends the number and gives 2, and the second is passed on
    // the way to the operator and gives 3. In "+\n+" the first operator is complete without a look
    // at the next byte, so the line is still 1.
    const LineCase cases[] = {
        {"line feed ends a name", "a\nb", {2, 2}, 2},      {"line feeds before an operator", "\n\n(", {3}, 3},
        {"line feed ends a number", "12\n\n+", {2, 3}, 3}, {"line feed after an operator", "+\n+", {1, 2}, 2},
        {"carriage returns only", "a\rb\r", {1, 1}, 1},    {"CR LF", "a\r\nb\r\n", {1, 2}, 3},
        {"trailing separators", "x \n \n", {1}, 3},        {"only line feeds", "\n\n\n", {}, 4},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Scan scan = scanAll(c.source);
        EXPECT_EQ(scan.lines, c.lines);
        EXPECT_EQ(scan.finalLine, c.finalLine);
    }
}

TEST(Scanner, EndOfInputIsFinal) {
    const std::string source = "x ";
    Scanner* scanner = createScanner(source.data(), 2);
    Token* token = readToken(scanner);
    ASSERT_NE(token, nullptr);
    freeToken(token);
    EXPECT_EQ(readToken(scanner), nullptr);
    EXPECT_EQ(readToken(scanner), nullptr);
    EXPECT_EQ(scanner->position, 2);
    freeScanner(scanner);
}

TEST(Scanner, ResetStartsAgain) {
    const std::string source = "a\nb";
    Scanner* scanner = createScanner(source.data(), 3);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Token* first = readToken(scanner);
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->text, "a");
        EXPECT_EQ(scanner->line, 2);
        freeToken(first);
        // Resets with input still unread and the line already at 2, so both counters have
        // something to undo; the second pass then has to read the same token again.
        resetScanner(scanner);
        EXPECT_EQ(scanner->line, 1);
        EXPECT_EQ(scanner->position, 0);
    }
    freeScanner(scanner);
}

TEST(Token, CopyIsIndependent) {
    // Takes three bytes from offset 1; the x and y around them would expose a start or length that
    // is off by one.
    Token* token = createToken("xabcy", 1, 3);
    EXPECT_STREQ(token->text, "abc");
    EXPECT_EQ(token->length, 3);
    EXPECT_EQ(token->negative, 0);
    token->negative = 1;
    Token* copy = copyToken(token);
    EXPECT_NE(copy->text, token->text);
    // The original goes first, so the checks below read text that the copy must own itself.
    freeToken(token);
    EXPECT_STREQ(copy->text, "abc");
    EXPECT_EQ(copy->length, 3);
    EXPECT_EQ(copy->negative, 1);
    freeToken(copy);
}

TEST(ScannerDeathTest, NullArgumentsAreFatal) {
    // Each call runs in a child process, which must exit with code 1; the anchors allow no other
    // output on stderr around the message.
    EXPECT_EXIT(readToken(nullptr), testing::ExitedWithCode(1), "^null parameter to readToken\\(\\)\n$");
    EXPECT_EXIT(resetScanner(nullptr), testing::ExitedWithCode(1),
                "^null pointer parameter to resetScanner\n$");
    EXPECT_EXIT(freeScanner(nullptr), testing::ExitedWithCode(1),
                "^null pointer parameter to freeScanner\n$");
    EXPECT_EXIT(freeToken(nullptr), testing::ExitedWithCode(1), "^null pointer parameter to freeToken\n$");
}

}  // namespace
