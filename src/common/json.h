// JSON text for the documents the tools write for other programs to read.
#pragma once

#include <string>
#include <string_view>

// Appends text as a JSON string, quotes included. Bytes that are not UTF-8
// become U+FFFD, so the document is always valid.
void appendJsonString(std::string* out, std::string_view text);
