// Files and programs by path, for the tools that find and start others
// (tern-run, tern-test): what is there, where a program is, running one.
#pragma once

#include <string>
#include <vector>

// A regular file; and one this process may run.
bool isFile(const std::string& path);
bool isProgram(const std::string& path);
// The folder of PATH ("." for a bare name, "/" at the root).
std::string parentOf(const std::string& path);
// NAME when it holds a slash and is a program, else the first program of
// that name in the folders of $PATH; "" when there is none.
std::string findProgram(const std::string& name);
// The whole file into *TEXT; false when it cannot be read.
bool readFile(const std::string& path, std::string* text);

// A child's standard streams: a file to open for each ("" keeps this
// process's own); errToOut sends standard error where standard output goes.
struct ProgramStreams {
    std::string in, out, err;
    bool errToOut = false;
};

struct ProgramRun {
    bool started = false;  // false: why says what stopped it
    int signal = 0;        // the signal that ended it (why names it), or 0
    int status = 0;        // its exit status
    std::string why;
};

// Runs ARGS (ARGS[0] a path to the program) and waits for it to end.
ProgramRun runProgram(const std::vector<std::string>& args, const ProgramStreams& streams);
