// Whole runs of the compiler as a process: standard output, standard error and
// exit status, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What one run of the compiler left behind. The status is the exit status, or 128 plus the signal
// number when a signal ended the process, so a segmentation fault (signal 11) shows as 139 and
// can't pass for the 0 or 1 that the tests expect.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Reads the file's bytes unchanged. A file that can't be opened gives an empty string, just as an
// empty file does, so a caller to whom the difference matters has to check for it.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only makes up a name; nothing is created. The process id keeps test processes running side by
// side apart, and the counter keeps the names within one process apart, as in "tern-cli-812-src1"
// followed by "tern-cli-812-out2".
std::string temporaryPath(const char* tag) {
    static int counter = 0;
    return testing::TempDir() + "tern-cli-" + std::to_string(getpid()) + "-" + tag +
           std::to_string(++counter);
}

// The caller removes the file. The stream is a temporary that is destroyed at the end of its
// statement, which flushes and closes it, so the bytes are on disk before the path is handed to a
// child process.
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
    // A caller that names its own standard output keeps that file: it is neither read back nor
    // removed below, and the outcome's out stays empty. This is what lets a device such as
    // /dev/full be used.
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
        // Set in the child alone, so the test process keeps its own limit; a resource limit stays
        // in force across execv and so holds for the compiler.
        if (addressSpace != RLIM_INFINITY) {
            const rlimit limit{addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        // execv wants pointers to writable characters and a null pointer at the end. The pointers
        // lead into the strings of args, which outlive the call.
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // The file to run is fixed; args[0] is only the name the compiler sees itself invoked by.
        // execv returns only when it fails, and _exit then ends the child without running the exit
        // handlers or flushing the stream buffers it copied from the test process.
        execv(TERNC_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    // The output files are complete only once the child has ended, so this wait must come before
    // they are read. As the output goes to files and not to pipes, a large output can't block the
    // child while the parent waits.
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
    // Lines starting with "#" are dropped even inside a part, and a line starting with "[" is
    // taken as a heading, so neither can be part of the text. Blank lines inside a part are kept.
    std::istringstream in(readWhole(FRAME_LINES));
    std::string text;
    bool inPart = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#"))
            continue;
        // One assignment both opens and closes: the wanted heading sets the flag, and the next
        // different heading clears it.
        if (line.starts_with("["))
            inPart = line == "[" + part + "]";
        else if (inPart)
            text += line + "\n";
    }
    return text;
}

// These are filled before main runs, in the order they stand here. program() reads them, so it may
// be called from tests but not while an earlier global is being initialised.
const std::string header = frameLines("head");
const std::string setUp = frameLines("code");
const std::string footer = frameLines("tail");

// The whole assembly expected for a program: declarations go between the head and the set-up code,
// and the statements' code goes between the set-up and the tail.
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

// Ties the two sources of expected text together: the golden file and the frame lines must agree,
// or tests built on program() would expect something other than the golden tests do.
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

// One case of tests/messages.cases, the table the WebAssembly and page tests
// read too (its format is described at its top).
struct MessageCase {
    std::string name;
    std::string source;
    // No run gives a negative status, so a case without a "--- status" section fails instead of
    // passing by chance.
    int status = -1;
    std::string err;
    bool noOutput = false;     // "--- no output": standard output is empty
    bool fullProgram = false;  // "--- data" or "--- code": the whole program is written
    // The declarations and the code that go into program(); they are compared only when
    // fullProgram is set. A case with a code section alone leaves data empty, which stands for a
    // program without declarations.
    std::string data;
    std::string code;
};

// The bytes a line stands for, its escapes decoded; a bad escape fails the test.
std::string unescape(const std::string& line) {
    std::string bytes;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            bytes += line[i];
            continue;
        }
        // A backslash at the end of the line gives a null character here, which matches none of
        // the branches (the one for '0' tests the digit), so it is reported as an unknown escape.
        const char e = ++i < line.size() ? line[i] : '\0';
        if (e == 'n')
            bytes += '\n';
        else if (e == 'r')
            bytes += '\r';
        else if (e == 't')
            bytes += '\t';
        else if (e == '0')
            bytes += '\0';
        else if (e == '\\')
            bytes += '\\';
        else if (e == 'x' && i + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
            // Two hex digits make one byte: "\x1a" gives 26. The index stands on the 'x', so
            // adding 2 puts it on the last digit and the loop's own step moves past it.
            bytes += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            ADD_FAILURE() << "unknown escape in " << line;
    }
    return bytes;
}

