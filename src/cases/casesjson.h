// Cases as JSON, for the page: a cases file's cases as one document, and one
// case read back from the object the page keeps (and its share links carry).
//
// A case's object: "name"; "input" and "expected" as text with LF line ends
// (the input's line ends are given to the program as CR LF, and
// compare=bytes expects CR LF line ends); each of its settings under its own
// name, as written in the file ("points": 2, "compare": "lines"), a setting
// of numbers as a number; "inputDos" and "expectedDos", the exact bytes, where
// the LF text alone does not give them; "program", a case's own program text.
#pragma once

#include <string>
#include <string_view>

#include "cases/casesfile.h"

// {"cases": [case, ...]}
std::string casesJson(const CasesFile* file);

// One case's object.
std::string caseJson(const Case* item);

// {"error": {"line": N, "message": "..."}}
std::string casesErrorJson(const CasesError* error);

// Reads a case's object. Keys other than the texts are settings, held to the
// rules of the file's "===" line; a setting the cases format does not know
// is an error, not left out. An "inputDos" or "expectedDos" that no longer
// goes with its LF text (the text was edited since) is not used.
bool caseFromJson(std::string_view json, Case* item, CasesError* error);
