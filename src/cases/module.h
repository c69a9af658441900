// The cases format and its comparisons for the page: the extern "C" surface
// of the WebAssembly module cases.mjs + cases.wasm (web/src/wasm/casesmodule.js).
// Everything crosses as UTF-8 JSON (see casesjson.h for a case's object);
// a reply stays valid until the next call.
#pragma once

#include <cstddef>

extern "C" {

// A cases file's text (path: where relative file= and nasm= paths start) ->
// {"cases": [...]} or {"error": {"line": N, "message": "..."}}.
const char* tern_cases_read(const char* text, std::size_t length, const char* path);

// What a run of the case needs: {"input": the bytes given to the program,
// "steps": its budget (the case's, or the cases format's default)}, or
// {"error": "..."} for a case that cannot be read or brings its own program.
const char* tern_cases_prepare(const char* json, std::size_t length);

// The verdict on output (the bytes the program wrote, CR LF line ends as DOS
// writes them): {"verdict": "PASS"} or {"verdict": "FAIL", "diff": "..."},
// as tern-test gives them, or {"error": "..."} for a case that cannot be read.
const char* tern_cases_compare(const char* json, std::size_t length, const char* output,
                               std::size_t outputLength);
}
