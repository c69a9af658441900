// Recursive-descent rules for statements and expressions.
//
// Statement lists and runs of operators are parsed in loops, so their length
// costs no stack; only parentheses and braces nest, and their depth is bounded.

#include <array>
#include <cstdint>
#include <string_view>

#include "common/messages.h"
#include "front/parser.h"

static Node* parseStatementList(Parser* parser);
static Node* parseStatement(Parser* parser);
static Node* parseBlock(Parser* parser);
static Node* parseExpression(Parser* parser);
static Node* parseSum(Parser* parser);
static Node* parseTerm(Parser* parser);
static Node* parseFactor(Parser* parser);
static Node* parseIdentifier(Parser* parser);

static bool atText(const Parser* parser, std::string_view text) {
    return parser->current != nullptr && tokenIs(parser->current, text);
}

// The line where the lookahead token begins, saturated to a node's 32-bit line
// field. A line feed that ends a name or number has already been counted by
// the scanner, so such a token began one line earlier than its count.
static std::int32_t nodeLine(const Parser* parser) {
    const Scanner* scanner = parser->scanner;
    const Token* token = parser->current;
    std::int64_t line = scanner->line;
    if (token != nullptr && (isLetter(token->text[0]) || isDigit(token->text[0])) &&
        scanner->position < scanner->length && scanner->source[scanner->position] == '\n')
        --line;
    return line < INT32_MAX ? static_cast<std::int32_t>(line) : INT32_MAX;
}

static void enterNesting(Parser* parser) {
    if (++parser->depth > parser->nestingLimit)
        fatalError("error(%lld): nesting too deep", static_cast<long long>(parser->scanner->line));
}

static void leaveNesting(Parser* parser) {
    --parser->depth;
}

// program: statement-list
Node* parseProgram(Parser* parser) {
    return parseStatementList(parser);
}

// statement-list: { statement } ( "}" | end of input )
static Node* parseStatementList(Parser* parser) {
    Node head{};  // the list hangs off head.next
    Node* tail = &head;
    while (parser->current != nullptr && !match(parser, "}")) {
        tail->next = parseStatement(parser);
        tail = tail->next;
    }
    return head.next;
}

// while: "while" expression block
static Node* parseWhile(Parser* parser) {
    Node* condition = parseExpression(parser);
    Node* loop = createNode(nullptr, NODE_WHILE, nullptr, nullptr);
    loop->next = condition;
    loop->left = parseBlock(parser);
    return loop;
}

// if: "if" expression block [ "else" block ]
// At the end of the input every match succeeds, so an "if" that ends the source
// gets an empty "else" block.
static Node* parseIf(Parser* parser) {
    Node* condition = parseExpression(parser);
    Node* branch = createNode(nullptr, NODE_IF, nullptr, nullptr);
    branch->next = condition;
    branch->left = parseBlock(parser);
    if (match(parser, "else"))
        branch->right = parseBlock(parser);
    return branch;
}

// statement: "read" operand | "write" expression | "while" ... | "if" ...
//          | block | operand "=" expression
// The keywords are keywords only here, as the first token of a statement.
static Node* parseStatement(Parser* parser) {
    const std::int32_t line = nodeLine(parser);
    Node* statement = createNode(nullptr, NODE_STATEMENT, nullptr, nullptr);
    statement->line = line;
    if (match(parser, "read")) {
        statement->right = createNode(nullptr, NODE_READ, parseIdentifier(parser), nullptr);
    } else if (match(parser, "write")) {
        statement->right = createNode(nullptr, NODE_WRITE, parseExpression(parser), nullptr);
    } else if (match(parser, "while")) {
        statement->right = parseWhile(parser);
    } else if (match(parser, "if")) {
        statement->right = parseIf(parser);
    } else if (atText(parser, "{")) {
        statement->right = parseBlock(parser);
    } else {
        Node* target = parseIdentifier(parser);
        if (!match(parser, "="))
            fatalError("error(%lld): expecting '='", static_cast<long long>(parser->scanner->line));
        statement->right = createNode(target, NODE_ASSIGN, parseExpression(parser), nullptr);
    }
    statement->right->line = line;  // the statement's own lines belong to its first line
    return statement;
}

// block: "{" statement-list | nothing
// Without a "{" the block is empty and nothing is consumed.
static Node* parseBlock(Parser* parser) {
    Node* block = createNode(nullptr, NODE_BLOCK, nullptr, nullptr);
    // At the end of the input the "{" counts as found, and the list is empty.
    if (atText(parser, "{")) {
        enterNesting(parser);  // before the "{" is consumed, so a message names its line
        advance(parser);
        block->right = parseStatementList(parser);
        leaveNesting(parser);
    }
    return block;
}

// The operators of each level, from the operator table: where a level's
// entries begin in it and how many there are.
struct OperatorLevel {
    std::size_t first;
    std::size_t count;
};

constexpr auto operatorLevels = [] {
    std::array<OperatorLevel, OPERATOR_LEVELS> levels{};
    for (std::size_t i = 0; i < std::size(binaryOperators); ++i) {
        OperatorLevel& level = levels[static_cast<std::size_t>(binaryOperators[i].level)];
        if (level.count == 0)
            level.first = i;
        ++level.count;
    }
    return levels;
}();

// Each level's entries stand together in the table, loosest level first.
static_assert([] {
    for (std::size_t i = 1; i < std::size(binaryOperators); ++i)
        if (binaryOperators[i].level != binaryOperators[i - 1].level &&
            binaryOperators[i].level != binaryOperators[i - 1].level + 1)
            return false;
    return binaryOperators[0].level == 0 &&
           binaryOperators[std::size(binaryOperators) - 1].level == OPERATOR_LEVELS - 1;
}());

