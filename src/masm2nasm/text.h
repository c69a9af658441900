// Small matchers over ASCII text, shared by the parts of the translator.
// Nothing here depends on the current locale.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

bool isLetter(char c);
bool isDigit(char c);
bool isSpace(char c);

// A name: a letter, then letters, digits and "_".
bool isName(std::string_view text);
bool isDigits(std::string_view text);
bool isIn(std::string_view word, std::initializer_list<std::string_view> set);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
// The text without blanks at either end.
std::string_view strip(std::string_view text);
// How many blanks the text starts with.
std::size_t spaceRun(std::string_view text);
std::string lower(std::string_view text);
std::vector<std::string_view> split(std::string_view text, char separator);

// What a number's text says: digits (decimal), or hex digits that start with
// a digit and end in "h", with an optional "-" before either.
enum NumberKind { NOT_A_NUMBER, NUMBER, NUMBER_TOO_BIG };
// Sets *value when the text is a number whose magnitude fits in 16 bits.
NumberKind readNumber(std::string_view text, long* value);

// The text as a quoted literal for messages: quotes, backslashes and control
// bytes escaped, so an invisible difference (a tab, a trailing space) shows.
std::string quoted(std::string_view text);
// The parts joined into one string.
std::string cat(std::initializer_list<std::string_view> parts);
