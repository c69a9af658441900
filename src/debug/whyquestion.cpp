/*
 * Sorts a question by its form alone, fixed prefixes before names, and passes what follows a colon
 * to the number parser.
 */
#include "debug/whyquestion.h"

#include <algorithm>
#include <cctype>
#include <charconv>

bool parseWhyNumber(std::string_view text, long long* number) {
    if (text.empty())
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *number);
    // "12x" stops short of the end, and "0" and "-3" parse but fall below 1; the last two still
    // overwrite *number.
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && *number >= 1;
}

bool isWhyQuestion(std::string_view question) {
    long long number = 0;
    if (question == "stop")
        return true;
    if (question.starts_with("line:"))
        return parseWhyNumber(question.substr(5), &number);
    if (question.starts_with("output:"))
        return parseWhyNumber(question.substr(7), &number);
    // "x1" passes, "1x" and "a_b" do not.
    return !question.empty() && std::isalpha(static_cast<unsigned char>(question[0])) &&
           std::all_of(question.begin(), question.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}