// Reads the table line by line, with section telling where a line belongs. "=== NAME" starts a
// case and "--- SECTION" starts a part of it.
std::vector<MessageCase> readMessageCases() {
    std::istringstream file(readWhole(MESSAGE_CASES));
    std::vector<MessageCase> cases;
    std::vector<std::string> sourceLines;
    std::string section;
    std::string line;
    // Joins the source lines with the two characters of the escape for a line end and decodes them
    // in one go, so there is no line end after the last line: a source that needs one must spell
    // it out as an escape. It does nothing unless the source section is the current one, so it has
    // to run before section changes.
    const auto finishSource = [&] {
        if (!cases.empty() && section == "source") {
            std::string joined;
            for (std::size_t i = 0; i < sourceLines.size(); ++i)
                joined += (i > 0 ? "\\n" : "") + sourceLines[i];
            cases.back().source = unescape(joined);
        }
    };
    while (std::getline(file, line)) {
        if (line.rfind("=== ", 0) == 0) {
            finishSource();
            cases.emplace_back();
            cases.back().name = line.substr(4);
            sourceLines.clear();
            // The source has no heading of its own; it starts right below the case's name.
            section = "source";
        } else if (cases.empty()) {
            continue;  // the comments at the top
        } else if (line.rfind("--- ", 0) == 0) {
            finishSource();
            section = line.substr(4);
            MessageCase& c = cases.back();
            if (section.rfind("status ", 0) == 0)
                c.status = std::stoi(section.substr(7));
            else if (section == "no output")
                c.noOutput = true;
            else if (section == "data" || section == "code")
                c.fullProgram = true;
            else if (section != "err")
                ADD_FAILURE() << "unknown section " << line;
        } else if (section == "source") {
            // Kept undecoded, blank lines included, so a blank line before the first "--- "
            // heading counts as part of the source.
            sourceLines.push_back(line);
        } else if (!line.empty()) {
            // Outside the source, blank lines only separate and are skipped. The other lines are
            // decoded one at a time and get a line end, so expected text written here ends with
            // one.
            MessageCase& c = cases.back();
            std::string& text = section == "err" ? c.err : section == "data" ? c.data : c.code;
            text += unescape(line) + "\n";
        }
    }
    // No heading follows the last case to finish its source. If that case has moved on to another
    // section, this call changes nothing.
    finishSource();
    return cases;
}

TEST(Cli, SourcesWithMessagesAndStatus) {
    const std::vector<MessageCase> cases = readMessageCases();
    // A table that can't be opened reads as empty, and the loop below would then pass without
    // checking a single case.
    ASSERT_GT(cases.size(), 10u) << "no cases read from " << MESSAGE_CASES;
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = compileSource(c.source);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        if (c.noOutput) {
            EXPECT_EQ(run.out, "");
        }
        if (c.fullProgram) {
            EXPECT_EQ(run.out, program(c.data, c.code));
        }
    }
}

// The compiler that runs is the same for the three names; only args[0] differs, and the usage line
// must repeat it unchanged, path and all.
TEST(Cli, UsageNamesTheProgramAsInvoked) {
    for (const char* invokedAs : {"ternc", "./some/where/ternc", "x"}) {
        SCOPED_TRACE(invokedAs);
        const Outcome run = runTernc({invokedAs});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("usage: ") + invokedAs + " [infile]\n");
    }
}

// The second argument names a file that doesn't exist, so an attempt to open it would show in the
// status or in the error text.
TEST(Cli, OnlyTheFirstArgumentIsCompiled) {
    const std::string path = writeSource("write 1");
    const Outcome run = runTernc({"ternc", path, "/nonexistent/second.tern", "third"});
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, program("", "mov ax,1\npush ax\npop\tax\ncall printnum\ncall newline\n"));
}

// The two ways to fail: a missing file can't be opened, while a directory can be opened for
// reading and fails only at the first read. Each has its own message.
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

// The only statement comes after 300000 blanks, so a reader that stopped early would miss it and
// the printed number's code would be lacking from the output.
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
    // For example, nested(2) gives "x = ((a))".
    const auto nested = [](int levels) {
        return "x = " + std::string(levels, '(') + "a" + std::string(levels, ')');
    };
    // Parentheses add no code, so whatever the depth, the output must equal that of the plain
    // assignment.
    const std::string flat = compileSource("x = a").out;
    // Under 600 MiB of address space the limit must fall between 60000 and 70000 levels, while
    // without a restriction 300000 levels must still compile. RLIM_INFINITY tells runTernc to
    // leave the child's limit alone.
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
            // Status 1 with the message is a refusal; a stack overflow would end the child by a
            // signal and give a status above 128.
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "error(1): nesting too deep\n");
            EXPECT_EQ(run.out, "");
        }
    }
