/*
 * Builds the whole JSON text in one string from the tables the compiler itself uses, then writes
 * it with one call.
 */
#include "driver/language.h"

#include <string>

#include "common/json.h"
#include "front/parser.h"
#include "front/scanner.h"
#include "front/tree.h"

void writeLanguage(std::FILE* out) {
    std::string text = "{\n  \"operatorCharacters\": ";
    appendJsonString(&text, OPERATOR_CHARACTERS);
    text += ",\n  \"operators\": [";
    // Written before each entry and changed after the first, so no comma follows the last, which
    // JSON forbids.
    const char* separator = "\n";
    for (const BinaryOperator& op : binaryOperators) {
        text += separator;
        text += "    {\"sign\": ";
        appendJsonString(&text, op.sign);
        text += ", \"kind\": ";
        // The kind is the index here, so nodeKindNames must keep the order of the kinds.
        appendJsonString(&text, nodeKindNames[op.kind]);
        text += ", \"level\": " + std::to_string(op.level) + "}";
        separator = ",\n";
    }
    text += "\n  ],\n  \"keywords\": [";
    // Keywords share one line, so the first needs nothing before it.
    separator = "";
    for (std::string_view word : keywords) {
        text += separator;
        appendJsonString(&text, word);
        separator = ", ";
    }
    text += "]\n}\n";
    std::fputs(text.c_str(), out);
}
