// Recursive-descent rules for statements and expressions.
//
// Statement lists and runs of operators are parsed in loops, so their length
// costs no stack; only parentheses and braces nest, and their depth is bounded.

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "front/parser.h"

static Node* parseStatementList(Parser* parser, bool* closed);
static void checkStrayBrace(Parser* parser);
static Node* parseStatement(Parser* parser);
static Node* parseBlock(Parser* parser);
static Node* parseExpression(Parser* parser);
static Node* parseSum(Parser* parser);
static Node* parseTerm(Parser* parser);
static Node* parseFactor(Parser* parser);

// Where an identifier stands: an operand of an expression, or the variable a
// read or an assignment stores into.
enum IdentifierRole { OPERAND_ROLE, TARGET_ROLE };
static Node* parseIdentifier(Parser* parser, IdentifierRole role);

// True when the warnings are looked for (-W); every warning check is behind it.
static bool wantsWarnings(const Parser* parser) {
    return parser->warnings;
}

static bool atText(const Parser* parser, std::string_view text) {
    return parser->current != nullptr && tokenIs(parser->current, text);
}

// The line where the lookahead token begins, saturated to a node's 32-bit line
// field. A line feed that ends a name or number has already been counted by
// the scanner, so such a token began one line earlier than its count.
static std::int32_t nodeLine(const Parser* parser) {
    const Scanner* scanner = parser->scanner;
    const std::int64_t line = scanner->line - (scanner->lineFeedCounted ? 1 : 0);
    return line < INT32_MAX ? static_cast<std::int32_t>(line) : INT32_MAX;
}

static void enterNesting(Parser* parser) {
    if (++parser->depth > parser->nestingLimit)
        fatalErrorAt(parser, currentPlace(parser), "nesting too deep");
}

static void leaveNesting(Parser* parser) {
    --parser->depth;
}

// program: statement-list
// The top level is read like any statement list, one statement per call; a
// "}" there ends the program. Each statement's tree is checked as soon as it
// is made, so the program never needs to be held whole.
Node* parseTopStatement(Parser* parser) {
    if (parser->current == nullptr || parser->programEnded)
        return nullptr;
    if (atText(parser, "}")) {
        checkStrayBrace(parser);
        advance(parser);
        parser->programEnded = true;
        return nullptr;
    }
    Node* statement = parseStatement(parser);
    if (wantsWarnings(parser))
        checkStatement(parser, statement);
    return statement;
}

void finishParse(Parser* parser) {
    finishDiagnostics(parser);
}

Node* parseProgram(Parser* parser) {
    Node head{};  // the list hangs off head.next
    Node* tail = &head;
    while (Node* statement = parseTopStatement(parser)) {
        tail->next = statement;
        tail = statement;
    }
    finishParse(parser);
    return head.next;
}

// With -W: a "}" outside every block ends the program, and the rest is ignored.
static void checkStrayBrace(Parser* parser) {
    if (parser->depth != 0 || !wantsWarnings(parser))
        return;
    const Place brace = currentPlace(parser);
    warnAt(parser, brace,
           "this '}' closes no block, so the program ends here and the rest of the file is ignored; "
           "remove it, or add the '{' it was meant to close");
    noteProgramEnd(parser, brace.first + brace.span);
}

// statement-list: { statement } ( "}" | end of input )
// closed tells whether a "}" ended the list.
static Node* parseStatementList(Parser* parser, bool* closed) {
    Node head{};  // the list hangs off head.next
    Node* tail = &head;
    *closed = false;
    while (parser->current != nullptr) {
        if (atText(parser, "}")) {
            checkStrayBrace(parser);
            advance(parser);
            *closed = true;
            break;
        }
        tail->next = parseStatement(parser);
        tail = tail->next;
    }
    return head.next;
}

// With -W: a block without "{" is empty, and the statement that follows is
// not part of it. At the end of the input there is nothing to mislead; a
// token that can begin no statement but an erroneous one ("if a == 3" makes
// "=" a target) has its own message.
static void checkBlockStart(Parser* parser, const char* owner) {
    if (!wantsWarnings(parser) || parser->current == nullptr || atText(parser, "{"))
        return;
    if (!isLetter(parser->current->text[0]))
        return;
    warnAt(parser, currentPlace(parser),
           "no '{' follows the condition, so the %s block is empty and this statement is not part of it; "
           "put the block in '{' and '}'",
           owner);
}