#endif
}

// A short output fails when it is flushed at the end; one larger than the output
// buffer fails while it is written, and that must be noticed as well.
// --map (or --exprmap) over the source, by its own path, another spelling or a link, is
// refused before anything is written, even for a source with errors; the
// source stays as it was. A map elsewhere is written.
TEST(Cli, MapOverTheSourceIsRefused) {
    for (const std::string source : {"x = 1\nwrite x\n", "x = 1\ny\n"}) {
        const std::string path = writeSource(source);
        const std::string folder = path.substr(0, path.rfind('/'));
        const std::string name = path.substr(path.rfind('/') + 1);
        const std::string link = path + ".link";
        ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
        // The same file under three names: only the first equals the source's path as text, the
        // second differs in spelling, and the third leads there through a symbolic link.
        for (const std::string& map : {path, folder + "/./" + name, link}) {
            SCOPED_TRACE(map);
            const Outcome run = runTernc({"ternc", "--map", map, path});
            EXPECT_EQ(run.status, 1);
            const Outcome expressions = runTernc({"ternc", "--exprmap", map, path});
            EXPECT_EQ(expressions.status, 1);
            EXPECT_EQ(expressions.err, "the map file is the source file: " + map + "\n");
            EXPECT_EQ(run.err, "the map file is the source file: " + map + "\n");
            EXPECT_EQ(run.out, "");
            // Checked after both options have run, so it covers --map and --exprmap alike.
            EXPECT_EQ(readWhole(path), source);
        }
        const std::string elsewhere = path + ".map";
        // The run's result is dropped, as one of the two sources is in error; the map file alone
        // decides. Since a missing file reads as empty, the check below fails both for a map that
        // wasn't created and for one without content.
        runTernc({"ternc", "--map", elsewhere, path});
        EXPECT_FALSE(readWhole(elsewhere).empty());
        std::remove(elsewhere.c_str());
        std::remove(link.c_str());
        std::remove(path.c_str());
    }
}

// /dev/full can be opened like a file but refuses writes for lack of space. The large source gives
// about 4000 * 45 = 180000 bytes of output.
TEST(Cli, FailedWriteIsFatal) {
    std::string large;
    for (int i = 0; i < 4000; ++i)
        large += "write 1\n";  // about 45 bytes of output each, well over 64 KiB
    for (const std::string& source : {std::string("write 1"), large}) {
        // The size is enough to tell the sources apart (7 and 32000 bytes) without printing the
        // large one.
        SCOPED_TRACE(source.size());
        const std::string path = writeSource(source);
        const Outcome run = runTernc({"ternc", path}, "/dev/null", "/dev/full");
        std::remove(path.c_str());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "file write failed\n");
    }
}

Outcome treeOf(const std::string& source) {
    const std::string path = writeSource(source);
    Outcome run = runTernc({"ternc", "--tree", path});
    std::remove(path.c_str());
    return run;
}