// A sign the scanner cannot cut out of the source would never match.
static_assert(
    [] {
        for (const BinaryOperator& op : binaryOperators)
            for (char c : op.sign)
                if (OPERATOR_CHARACTERS.find(c) == std::string_view::npos)
                    return false;
        return true;
    }(),
    "every sign of the operator table is made of the scanner's OPERATOR_CHARACTERS");

// The rule for the operands of a level: the next tighter level, and below the
// tightest the factor.
static Node* parseOperand(Parser* parser, int level) {
    switch (level) {
    case 0:
        return parseSum(parser);
    case 1:
        return parseTerm(parser);
    default:
        return parseFactor(parser);
    }
}

// Consumes one operator of the level and makes its node, or returns none. The
// level is a constant of each call, so the loop over its signs is unrolled.
template <int LEVEL>
static Node* matchOperator(Parser* parser) {
    if (parser->current == nullptr)
        return nullptr;
    constexpr OperatorLevel operators = operatorLevels[LEVEL];
    const std::int32_t line = nodeLine(parser);
    for (std::size_t i = operators.first; i < operators.first + operators.count; ++i) {
        if (match(parser, binaryOperators[i].sign)) {
            Node* node = createNode(nullptr, binaryOperators[i].kind, nullptr, nullptr);
            node->line = line;  // the operator's own lines belong to the line of its sign
            return node;
        }
    }
    return nullptr;
}

// tail: { operator operand }, grouped to the right: 'a - b - c' is a - (b - c).
// Each new operator takes the operand before it as its left and hangs below the
// previous operator as its right. The first node's left is set by the caller.
template <int LEVEL>
static Node* parseTail(Parser* parser) {
    Node* first = matchOperator<LEVEL>(parser);
    if (first == nullptr)
        return nullptr;
    first->right = parseOperand(parser, LEVEL);
    Node* last = first;
    while (Node* node = matchOperator<LEVEL>(parser)) {
        node->right = parseOperand(parser, LEVEL);
        node->left = last->right;
        last->right = node;
        last = node;
    }
    return first;
}

static Node* withLeft(Node* tail, Node* operand) {
    if (tail == nullptr)
        return operand;
    tail->left = operand;
    return tail;
}

// relation-tail: { ( "<" | ">" ) sum }, the operators of level 0
static Node* parseRelationTail(Parser* parser) {
    return parseTail<0>(parser);
}

// sum-tail: { ( "+" | "-" ) term }, level 1
static Node* parseSumTail(Parser* parser) {
    return parseTail<1>(parser);
}

// term-tail: { ( "*" | "/" ) factor }, level 2
static Node* parseTermTail(Parser* parser) {
    return parseTail<2>(parser);
}

// expression: sum relation-tail
static Node* parseExpression(Parser* parser) {
    Node* operand = parseSum(parser);
    return withLeft(parseRelationTail(parser), operand);
}

// sum: term sum-tail
static Node* parseSum(Parser* parser) {
    Node* operand = parseTerm(parser);
    return withLeft(parseSumTail(parser), operand);
}

// term: factor term-tail
static Node* parseTerm(Parser* parser) {
    Node* operand = parseFactor(parser);
    return withLeft(parseTermTail(parser), operand);
}

// True when the digits name a number the assembler takes as a word: 65535 at
// most. Leading zeros do not count; the rest is judged by its length and, at
// five digits, by its text, so a literal of any length costs one pass.
static bool fitsInWord(const Token* token) {
    std::string_view digits(token->text, static_cast<std::size_t>(token->length));
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos)
        return true;
    digits.remove_prefix(first);
    return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

// literal: a token that begins with a digit
// A number too large for a word is reported with the line the scanner has
// reached, and the run goes on.
static Node* parseLiteral(Parser* parser) {
    Node* literal = createNode(nullptr, NODE_LITERAL, nullptr, parser->current);
    literal->line = nodeLine(parser);
    if (!fitsInWord(parser->current))
        reportError("%lld: number too large", static_cast<long long>(parser->scanner->line));
    advance(parser);
    return literal;
}

// factor: "(" expression [ ")" ] | literal | identifier
// A missing ")" is accepted silently.
static Node* parseFactor(Parser* parser) {
    if (parser->current == nullptr)
        return parseIdentifier(parser);
    if (atText(parser, "(")) {
        enterNesting(parser);
        advance(parser);
        Node* inner = parseExpression(parser);
        leaveNesting(parser);
        match(parser, ")");
        return inner;
    }
    if (isDigit(parser->current->text[0]))
        return parseLiteral(parser);
    return parseIdentifier(parser);
}

// identifier: [ "-" ] [ "+" ] token
// Whatever token stands there becomes the operand. A "-" marks the token after
// it as negative; a sign before a number makes the operand a literal.
static Node* parseIdentifier(Parser* parser) {
    bool sawSign = false;
    if (atText(parser, "-")) {
        advance(parser);
        sawSign = true;
        if (parser->current != nullptr)
            parser->current->negative = 1;
    }
    if (atText(parser, "+")) {
        advance(parser);
        sawSign = true;
    }
    if (parser->current == nullptr) {
        reportError("%lld: missing identifier", static_cast<long long>(parser->scanner->line));
        return nullptr;
    }
    if (sawSign && isDigit(parser->current->text[0]))
        return parseLiteral(parser);
    Node* operand = createNode(nullptr, NODE_IDENT, nullptr, parser->current);
    operand->line = nodeLine(parser);
    advance(parser);
    return operand;
}
