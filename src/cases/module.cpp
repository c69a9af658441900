/*
 * Answers a C caller in JSON: it reads a cases file, tells what a run of one case needs, or judges
 * an output. Each entry point parses its text into locals and passes the reply through answer,
 * which keeps it in the one static string. The next call overwrites that string, so a caller must
 * copy a reply it wants to keep.
 */
#include "cases/module.h"

#include <string>
#include <string_view>

#include "cases/casesjson.h"
#include "cases/compare.h"
#include "cases/report.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
// Keeps the linker from dropping functions that no C++ code calls.
#define TERN_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define TERN_EXPORT
#endif

namespace {

// The module runs one call at a time (the page's thread, or a worker's).
std::string reply;

// The text moves into reply first, since a pointer into the parameter would dangle after the
// return.
const char* answer(std::string text) {
    reply = std::move(text);
    return reply.c_str();
}

const char* refusal(const CasesError* error) {
    return answer("{\"error\": " + jsonString(error->message) + "}");
}

}  // namespace

TERN_EXPORT const char* tern_cases_read(const char* text, std::size_t length, const char* path) {
    CasesFile file;
    CasesError error;
    if (!parseCases(std::string_view(text, length), path, &file, &error))
        return answer(casesErrorJson(&error));
    return answer(casesJson(&file));
}

TERN_EXPORT const char* tern_cases_prepare(const char* json, std::size_t length) {
    Case item;
    CasesError error;
    if (!caseFromJson(std::string_view(json, length), &item, &error))
        return refusal(&error);
    if (caseHasProgram(&item)) {
        error.message = "the case brings its own program; here the cases check the program being edited";
        return refusal(&error);
    }
    return answer("{\"input\": " + jsonString(item.input) + ", \"steps\": " + std::to_string(item.settings.steps) +
                  "}");
}

TERN_EXPORT const char* tern_cases_compare(const char* json, std::size_t length, const char* output,
                                           std::size_t outputLength) {
    Case item;
    CasesError error;
    if (!caseFromJson(std::string_view(json, length), &item, &error))
        return refusal(&error);
    // A mismatch is a normal verdict with its diff; only an unreadable case gives an error.
    std::string diff;
    if (compareOutput(&item, std::string_view(output, outputLength), &diff))
        return answer("{\"verdict\": \"" + std::string(outcomeName(OUTCOME_PASS)) + "\"}");
    return answer("{\"verdict\": \"" + std::string(outcomeName(OUTCOME_FAIL)) + "\", \"diff\": " + jsonString(diff) +
                  "}");
}