// With -W: "else" without "{" has an empty block; what follows is the next statement.
static void checkElseBlock(Parser* parser, Place elsePlace) {
    if (!wantsWarnings(parser) || parser->current == nullptr || atText(parser, "{"))
        return;
    warnAt(parser, elsePlace,
           "no '{' follows this 'else', so the else block is empty, and the statement after it is a "
           "separate statement that runs either way; for 'else if', write 'else { if ... }'");
}

// True when the token is the keyword in another case ("Read" for "read").
static bool isKeywordInOtherCase(const Token* token, std::string_view keyword) {
    if (token->length != static_cast<std::int64_t>(keyword.size()) || tokenIs(token, keyword))
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i)
        if ((token->text[i] | 0x20) != keyword[i])
            return false;
    return true;
}

// With -W: keywords are lowercase, so "Read" or "WHILE" at the start of a
// statement is the target of an assignment. Followed by "=" it is one; else
// the warning comes before the fatal "expecting '='".
static Place keywordInOtherCase(const Parser* parser) {
    if (!wantsWarnings(parser) || parser->current == nullptr)
        return Place{-1, 0};
    for (std::string_view word : keywords)
        if (isKeywordInOtherCase(parser->current, word))
            return currentPlace(parser);
    return Place{-1, 0};
}

static void checkKeywordCase(Parser* parser, Place place) {
    if (place.first < 0 || atText(parser, "="))
        return;
    const std::string_view text(parser->scanner->source + place.first, static_cast<std::size_t>(place.span));
    std::string keyword(text);
    for (char& c : keyword)
        c = static_cast<char>(c | 0x20);
    warnAt(parser, place,
           "'%.*s' is taken as a name, not as the keyword '%s': keywords are written in lowercase",
           static_cast<int>(text.size()), text.data(), keyword.c_str());
}

// while: "while" expression block
static Node* parseWhile(Parser* parser) {
    Node* condition = parseExpression(parser);
    Node* loop = createNode(nullptr, NODE_WHILE, nullptr, nullptr);
    loop->next = condition;
    checkBlockStart(parser, "while");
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
    checkBlockStart(parser, "if");
    branch->left = parseBlock(parser);
    const Place elsePlace =
        wantsWarnings(parser) && parser->current != nullptr ? currentPlace(parser) : Place{};
    if (match(parser, keyword("else"))) {
        checkElseBlock(parser, elsePlace);
        branch->right = parseBlock(parser);
    }
    return branch;
}

