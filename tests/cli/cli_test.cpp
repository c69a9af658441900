// Whole runs of the compiler as a process: standard output, standard error and
// exit status, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string temporaryPath(const char* tag) {
    static int counter = 0;
    return testing::TempDir() + "tern-cli-" + std::to_string(getpid()) + "-" + tag +
           std::to_string(++counter);
}

std::string writeSource(const std::string& bytes) {
    const std::string path = temporaryPath("src") + ".tern";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Runs the compiler with the given arguments (the first is the program name as
// invoked), standard input from stdinPath, and at most addressSpace bytes of
// address space.
Outcome runTernc(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
                 const std::string& stdoutPath = "", rlim_t addressSpace = RLIM_INFINITY) {
    const std::string outPath = stdoutPath.empty() ? temporaryPath("out") : stdoutPath;
    const std::string errPath = temporaryPath("err");
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(stdinPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (addressSpace != RLIM_INFINITY) {
            const rlimit limit{addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(TERNC_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Outcome run{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", readWhole(errPath)};
    if (stdoutPath.empty()) {
        run.out = readWhole(outPath);
        std::remove(outPath.c_str());
    }
    std::remove(errPath.c_str());
    return run;
}

Outcome compileSource(const std::string& source) {
    const std::string path = writeSource(source);
    Outcome run = runTernc({"ternc", path});
    std::remove(path.c_str());
    return run;
}

// One part of the frame lines ("head", "code" or "tail") as text, from the
// file the compiler's own table is generated from.
std::string frameLines(const std::string& part) {
    std::istringstream in(readWhole(FRAME_LINES));
    std::string text;
    bool inPart = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#"))
            continue;
        if (line.starts_with("["))
            inPart = line == "[" + part + "]";
        else if (inPart)
            text += line + "\n";
    }
    return text;
}

const std::string header = frameLines("head");
const std::string setUp = frameLines("code");
const std::string footer = frameLines("tail");

std::string program(const std::string& declarations, const std::string& code) {
    return header + declarations + setUp + code + footer;
}

TEST(Golden, FilesCompileToTheirExpectedOutput) {
    for (const char* name : {"empty", "countdown"}) {
        SCOPED_TRACE(name);
        const std::string base = std::string(GOLDEN_DIR) + "/" + name;
        const Outcome run = runTernc({"ternc", base + ".tern"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, readWhole(base + ".stdout"));
    }
}

TEST(Golden, EmptyProgramIsTheFrameAlone) {
    EXPECT_EQ(readWhole(std::string(GOLDEN_DIR) + "/empty.stdout"), program("", ""));
}

struct RunCase {
    const char* name;
    std::string source;
    int status;
    std::string out;
    std::string err;
};

TEST(Cli, SourcesWithMessagesAndStatus) {
    const std::string assignX1 = "mov ax,1\npush ax\npop\tax\nmov x,ax\n";
    const RunCase cases[] = {
        {"separators only", " \n\t\r\n", 0, program("", ""), ""},
        {"missing '=' is fatal and writes nothing", "x = 1; y = 2", 1, "", "error(1): expecting '='\n"},
        {"missing '=' on a later line", "x = 1\n\ny\nz", 1, "", "error(4): expecting '='\n"},
        {"missing operand is reported, output complete, status 1", "x = 1 y", 1,
         program("y dw 0\nx dw 0\n", assignX1 + "pop\tax\nmov y,ax\n"), "1: missing identifier\n"},
        {"missing operand line counts the whole source", "x = 1 +\n\n\n", 1,
         program("x dw 0\n", "mov ax,1\npush ax\npop ax\npop cx\nadd cx,ax\npush cx\npop\tax\nmov x,ax\n"),
         "4: missing identifier\n"},
        {"lone sign gives two reports", "read x\n-", 1,
         program("x dw 0\n", "call getdec\nmov  x,ax\ncall newline\npop\tax\n"),
         "2: missing identifier\n2: missing identifier\n"},
        {"a stray closing brace ends the program", "x = 1 } y = 2", 0, program("x dw 0\n", assignX1), ""},
        {"carriage returns are no line ends", "x = 1\r\r\ry", 1,
         program("y dw 0\nx dw 0\n", assignX1 + "pop\tax\nmov y,ax\n"), "1: missing identifier\n"},
        {"the largest word is clean", "x = 65535", 0,
         program("x dw 0\n", "mov ax,65535\npush ax\npop\tax\nmov x,ax\n"), ""},
        {"a number too large is reported, output complete, status 1", "x = -00070000\nwrite x", 1,
         program("x dw 0\n",
                 "mov ax,00070000\nneg ax\npush ax\npop\tax\nmov x,ax\n"
                 "mov ax,x\npush ax\npop\tax\ncall printnum\ncall newline\n"),
         "2: number too large\n"},
        {"both reports in one run", "x = 70000 +", 1,
         program("x dw 0\n",
                 "mov ax,70000\npush ax\npop ax\npop cx\nadd cx,ax\npush cx\npop\tax\nmov x,ax\n"),
         "1: number too large\n1: missing identifier\n"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = compileSource(c.source);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, c.out);
    }
}

TEST(Cli, UsageNamesTheProgramAsInvoked) {
    for (const char* invokedAs : {"ternc", "./some/where/ternc", "x"}) {
        SCOPED_TRACE(invokedAs);
        const Outcome run = runTernc({invokedAs});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("usage: ") + invokedAs + " [infile]\n");
    }
}

TEST(Cli, OnlyTheFirstArgumentIsCompiled) {
    const std::string path = writeSource("write 1");
    const Outcome run = runTernc({"ternc", path, "/nonexistent/second.tern", "third"});
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, program("", "mov ax,1\npush ax\npop\tax\ncall printnum\ncall newline\n"));
}

TEST(Cli, UnreadableInputs) {
    const struct {
        const char* path;
        const char* err;
    } cases[] = {
        {"/nonexistent/prog.tern", "can't open file for reading: /nonexistent/prog.tern\n"},
        {"/", "file read failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome run = runTernc({"ternc", c.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(Cli, PipedSourceIsReadToItsEnd) {
    const std::string source = std::string(300000, ' ') + "write 1";  // several pipe buffers
    const std::string path = writeSource(source);
    const Outcome run = runTernc({"ternc", "/dev/stdin"}, path);
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, program("", "mov ax,1\npush ax\npop\tax\ncall printnum\ncall newline\n"));
}

// Where the system will not reserve the largest stack, a smaller one is used
// and the nesting limit follows it; nesting past it is refused, never a crash.
TEST(Cli, NestingLimitFollowsTheStackTheSystemGrants) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
    const auto nested = [](int levels) {
        return "x = " + std::string(levels, '(') + "a" + std::string(levels, ')');
    };
    const std::string flat = compileSource("x = a").out;
    const struct {
        rlim_t addressSpace;
        int levels;
        bool compiles;
    } cases[] = {
        {RLIM_INFINITY, 300000, true},
        {rlim_t{600} << 20, 60000, true},
        {rlim_t{600} << 20, 70000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        const std::string path = writeSource(nested(c.levels));
        const Outcome run = runTernc({"ternc", path}, "/dev/null", "", c.addressSpace);
        std::remove(path.c_str());
        if (c.compiles) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, flat);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "error(1): nesting too deep\n");
            EXPECT_EQ(run.out, "");
        }
    }
#endif
}

// A short output fails when it is flushed at the end; one larger than the output
// buffer fails while it is written, and that must be noticed as well.
TEST(Cli, FailedWriteIsFatal) {
    std::string large;
    for (int i = 0; i < 4000; ++i)
        large += "write 1\n";  // about 45 bytes of output each, well over 64 KiB
    for (const std::string& source : {std::string("write 1"), large}) {
        SCOPED_TRACE(source.size());
        const std::string path = writeSource(source);
        const Outcome run = runTernc({"ternc", path}, "/dev/null", "/dev/full");
        std::remove(path.c_str());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "file write failed\n");
    }
}

}  // namespace