// --tree prints what the parser built instead of the assembly: right grouping,
// the links of if and while, statements of a list at one depth, the reports.
TEST(Cli, TreeShowsTheParse) {
    // A tree line holds the node's kind, its text if it has one, and its source line, indented two
    // spaces a level; a BLOCK has no source line. Grouping to the right means a - b - 1 is a - (b
    // - 1), so the second SUB stands beneath the first, beside the operand a.
    const RunCase cases[] = {
        {"empty program", "", 0, "", ""},
        {"operators of one level group to the right", "x = a - b - 1\nwrite 2 * (a + b)", 0,
         "STATEMENT 1\n  ASSIGN 1\n    IDENT 'x' 1\n    SUB '-' 1\n      IDENT 'a' 1\n      SUB '-' 1\n"
         "        IDENT 'b' 1\n        LITERAL '1' 1\n"
         "STATEMENT 2\n  WRITE 2\n    MUL '*' 2\n      LITERAL '2' 2\n      ADD '+' 2\n"
         "        IDENT 'a' 2\n        IDENT 'b' 2\n",
         ""},
        {"condition first, then the blocks; signs",
         "read n\nwhile n > 0 {\n  write -n\n}\nif n < 1 { } else { n = 5 }", 0,
         "STATEMENT 1\n  READ 1\n    IDENT 'n' 1\n"
         "STATEMENT 2\n  WHILE 2\n    GREATER '>' 2\n      IDENT 'n' 2\n      LITERAL '0' 2\n    BLOCK\n"
         "      STATEMENT 3\n        WRITE 3\n          IDENT 'n' 3 negative\n"
         "STATEMENT 5\n  IF 5\n    LESS '<' 5\n      IDENT 'n' 5\n      LITERAL '1' 5\n    BLOCK\n    BLOCK\n"
         "      STATEMENT 5\n        ASSIGN 5\n          IDENT 'n' 5\n          LITERAL '5' 5\n",
         ""},
        {"a missing operand leaves its link empty, status 1", "write a +", 1,
         "STATEMENT 1\n  WRITE 1\n    ADD '+' 1\n      IDENT 'a' 1\n", "1: missing identifier\n"},
        {"a fatal error prints no tree", "x = 1\ny z", 1, "", "error(2): expecting '='\n"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = treeOf(c.source);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // Without the option the output is the assembly.
    EXPECT_EQ(compileSource("write 1").out,
              program("", "mov ax,1\npush ax\npop\tax\ncall printnum\ncall newline\n"));
}

// Deep nesting and a long chain of operators: every node printed, no crash, and
// past 32 levels the line gives its depth instead of more indentation.
TEST(Cli, TreeOfDeepAndLongPrograms) {
    const int count = 100000;
    std::string chain = "x = a";
    for (int i = 0; i < count; ++i)
        chain += " - a";
    const Outcome chainRun = treeOf(chain);
    EXPECT_EQ(chainRun.status, 0);
    EXPECT_EQ(chainRun.err, "");
    // STATEMENT, ASSIGN, the target, then each SUB over its left operand, then the last operand.
    EXPECT_EQ(std::count(chainRun.out.begin(), chainRun.out.end(), '\n'), 3 + 2 * count + 1);
    // STATEMENT is at depth 0, ASSIGN at 1 and the first SUB at 2; each further SUB is one deeper,
    // so the last is at count + 1 and its operands at count + 2, here 100002. The 64 spaces are
    // the 32 levels of indentation at which the line stops growing.
    const std::string deepest = std::string(64, ' ') + "[" + std::to_string(count + 2) + "] IDENT 'a' 1\n";
    // A shorter output would make the subtraction below wrap around to a huge position, so the
    // test has to stop here.
    ASSERT_GE(chainRun.out.size(), deepest.size());
    EXPECT_EQ(chainRun.out.substr(chainRun.out.size() - deepest.size()), deepest);

    // The blocks are never closed, and the source is still expected to compile without a message.
    // Each brace gives a STATEMENT and a BLOCK line, and the write adds STATEMENT, WRITE and
    // LITERAL: 2 * 100000 + 3 lines.
    const std::string blocks = std::string(count, '{') + "write 1";
    const Outcome blockRun = treeOf(blocks);
    EXPECT_EQ(blockRun.status, 0);
    EXPECT_EQ(blockRun.err, "");
    EXPECT_EQ(std::count(blockRun.out.begin(), blockRun.out.end(), '\n'), 2 * count + 3);
}

}  // namespace

// The expression map, read back as "TEXT KIND PUSHES" for each node's piece of
// code, TEXT being the source its span names (lines joined with "|").
struct ExpressionPiece {
    // Where the piece starts in the assembly, in bytes. Its end isn't stored: it is the next
    // piece's offset, or the end of the assembly for the last one.
    std::uint64_t offset;
    std::string text;
    // "-" marks a piece of code that belongs to no node; its text stays empty.
    std::string kind;
    int pushes;
};

// Compiles the source with --exprmap, stores the assembly through the pointer, which must not be
// null, and returns the map's rows in file order. The exit status isn't checked, because sources
// with errors are passed in too.
std::vector<ExpressionPiece> expressionPieces(const std::string& source, std::string* assembly) {
    const std::string path = writeSource(source);
    const std::string mapPath = temporaryPath("exprmap");
    const Outcome run = runTernc({"ternc", "--exprmap", mapPath, path});
    *assembly = run.out;
    std::vector<std::string> lines;
    std::istringstream in(source);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::vector<ExpressionPiece> pieces;
    std::istringstream map(readWhole(mapPath));
    for (std::string row; std::getline(map, row);) {
        std::istringstream fields(row);
        ExpressionPiece piece;
        std::size_t line = 0, column = 0, endLine = 0, endColumn = 0;
        fields >> piece.offset >> line >> column >> endLine >> endColumn >> piece.kind >> piece.pushes;
        EXPECT_FALSE(fields.fail()) << row;
        if (piece.kind != "-") {
            EXPECT_TRUE(line >= 1 && endLine >= line && endLine <= lines.size()) << row;
            for (std::size_t at = line; at <= endLine && at <= lines.size(); ++at) {
                const std::string& text = lines[at - 1];
                // Columns count from 1 and the end column is included, so only the start is
                // lowered by one. In "write a - b - c" the span from column 11 to 15 gives from =
                // 10 and to = 15, which cuts out "b - c". On the lines after the first the cut
                // starts at 0, which keeps their indentation: "n = n -|  1".
                const std::size_t from = at == line ? column - 1 : 0;
                const std::size_t to = at == endLine ? endColumn : text.size();
                piece.text += (at == line ? "" : "|") + text.substr(from, to - from);
            }
        }
        pieces.push_back(piece);
    }
    std::remove(path.c_str());
    std::remove(mapPath.c_str());
    return pieces;
}

TEST(Cli, ExpressionMapNamesWhatEachPieceEvaluates) {
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> nodes;  // "TEXT KIND PUSHES" of each piece with a node, in order
    };
    // The nodes are listed in the order their code runs: operands before their operator, and the
    // statement that uses the value last. Expressions leave one value on the stack (1), statements
    // leave none (0).
    const Case cases[] = {
        {"operands, then the operators innermost first; a parenthesised operand whole",
         "read a\nread b\n  r = a - (a / b) * b",
         {"a READ 0", "b READ 0", "a IDENT 1", "a IDENT 1", "b IDENT 1", "a / b DIV 1", "b IDENT 1",
          "(a / b) * b MUL 1", "a - (a / b) * b SUB 1", "r = a - (a / b) * b ASSIGN 0"}},
        {"a chain groups to the right: each operator spans to the chain's end",
         "write a - b - c",
         {"a IDENT 1", "b IDENT 1", "c IDENT 1", "b - c SUB 1", "a - b - c SUB 1", "a - b - c WRITE 0"}},
        {"signs belong to their operand; parentheses around a whole value stay out",
         "x = -5 + ((( - y)))\nwrite ((x))",
         {"-5 LITERAL 1", "- y IDENT 1", "-5 + ((( - y))) ADD 1", "x = -5 + ((( - y))) ASSIGN 0", "x IDENT 1",
          "x WRITE 0"}},
        {"conditions are tested by their if or while; a span may cross lines",
         "while n > 0 {\n  n = n -\n  1\n}\nif (n) < 1 { }",
         {"n IDENT 1", "0 LITERAL 1", "n > 0 GREATER 1", "n > 0 WHILE 0", "n IDENT 1", "1 LITERAL 1",
          "n -|  1 SUB 1", "n = n -|  1 ASSIGN 0", "n IDENT 1", "1 LITERAL 1", "(n) < 1 LESS 1",
          "(n) < 1 IF 0"}},
        {"a missing operand leaves its operator without a node", "write a +",
         {"a IDENT 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string assembly;
        const std::vector<ExpressionPiece> pieces = expressionPieces(c.source, &assembly);
        std::vector<std::string> nodes;
        for (const ExpressionPiece& piece : pieces)
            if (piece.kind != "-")
                nodes.push_back(piece.text + " " + piece.kind + " " + std::to_string(piece.pushes));
        EXPECT_EQ(nodes, c.nodes);
        // The map leaves the output as it was, its offsets rise, and a piece
        // that pushes its node's value ends with the push.
        EXPECT_EQ(assembly, compileSource(c.source).out);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::uint64_t end = i + 1 < pieces.size() ? pieces[i + 1].offset : assembly.size();
            // Strictly less, so no piece is empty and the last one starts inside the assembly. It
            // stops the test because the length taken below would otherwise wrap around.
            ASSERT_LT(pieces[i].offset, end);
            if (pieces[i].pushes == 1) {
                const std::string code = assembly.substr(pieces[i].offset, end - pieces[i].offset);
                // The search starts before the piece's final line end and so finds the one that
                // ends the line before: in "mov ax,1\npush ax\n" it finds position 8, and the last
                // line starts at 9. For a piece of a single line nothing is found, and npos + 1
                // wraps to 0, which takes the whole piece.
                const std::size_t lastLine = code.rfind('\n', code.size() - 2);
                EXPECT_TRUE(code.substr(lastLine + 1).starts_with("push ")) << code;
            }
        }
    }
    // With the file name left out, the reason comes first and the usage line after it.
    const Outcome missing = runTernc({"ternc", "--exprmap"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "option --exprmap needs a file\nusage: ternc [infile]\n");
}
