// A long program's statements parsed on one thread while their code is made
// on another, so that the two halves of the work overlap.
#pragma once

#include <cstdint>

#include "back/frame.h"
#include "front/parser.h"

// From about this length the second thread pays: the trees passing from one
// core to the other cost it about as much time as it saves on a shorter source.
constexpr std::int64_t PIPELINE_SOURCE_BYTES = std::int64_t{8} << 20;

// Parses every statement of the program and adds its code to the program,
// the code made on a second thread; false, with nothing read, when that
// thread cannot be started.
bool compileStatementsPipelined(Parser* parser, ProgramOutput* program);
