// What became of each case, and the reports made of it: one line per case
// for one program, a table for a class, CSV, JSON and JUnit XML.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cases/casesfile.h"

enum CaseOutcome : int {
    OUTCOME_PASS = 1,   // it ran to its end and its output matched
    OUTCOME_FAIL = 2,   // it ran to its end with other output
    OUTCOME_ERROR = 3,  // it did not run or did not end: not built, a divide error, the budget
};

// How a case's run ended: each limit is a verdict of its own.
enum CaseStop : int {
    STOP_NOT_RUN = 0,  // its program was not built
    STOP_ENDED = 1,    // the program ended
    STOP_STEPS = 2,    // the step budget
    STOP_TIME = 3,     // the wall-time limit
    STOP_OUTPUT = 4,   // the output limit
    STOP_DIVIDE = 5,   // a divide error
    STOP_FAULT = 6,    // any other stop of the machine
};

// The most bytes of a case's output the reports keep (the comparison sees all of it).
constexpr std::size_t REPORT_OUTPUT_BYTES = 1024;

struct CaseResult {
    CaseOutcome outcome = OUTCOME_ERROR;
    CaseStop stop = STOP_NOT_RUN;
    std::string reason;  // a failure's diff (lines starting with two spaces), or why it did not run
    // The first REPORT_OUTPUT_BYTES of what the program wrote, when it ran
    // (for a stopped one, so far), and how many bytes it wrote in all.
    std::string output;
    std::uint64_t outputSize = 0;
    std::vector<std::string> notes;  // what the run did that deserves a word, e.g. a read past the end
    std::uint64_t steps = 0;
    double seconds = 0;
};

struct ProgramResult {
    std::string program;  // the path as given, or the cases file's when the cases bring their programs
    bool built = true;    // false: it did not compile or assemble; every case is an error
    std::string buildMessage;
    std::string warnings;  // the compiler's warnings for a program it compiled
    std::vector<CaseResult> results;  // one for each case, in the file's order
};

struct Tally {
    int passed = 0;
    int cases = 0;
    int points = 0;
    int maxPoints = 0;
};

Tally tallyResults(const CasesFile* file, const ProgramResult* result);

// "N of M passed, P of Q points"
std::string summaryLine(const Tally* tally);

// One line per case (PASS, FAIL with its diff, ERROR with why), then the summary.
void printCaseLines(std::FILE* out, const CasesFile* file, const ProgramResult* result);

// A table, a program on each row and a case in each column, then a total line.
void printTable(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results);

void writeCsv(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results);
void writeJson(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results);
void writeJunit(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results);

const char* outcomeName(CaseOutcome outcome);

// A compiler message with its place, as ternc -W writes them
// ("FILE:LINE:COL: error: TEXT", then the source line and a caret line).
struct PlacedMessage {
    int line = 0;
    int column = 0;
    std::string kind;  // "error", "warning" or "help" (what to write instead)
    std::string text;
};
std::vector<PlacedMessage> placedMessages(const std::string& toolText);

// What a student sees of their own results: every case with its verdict and
// points; for a visible case also its input, expected output, the output and
// the diff; for a hidden one nothing more. Plain text, or Markdown.
void writeFeedback(std::FILE* out, const CasesFile* file, const ProgramResult* result, bool markdown);

// JSON as writeJson writes it, for a student: hidden cases without their
// input, expected output, output or reason.
void writeStudentJson(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results);

// Text as a JSON string, quotes included.
std::string jsonString(std::string_view text);

// "ended", "steps", "time", "output", "divide", "fault" or "not built", as the JSON report writes it.
const char* stopName(CaseStop stop);
