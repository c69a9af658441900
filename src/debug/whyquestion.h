// The questions of --why, as tern-run and tern-machine both read them.
#pragma once

#include <string_view>

// Whether QUESTION is one the explanations answer: NAME (a variable), line:N,
// output:K (N and K from 1) or stop.
bool isWhyQuestion(std::string_view question);

// The number of "line:N" or "output:K" after its colon; false unless it is a
// whole number from 1.
bool parseWhyNumber(std::string_view text, long long* number);
