// Exercise links: a cases file, its task and a starting program as the
// page's share link, "BASE#source=...&input=...&cases=...&task=...", each
// part base64url of its UTF-8 text and the cases a JSON list. A hidden case
// carries its input (the page must run it) but its expected output only as
// a salted SHA-256 of its compared form, so the page can check an output
// without showing, or letting anyone edit, what was expected.
#pragma once

#include <string>
#include <string_view>

#include "cases/casesfile.h"

// The SHA-256 of the bytes, as 64 lowercase hex digits.
std::string sha256Hex(std::string_view bytes);

// The hash a hidden case stores: SHA-256 of the salt followed by the
// compared form of the text (see comparedForm).
std::string hiddenHash(std::string_view salt, CompareMode mode, std::string_view text);

// The compared form of a case's expected output.
std::string expectedForm(const Case* item);

// base64url without padding, as the page's links hold their parts.
std::string base64Url(std::string_view bytes);

// The cases as the link's JSON list; hidden cases salted with salt followed
// by their index.
std::string linkCasesJson(const CasesFile* file, std::string_view salt);

// The whole link. base may be empty (the fragment alone).
std::string exerciseLink(const CasesFile* file, std::string_view start, std::string_view task,
                         std::string_view base, std::string_view salt);
