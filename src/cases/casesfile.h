// The cases file: a program's inputs and expected outputs, written by hand.
//
//   # comments and file-wide settings come first
//   compare=numbers points=1
//   --- task
//   (the exercise's text, when the file is an exercise)
//   --- start
//   (the program the student starts from)
//   === a name points=2 steps=5000 compare=lines hidden=yes
//   (the case's own program, when it has one)
//   --- in
//   3 4
//   --- out
//   7
//
// The whole format is described in tern-cases(5).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a program's output is held against the expected output.
enum CompareMode : int {
    COMPARE_NUMBERS = 1,  // the signed numbers written, in order; spaces and line ends do not count
    COMPARE_LINES = 2,    // line by line; trailing spaces, CR and empty lines at the end do not count
    COMPARE_EXACT = 3,    // byte for byte, with the program's CR LF line ends read as LF
    COMPARE_BYTES = 4,    // byte for byte as written, CR LF and all (for checking the runtime)
};

// The steps (instructions) a case may take when neither it nor its file says.
constexpr std::uint64_t DEFAULT_CASE_STEPS = 1000000;

// The limits of a case when neither it nor its file says (tern-cases(5)):
// the bytes of output (as DOS writes them, CR LF and all), the wall time of
// its run, and the wall time and memory (address space, MiB) of ternc and
// of nasm building the program it runs.
constexpr std::uint64_t DEFAULT_OUTPUT_LIMIT = 1u << 20;
constexpr unsigned DEFAULT_CASE_SECONDS = 5;
constexpr unsigned DEFAULT_BUILD_SECONDS = 10;
constexpr std::uint64_t DEFAULT_BUILD_MEGABYTES = 512;

struct CaseSettings {
    int points = 1;
    std::uint64_t steps = DEFAULT_CASE_STEPS;
    CompareMode compare = COMPARE_NUMBERS;
    // A hidden case's input, expected output and the program's output are the
    // teacher's: a student's feedback names it with its verdict and points only.
    bool hidden = false;
    // input=strict: a read past the end of the input makes the case an error
    // (otherwise the read gives 0 and the case only notes it).
    bool strictInput = false;
    std::uint64_t outputLimit = DEFAULT_OUTPUT_LIMIT;
    unsigned seconds = DEFAULT_CASE_SECONDS;
    unsigned buildSeconds = DEFAULT_BUILD_SECONDS;
    std::uint64_t buildMegabytes = DEFAULT_BUILD_MEGABYTES;
};

// A limit setting by its name in a cases file (output, seconds,
// build-seconds, build-memory): sets it in *settings from VALUE, or returns
// false with why in *message. The command line's options share it.
bool applyLimitSetting(std::string_view name, std::string_view value, CaseSettings* settings, std::string* message);

struct Case {
    std::string name;
    int line = 0;  // the line of its "===" line
    CaseSettings settings;
    // A case may carry its own program: text after the "===" line, a Tern
    // file (file=, relative to the cases file) or a nasm driver run with the
    // runtime alone (nasm=). Otherwise the program under test is used.
    std::string program;
    std::string file;
    std::string nasm;
    std::string input;         // the bytes given to the program, lines ending in CR LF
    std::string expected;      // the expected output, lines ending in LF
    std::string expectedDos;   // the same with CR LF line ends, as DOS writes them
    // A hidden case as an exercise link carries it: its expected output only
    // as the SHA-256 of this salt and the output's compared form.
    std::string salt;
    std::string hash;
    // The settings that apply to it as written ("compare=lines"): the file's
    // defaults, then its own, a later one of a name replacing the earlier.
    std::vector<std::string> settingWords;
};

struct CasesFile {
    std::string path;
    // An exercise's text for the student and the program they start from,
    // from the parts "--- task" and "--- start" before the first case.
    std::string task;   // its lines joined with LF, no line end after the last
    std::string start;  // its lines, each ending in LF
    CaseSettings defaults;
    std::vector<std::string> defaultWords;  // the defaults as written
    std::vector<Case> cases;
};

// Why a cases file was refused, and where (line 0: the file as a whole).
struct CasesError {
    int line = 0;
    std::string message;
};

// Reads the text of a cases file into *file. Relative file= and nasm= paths
// are resolved against the folder of path. Returns false with *error set on
// the first problem found.
bool parseCases(std::string_view text, std::string_view path, CasesFile* file, CasesError* error);

// Reads and parses the file at path; a file that cannot be read is an error
// at line 0.
bool readCasesFile(const char* path, CasesFile* file, CasesError* error);

// Applies one setting word of a case ("points=2"), as on its "===" line,
// and records it in settingWords. An error has line 0.
bool applyCaseSetting(std::string_view word, Case* item, CasesError* error);

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0
// where none begins (a stray, overlong, surrogate or cut-off sequence).
std::size_t utf8Length(std::string_view text, std::size_t at);

// Whether the case brings its own program.
bool caseHasProgram(const Case* item);

const char* compareModeName(CompareMode mode);

// The text of a cases file that reads back as file: its task and starting
// program, the file's settings where they differ from the defaults, and each
// case with the settings that differ from the file's. Returns false with
// *error (line 0) for what the format cannot hold: a name that is empty or
// holds "=", a line of a part that would read as a "===" or "---" line.
bool writeCasesText(const CasesFile* file, std::string* text, CasesError* error);