// statement: "read" operand | "write" expression | "while" ... | "if" ...
//          | block | operand "=" expression
// The keywords are keywords only here, as the first token of a statement.
static Node* parseStatement(Parser* parser) {
    const std::int32_t line = nodeLine(parser);
    Node* statement = createNode(nullptr, NODE_STATEMENT, nullptr, nullptr);
    statement->line = line;
    if (match(parser, keyword("read"))) {
        statement->right = createNode(nullptr, NODE_READ, parseIdentifier(parser, TARGET_ROLE), nullptr);
    } else if (match(parser, keyword("write"))) {
        statement->right = createNode(nullptr, NODE_WRITE, parseExpression(parser), nullptr);
    } else if (match(parser, keyword("while"))) {
        statement->right = parseWhile(parser);
    } else if (match(parser, keyword("if"))) {
        statement->right = parseIf(parser);
    } else if (atText(parser, "{")) {
        statement->right = parseBlock(parser);
    } else {
        const Place keyword = keywordInOtherCase(parser);
        const Place start = wantsWarnings(parser) ? currentPlace(parser) : Place{-1, 0};
        Node* target = parseIdentifier(parser, TARGET_ROLE);
        checkKeywordCase(parser, keyword);
        if (wantsWarnings(parser))
            checkStatementStart(parser, start);
        if (!match(parser, "="))
            fatalErrorAt(parser, currentPlace(parser), "expecting '='");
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
        const Place open{parser->scanner->position - 1, 1};
        enterNesting(parser);  // before the "{" is consumed, so a message names its line
        advance(parser);
        bool closed = false;
        block->right = parseStatementList(parser, &closed);
        leaveNesting(parser);
        if (!closed)
            warnAt(parser, open,
                   "this '{' is still open at the end of the source, so its block runs to the end of the "
                   "file; add the '}' that closes it");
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
    for (std::size_t i = operators.first; i < operators.first + operators.count; ++i) {
        if (tokenIs(parser->current, binaryOperators[i].sign)) {
            const std::int32_t line = nodeLine(parser);  // of the sign, before it is consumed
            advance(parser);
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
    const std::int32_t line = nodeLine(parser);
    if (wantsWarnings(parser))
        noteOperand(parser, currentPlace(parser));
    if (!fitsInWord(parser->current))
        reportErrorAt(parser, currentPlace(parser), "number too large");
    Node* literal = createNode(nullptr, NODE_LITERAL, nullptr, takeToken(parser));
    literal->line = line;
    return literal;
}

// factor: "(" expression [ ")" ] | literal | identifier
// A missing ")" is accepted silently.
static Node* parseFactor(Parser* parser) {
    if (parser->current == nullptr)
        return parseIdentifier(parser, OPERAND_ROLE);
    if (atText(parser, "(")) {
        const Place open{parser->scanner->position - 1, 1};
        enterNesting(parser);
        advance(parser);
        Node* inner = parseExpression(parser);
        leaveNesting(parser);
        if (wantsWarnings(parser) && !atText(parser, ")"))
            warnAt(parser, open, "this '(' has no ')', so the expression ends without it; add the ')'");
        match(parser, ")");
        return inner;
    }
    if (isDigit(parser->current->text[0]))
        return parseLiteral(parser);
    return parseIdentifier(parser, OPERAND_ROLE);
}

// An operand that is not a name cannot be a variable of the program: it is
// reported once the parse has ended, with the scanner's line when it was met.
[[gnu::cold, gnu::noinline]] static void reportNotAName(Parser* parser) {
    const Token* token = parser->current;
    reportAfterParse(parser, currentPlace(parser), parser->scanner->line,
                     "not a name: " + shownText(token->text, token->length));
}

// With -W: the place of each operand, for the checks after the parse, and
// the sign before a target, which changes nothing. The signs come just
// before the name, with nothing but separators between them.
[[gnu::cold, gnu::noinline]] static void noteIdentifier(Parser* parser, IdentifierRole role, int signs) {
    const Place name = currentPlace(parser);
    noteOperand(parser, name, role == TARGET_ROLE && isLetter(parser->current->text[0]));
    const char* source = parser->scanner->source;
    if (signs != 0 && atText(parser, "(")) {
        std::int64_t minus = name.first - 1;
        while (minus >= 0 && source[minus] != '-' && source[minus] != '+')
            --minus;
        if (minus >= 0 && source[minus] == '-')
            helpAt(parser, Place{minus, 1}, "a sign stands only before a name or a number: for -(...) write 0 - (...)");
    }
    if (role == OPERAND_ROLE || signs == 0 || !isLetter(parser->current->text[0]))
        return;
    std::int64_t sign = name.first;
    for (int i = 0; i < signs; ++i) {
        --sign;
        while (source[sign] != '-' && source[sign] != '+')
            --sign;
    }
    const std::string shown = shownText(parser->current->text, parser->current->length);
    warnAt(parser, Place{sign, 1},
           "this '%c' is ignored: a sign before the variable of a read or an assignment changes nothing, "
           "and '%s' itself is stored into",
           source[sign], shown.c_str());
}

// identifier: [ "-" ] [ "+" ] token
// Whatever token stands there becomes the operand. A "-" marks the token after
// it as negative; a sign before a number makes the operand a literal.
// A target that is not a name is reported once the parse has ended.
static Node* parseIdentifier(Parser* parser, IdentifierRole role) {
    int signs = 0;
    const std::int64_t signStart = parser->current != nullptr ? parser->current->offset : 0;
    if (atText(parser, "-")) {
        advance(parser);
        ++signs;
        if (parser->current != nullptr)
            parser->current->negative = 1;
    }
    if (atText(parser, "+")) {
        advance(parser);
        ++signs;
    }
    if (signs != 0 && parser->current != nullptr)
        parser->current->lead = static_cast<int>(std::min<std::int64_t>(parser->current->offset - signStart, INT_MAX));
    if (parser->current == nullptr) {
        reportErrorAt(parser, endPlace(parser), "missing identifier");
        return nullptr;
    }
    if (signs != 0 && isDigit(parser->current->text[0])) {
        if (role == TARGET_ROLE)
            reportNotAName(parser);
        return parseLiteral(parser);
    }
    const std::int32_t line = nodeLine(parser);
    if (!isLetter(parser->current->text[0]))
        reportNotAName(parser);
    if (wantsWarnings(parser))
        noteIdentifier(parser, role, signs);
    Node* operand = createNode(nullptr, NODE_IDENT, nullptr, takeToken(parser));
    operand->line = line;
    return operand;
}
