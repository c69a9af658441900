#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "front/parser.h"

namespace {

// A parser over a private copy of the source, released with it.
struct TestParser {
    std::string source;
    Scanner* scanner;
    Parser* parser;

    explicit TestParser(std::string text) : source(std::move(text)) {
        scanner = createScanner(source.data(), static_cast<std::int64_t>(source.size()));
        parser = createParser(scanner);
    }
    ~TestParser() {
        freeParser(parser);
        freeScanner(scanner);
    }
};

using Tree = std::unique_ptr<Node, decltype(&freeTree)>;

std::string describe(const Node* node);

std::string describeList(const Node* statement) {
    std::string text;
    for (; statement != nullptr; statement = statement->next) {
        if (!text.empty())
            text += ' ';
        text += describe(statement);
    }
    return text;
}

// An operator by its sign in the operator table.
std::string kindName(int kind) {
    const BinaryOperator* op = binaryOperatorOf(kind);
    return op != nullptr ? std::string(op->sign) : "?";
}

// A compact picture of a tree: operators as (op left right), statements by
// keyword, an identifier by its text (a leading "-" for the negative mark,
// "#" for a literal), none as "_".
std::string describe(const Node* node) {
    if (node == nullptr)
        return "_";
    switch (node->kind) {
    case NODE_IDENT:
        return std::string(node->token->negative ? "-" : "") + node->token->text;
    case NODE_LITERAL:
        return std::string(node->token->negative ? "-#" : "#") + node->token->text;
    case NODE_STATEMENT:
        EXPECT_NE(node->right, nullptr);
        return describe(node->right);
    case NODE_READ:
        return "(read " + describe(node->right) + ")";
    case NODE_WRITE:
        return "(write " + describe(node->right) + ")";
    case NODE_ASSIGN:
        return "(= " + describe(node->left) + " " + describe(node->right) + ")";
    case NODE_BLOCK:
        return "{" + describeList(node->right) + "}";
    case NODE_IF:
        return "(if " + describe(node->next) + " " + describe(node->left) +
               (node->right != nullptr ? " else " + describe(node->right) : std::string()) + ")";
    case NODE_WHILE:
        return "(while " + describe(node->next) + " " + describe(node->left) + ")";
    default:
        return "(" + kindName(node->kind) + " " + describe(node->left) + " " + describe(node->right) + ")";
    }
}

std::string parseToText(const std::string& source) {
    TestParser test(source);
    Tree tree(parseProgram(test.parser), freeTree);
    return describeList(tree.get());
}

struct ShapeCase {
    const char* source;
    const char* shape;
};

TEST(Grammar, ExpressionShapes) {
    const ShapeCase cases[] = {
        {"write 1 - 2 - 3", "(write (- #1 (- #2 #3)))"},
        {"write a / b / c", "(write (/ a (/ b c)))"},
        {"write a - b + c", "(write (- a (+ b c)))"},
        {"write a < b > c", "(write (< a (> b c)))"},
        {"write a < b < c", "(write (< a (< b c)))"},
        {"write a + b * c", "(write (+ a (* b c)))"},
        {"write a * b + c", "(write (+ (* a b) c))"},
        {"write a < b + c", "(write (< a (+ b c)))"},
        {"write 2 * (3 + 4)", "(write (* #2 (+ #3 #4)))"},
        {"write (a - b) - c", "(write (- (- a b) c))"},
        {"write a + b * c * d - e", "(write (+ a (- (* b (* c d)) e)))"},
        {"write (a + b", "(write (+ a b))"},
        {"write -y", "(write -y)"},
        {"write +y", "(write y)"},
        {"write -+y", "(write y)"},
        {"write -5", "(write -#5)"},
        {"write +5", "(write #5)"},
        {"write 3 - -x", "(write (- #3 -x))"},
        {"write --y", "(write --) (= y _)"},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(parseToText(c.source), c.shape);
    }
}

// Every pair of operators of the table, whatever the number on each level:
// within a level they group to the right, across levels the tighter binds first.
TEST(Grammar, EveryOperatorOfTheTableAtItsLevel) {
    for (const BinaryOperator& first : binaryOperators) {
        for (const BinaryOperator& second : binaryOperators) {
            const std::string one(first.sign), two(second.sign);
            const std::string source = "write a " + one + " b " + two + " c";
            SCOPED_TRACE(source);
            if (first.level <= second.level)
                EXPECT_EQ(parseToText(source), "(write (" + one + " a (" + two + " b c)))");
            else
                EXPECT_EQ(parseToText(source), "(write (" + two + " (" + one + " a b) c))");
        }
    }
}

TEST(Grammar, StatementShapes) {
    const ShapeCase cases[] = {
        {"", ""},
        {"read a write a", "(read a) (write a)"},
        {"x = 1 } y = 2", "(= x #1)"},
        {"} x = 1", ""},
        {"- x = 3", "(= -x #3)"},
        {"+ x = 3", "(= x #3)"},
        {"{ x = 1 } y = 2", "{(= x #1)} (= y #2)"},
        {"if a { } else if b { }", "(if a {} else {}) (if b {} else {})"},
        {"if x y = 1", "(if x {}) (= y #1)"},
        {"if a { x = 1 }", "(if a {(= x #1)} else {})"},
        {"if a { x = 1 } y = 2", "(if a {(= x #1)}) (= y #2)"},
        {"if a { x = 1 } else { x = 2 } write x", "(if a {(= x #1)} else {(= x #2)}) (write x)"},
        {"while a < 3 { }", "(while (< a #3) {})"},
        {"while a { while b { write c } }", "(while a {(while b {(write c)})})"},
        {"while a { } else = 1 write else", "(while a {}) (= else #1) (write else)"},
        {"while = 3", "(while = {}) (= 3 _)"},
        {"read while x = while + 1", "(read while) (= x (+ while #1))"},
        {"else = 1", "(= else #1)"},
        {"5 = x", "(= 5 x)"},
        {"{ x = 1", "{(= x #1)}"},
        {"read -5", "(read -#5)"},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(parseToText(c.source), c.shape);
    }
}

// A source, the tree it parses to and the reports it draws on standard error.
struct ReportedCase {
    const char* source;
    const char* shape;
    const char* messages;
};

template <std::size_t N>
void expectShapesAndReports(const ReportedCase (&cases)[N]) {
    for (const ReportedCase& c : cases) {
        SCOPED_TRACE(c.source);
        testing::internal::CaptureStderr();
        const std::string shape = parseToText(c.source);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(shape, c.shape);
    }
}

// At the end of the input an operand is missing: it is reported with the
// scanner's line, the link stays none and parsing goes on.
TEST(Grammar, MissingOperandAtEndOfInput) {
    const ReportedCase cases[] = {
        {"x = 1 y", "(= x #1) (= y _)", "1: missing identifier\n"},
        {"write a +\n\n", "(write (+ a _))", "3: missing identifier\n"},
        {"read", "(read _)", "1: missing identifier\n"},
        {"x = 1 -", "(= x (- #1 _))", "1: missing identifier\n"},
        {"read a -", "(read a) (= _ _)", "1: missing identifier\n1: missing identifier\n"},
        {"read a\n+", "(read a) (= _ _)", "2: missing identifier\n2: missing identifier\n"},
        {"write", "(write _)", "1: missing identifier\n"},
        {"if", "(if _ {} else {})", "1: missing identifier\n"},
        {"write (", "(write _)", "1: missing identifier\n"},
    };
    expectShapesAndReports(cases);
}

// A literal above 65535 is reported with the scanner's line when its node is
// made; the tree is built as usual. Only digits in an operand position, with or
// without a sign, are literals: a bare number read into or assigned to is not.
TEST(Grammar, LiteralsAboveAWordAreReported) {
    const ReportedCase cases[] = {
        {"x = 0", "(= x #0)", ""},
        {"x = 65535", "(= x #65535)", ""},
        {"x = 59999", "(= x #59999)", ""},
        {"x = 65536", "(= x #65536)", "1: number too large\n"},
        {"x = 65540", "(= x #65540)", "1: number too large\n"},
        {"x = 99999", "(= x #99999)", "1: number too large\n"},
        {"x = 100000", "(= x #100000)", "1: number too large\n"},
        {"x = 18446744073709551617", "(= x #18446744073709551617)", "1: number too large\n"},
        {"x = 000065535", "(= x #000065535)", ""},
        {"x = 00070000", "(= x #00070000)", "1: number too large\n"},
        {"x = 0000000000", "(= x #0000000000)", ""},
        {"x = -65535", "(= x -#65535)", ""},
        {"x = -65536", "(= x -#65536)", "1: number too large\n"},
        {"x = +70000", "(= x #70000)", "1: number too large\n"},
        {"x = -+70000", "(= x #70000)", "1: number too large\n"},
        {"write 3 - -70000", "(write (- #3 -#70000))", "1: number too large\n"},
        {"write (70000)", "(write #70000)", "1: number too large\n"},
        {"write 70000 * 2 + 80000", "(write (+ (* #70000 #2) #80000))",
         "1: number too large\n1: number too large\n"},
        // The line is the scanner's: a line feed right after the digits is already counted.
        {"x = 70000\ny = 1", "(= x #70000) (= y #1)", "2: number too large\n"},
        {"x = 70000 \ny = 1", "(= x #70000) (= y #1)", "1: number too large\n"},
        {"x =\n\n70000", "(= x #70000)", "3: number too large\n"},
        {"x = 70000\r\n", "(= x #70000)", "1: number too large\n"},
        // Both messages of one run, in the order met.
        {"x = 70000 +", "(= x (+ #70000 _))", "1: number too large\n1: missing identifier\n"},
        // Not literals: the operand of read and the target of an assignment,
        // which are reported as no names instead.
        {"read 70000", "(read 70000)", "1: not a name: 70000\n"},
        {"70000 = 1", "(= 70000 #1)", "1: not a name: 70000\n"},
        {"read -70000", "(read -#70000)", "1: number too large\n1: not a name: 70000\n"},
    };
    expectShapesAndReports(cases);
}

// An operand whose token is no name, and a target that a sign made a
// literal, keep their place in the tree and are reported once the parse has
// ended, after its own reports, with the scanner's line when the node was made.
TEST(Grammar, OperandsThatAreNoNamesAreReportedAfterTheParse) {
    const ReportedCase cases[] = {
        {"read a if a == 3 { write 1 }", "(read a) (if a {}) (= = #3) {(write #1)}", "1: not a name: =\n"},
        {"while = 3", "(while = {}) (= 3 _)", "1: missing identifier\n1: not a name: =\n1: not a name: 3\n"},
        {"write ;", "(write ;)", "1: not a name: ;\n"},
        {"5 = x", "(= 5 x)", "1: not a name: 5\n"},
        {"+5 = x", "(= #5 x)", "1: not a name: 5\n"},
        {"-5 = x", "(= -#5 x)", "1: not a name: 5\n"},
        {"read -7", "(read -#7)", "1: not a name: 7\n"},
        {"write x * )", "(write (* x )))", "1: not a name: )\n"},
        {"write --y", "(write --) (= y _)", "1: missing identifier\n1: not a name: -\n"},
        // The line is the scanner's: a line feed that ends the digits is counted.
        {"read 70000\nwrite 1", "(read 70000) (write #1)", "2: not a name: 70000\n"},
        {"read 70000 \nwrite 1", "(read 70000) (write #1)", "1: not a name: 70000\n"},
        {"\n\nx = (\n}", "(= x })", "4: not a name: }\n"},
        // In source order, after the parse's own reports.
        {"read 1 read 2 x = 70000 +", "(read 1) (read 2) (= x (+ #70000 _))",
         "1: number too large\n1: missing identifier\n1: not a name: 1\n1: not a name: 2\n"},
        // Long texts are cut to their first 32 bytes.
        {"read 123456789012345678901234567890123", "(read 123456789012345678901234567890123)",
         "1: not a name: 12345678901234567890123456789012...\n"},
        {"read 12345678901234567890123456789012", "(read 12345678901234567890123456789012)",
         "1: not a name: 12345678901234567890123456789012\n"},
        // Keywords and signed names are names.
        {"read while write -x + -+y", "(read while) (write (+ -x y))", ""},
    };
    expectShapesAndReports(cases);
}

// A fatal error ends the run with its message alone: what is reported after
// the parse never comes.
TEST(GrammarDeathTest, FatalErrorComesWithoutTheReportsAfterTheParse) {
    EXPECT_EXIT(parseToText("read 5 x = 1; y = 2"), testing::ExitedWithCode(1), "^error\\(1\\): expecting '='\n$");
    EXPECT_EXIT(parseToText("x = 70000 read 5 y 3"), testing::ExitedWithCode(1),
                "^1: number too large\nerror\\(1\\): expecting '='\n$");
}

// Ten million digits are judged in one pass, with no number built from them.
TEST(Grammar, HugeLiteralsAreJudgedByTheirDigits) {
    const std::size_t size = 10000000;
    const struct {
        std::string digits;
        const char* messages;
    } cases[] = {
        {std::string(size - 5, '0') + "65535", ""},
        {std::string(size - 5, '0') + "65536", "1: number too large\n"},
        {"1" + std::string(size - 1, '0'), "1: number too large\n"},
        {std::string(size, '9'), "1: number too large\n"},
        {std::string(size, '0'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits.substr(c.digits.size() - 8));
        testing::internal::CaptureStderr();
        const std::string shape = parseToText("x = " + c.digits);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(shape, "(= x #" + c.digits + ")");
    }
}

TEST(Grammar, NegativeMarkOfDoubleMinus) {
    TestParser test("write --y");
    Tree tree(parseProgram(test.parser), freeTree);
    const Node* operand = tree->right->right;
    ASSERT_EQ(operand->kind, NODE_IDENT);
    EXPECT_STREQ(operand->token->text, "-");
    EXPECT_EQ(operand->token->negative, 1);
}

TEST(GrammarDeathTest, MissingEqualsIsFatal) {
    EXPECT_EXIT(parseToText("x = 1; y = 2"), testing::ExitedWithCode(1), "^error\\(1\\): expecting '='\n$");
    EXPECT_EXIT(parseToText("x\n\n1"), testing::ExitedWithCode(1), "^error\\(3\\): expecting '='\n$");
    EXPECT_EXIT(parseToText("a b"), testing::ExitedWithCode(1), "^error\\(1\\): expecting '='\n$");
}

TEST(Parser, MatchComparesWholeTokens) {
    const struct {
        const char* source;
        const char* text;
        int result;
    } cases[] = {
        {"whilex", "while", 0},
        {"If", "if", 0},
        {"if", "if", 1},
        {"", "}", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TestParser test(c.source);
        EXPECT_EQ(match(test.parser, c.text), c.result);
        if (c.result == 0) {
            ASSERT_NE(test.parser->current, nullptr);
            EXPECT_STREQ(test.parser->current->text, c.source);
        } else {
            EXPECT_EQ(test.parser->current, nullptr);
        }
    }
}

TEST(Parser, MatchConsumesAndReadsTheNextToken) {
    TestParser test("a b");
    EXPECT_EQ(match(test.parser, "a"), 1);
    ASSERT_NE(test.parser->current, nullptr);
    EXPECT_STREQ(test.parser->current->text, "b");
    EXPECT_EQ(advance(test.parser), 1);
    EXPECT_EQ(test.parser->current, nullptr);
}

TEST(ParserDeathTest, NullArgumentsAreFatal) {
    EXPECT_EXIT(match(nullptr, "x"), testing::ExitedWithCode(1), "^null pointer parameter to match\\(\\)\n$");
    EXPECT_EXIT(freeParser(nullptr), testing::ExitedWithCode(1),
                "^null pointer parameter to freeParser\\(\\)\n$");
}

TEST(Tree, NodeTakesTheTokenAndFreesItWithTheTree) {
    const std::int64_t tokensBefore = liveTokenCount();
    const std::int64_t nodesBefore = liveNodeCount();
    Token* token = createToken("abc", 0, 2);
    Node* node = createNode(nullptr, NODE_IDENT, nullptr, token);
    EXPECT_EQ(node->token, token);
    EXPECT_STREQ(node->token->text, "abc");
    EXPECT_EQ(node->next, nullptr);
    freeTree(node);
    freeTree(nullptr);
    EXPECT_EQ(liveTokenCount(), tokensBefore);
    EXPECT_EQ(liveNodeCount(), nodesBefore);
}

}  // namespace
