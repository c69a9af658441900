// Written by gen-language.mjs from src/front/scanner.h and src/front/tree.h
// at each build; not kept in git.

// The bytes the scanner makes a token of their own.
export const OPERATOR_CHARS = "()*+-/;<=>{}";
// The binary operators: sign, node kind, level (0 the loosest).
export const BINARY_OPERATORS = [{"sign":"<","kind":"LESS","level":0},{"sign":">","kind":"GREATER","level":0},{"sign":"+","kind":"ADD","level":1},{"sign":"-","kind":"SUB","level":1},{"sign":"*","kind":"MUL","level":2},{"sign":"/","kind":"DIV","level":2}];
