// Syntax colours for Tern. The keywords are keywords only where the parser
// takes them as such (the first token of a statement, "else" right after the
// block of an "if"), so the tokenizer follows the statement grammar with a
// small state machine instead of matching words.

import { StreamLanguage, StringStream } from "@codemirror/language";
import { OPERATOR_CHARS, BINARY_OPERATORS, KEYWORDS } from "./language.js";

// The operators and keywords are the compiler's own (see gen-language.mjs).
const BINARY_SIGNS = new Set(BINARY_OPERATORS.map((op) => op.sign));
// The keywords that begin a statement: all but "else".
const STATEMENT_KEYWORDS = KEYWORDS.filter((word) => word !== "else");

function isLetter(ch) {
  return (ch >= "a" && ch <= "z") || (ch >= "A" && ch <= "Z");
}

function isDigit(ch) {
  return ch >= "0" && ch <= "9";
}

// One token as the scanner cuts it: a run of letters and digits (a name, or
// a number when it begins with a digit) or one operator character.
function readToken(stream) {
  const ch = stream.peek();
  if (isLetter(ch) || isDigit(ch)) {
    stream.eatWhile((c) => isLetter(c) || isDigit(c));
    return stream.current();
  }
  stream.next();
  return ch;
}

function operandStyle(text) {
  if (isDigit(text[0])) return "number";
  if (isLetter(text[0])) return "variableName";
  return "operator";
}

// Phases: "stmt" (a statement begins), "ident" (an operand of read or an
// assignment target), "equals" (after the target), "operand" and
// "operator" (inside an expression), "block" (a block may open here),
// "else" (right after the block of an if), "end" (a "}" closed no block:
// the compiler ignores the rest).
function startState() {
  return { phase: "stmt", sign: 0, paren: 0, owner: "", blocks: [], afterIdent: "stmt" };
}

function copyState(state) {
  return { ...state, blocks: state.blocks.slice() };
}

function closeBlock(state, kind) {
  state.phase = kind === "if" ? "else" : "stmt";
}

function endExpression(state) {
  state.paren = 0;
  state.sign = 0;
  state.phase = state.owner === "if" || state.owner === "while" ? "block" : "stmt";
}

// The style of one token; phases that end without consuming the token
// (an expression that stops, an empty block) hand it on to the next phase.
function styleToken(text, state) {
  for (;;) {
    switch (state.phase) {
      case "end":
        return "comment";
      case "operator":
        if (BINARY_SIGNS.has(text)) {
          state.phase = "operand";
          return "operator";
        }
        if (text === ")" && state.paren > 0) {
          state.paren--;
          return "bracket";
        }
        endExpression(state);
        continue;
      case "operand":
      case "ident":
        if (text === "-" && state.sign === 0) {
          state.sign = 1;
          return "operator";
        }
        if (text === "+" && state.sign < 2) {
          state.sign = 2;
          return "operator";
        }
        if (state.phase === "operand" && text === "(" && state.sign === 0) {
          state.paren++;
          return "bracket";
        }
        state.sign = 0;
        state.phase = state.phase === "ident" ? state.afterIdent : "operator";
        return operandStyle(text);
      case "equals":
        state.phase = "operand";
        state.owner = "";
        return text === "=" ? "operator" : "invalid";
      case "block":
        if (text === "{") {
          state.blocks.push(state.owner);
          state.phase = "stmt";
          return "brace";
        }
        closeBlock(state, state.owner);
        continue;
      case "else":
        if (text === "else") {
          state.owner = "else";
          state.phase = "block";
          return "keyword";
        }
        state.phase = "stmt";
        continue;
      case "stmt":
        if (STATEMENT_KEYWORDS.includes(text)) {
          state.owner = text;
          if (text === "read") {
            state.phase = "ident";
            state.afterIdent = "stmt";
          } else {
            state.phase = "operand";
          }
          return "keyword";
        }
        if (text === "{") {
          state.blocks.push("");
          return "brace";
        }
        if (text === "}") {
          if (state.blocks.length === 0) {
            state.phase = "end";
            return "brace";
          }
          closeBlock(state, state.blocks.pop());
          return "brace";
        }
        // Anything else begins an assignment; its target is an operand.
        state.phase = "ident";
        state.afterIdent = "equals";
        continue;
    }
  }
}

function isSeparator(ch) {
  return !isLetter(ch) && !isDigit(ch) && !OPERATOR_CHARS.includes(ch);
}

const tern = {
  name: "tern",
  startState,
  copyState,
  token(stream, state) {
    if (isSeparator(stream.peek())) {
      // Every other byte only separates tokens.
      stream.eatWhile(isSeparator);
      return state.phase === "end" ? "comment" : null;
    }
    return styleToken(readToken(stream), state);
  },
};

export const ternLanguage = StreamLanguage.define(tern);

// For the tests of the mode: [text, style] for each token of a source, in
// order, from the same tokenizer the editor runs line by line.
export function styleTokens(source) {
  const state = startState();
  const styles = [];
  for (const line of source.split("\n")) {
    const stream = new StringStream(line, 4, 2);
    while (!stream.eol()) {
      stream.start = stream.pos;
      const style = tern.token(stream, state);
      if (!isSeparator(stream.current()[0])) styles.push([stream.current(), style]);
    }
  }
  return styles;
}
