#include "driver/compile.h"

#include <csetjmp>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "back/codegen.h"
#include "back/frame.h"
#include "common/messages.h"
#include "front/treeprint.h"

// A tree the process is about to end with needs no freeing, except for the
// check that every node and token was released.
static void releaseAtExit(Node* tree) {
#ifdef TERN_CHECK_LIVE_RECORDS
    freeTree(tree);
#else
    (void)tree;
#endif
}

// The program being compiled is kept in *held until it is written, so that a
// fatal error that returns to the caller leaves it to be released.
static void compileStatements(Parser* parser, std::FILE* out, LineMap* map, ProgramOutput** held) {
    *held = startProgram(out, map);
    while (Node* statement = parseTopStatement(parser)) {
        addStatements(*held, statement);
        freeTree(statement);
    }
    finishParse(parser);
    ProgramOutput* program = *held;
    *held = nullptr;
    finishProgram(program);
}

// Each statement of the top level is parsed, turned into code and freed
// before the next is read, so the tree never holds more than one statement.
// The code is held until the end: a fatal error in the parse leaves the
// output empty.
void compile(Parser* parser, std::FILE* out, LineMap* map, CompileOutput what) {
    if (what == WRITE_TREE) {
        Node* tree = parseProgram(parser);
        printTree(tree, out);
        releaseAtExit(tree);
        return;
    }
    ProgramOutput* program = nullptr;
    compileStatements(parser, out, map, &program);
}

namespace {

// Stack for one level of nesting: the parser's rules and the tree walks, with
// the larger frames of a sanitized build. Only the pages used are committed,
// but a system may refuse to reserve a large stack, so smaller ones are tried,
// largest first.
constexpr std::size_t STACK_BYTES_PER_LEVEL = 4096;
constexpr std::size_t STACK_SIZES[] = {std::size_t{4} << 30, std::size_t{1} << 30, std::size_t{256} << 20,
                                       std::size_t{32} << 20};
// Nesting allowed on the process's own stack (commonly 8 MiB).
constexpr int MAIN_STACK_NESTING = 1000;

// Whether the process's own stack holds the given nesting, with room to spare
// for what runs below compile.
bool mainStackHolds(long long levels) {
    rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0)
        return false;
    const rlim_t needed = static_cast<rlim_t>(levels) * STACK_BYTES_PER_LEVEL + (rlim_t{1} << 20);
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed;
}

// Every level of nesting opens with a byte of its own, a "(" or a "{", so the
// source left to read bounds how deep it can nest.
long long deepestPossibleNesting(const Parser* parser) {
    const Scanner* scanner = parser->scanner;
    return static_cast<long long>(scanner->length - scanner->position) + (parser->current != nullptr ? 1 : 0);
}

struct CompileJob {
    Parser* parser;
    std::FILE* out;
    LineMap* map;
    CompileOutput what;
};

void* runCompile(void* argument) {
    CompileJob* job = static_cast<CompileJob*>(argument);
    compile(job->parser, job->out, job->map, job->what);
    return nullptr;
}

// The smallest stack that holds the given nesting, the one tried first:
// larger ones would give a limit the source cannot reach.
std::size_t firstStack(long long deepest) {
    std::size_t first = 0;
    while (first + 1 < std::size(STACK_SIZES) &&
           static_cast<long long>(STACK_SIZES[first + 1] / STACK_BYTES_PER_LEVEL) >= deepest)
        ++first;
    return first;
}

// Runs body(argument) on a thread of its own with a stack for the given
// nesting, smaller ones tried after it, and sets *limit to the nesting that
// stack holds. False when no thread could be started.
bool runOnDeepStack(long long deepest, void* (*body)(void*), void* argument, int* limit) {
    const std::size_t first = firstStack(deepest);
    for (std::size_t index = first; index < std::size(STACK_SIZES); ++index) {
        const std::size_t size = STACK_SIZES[index];
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            break;
        const long long levels = static_cast<long long>(size / STACK_BYTES_PER_LEVEL);
        *limit = levels < MAX_NESTING ? static_cast<int>(levels) : MAX_NESTING;
        pthread_t thread;
        const bool started = pthread_attr_setstacksize(&attributes, size) == 0 &&
                             pthread_create(&thread, &attributes, body, argument) == 0;
        pthread_attr_destroy(&attributes);
        if (started) {
            pthread_join(thread, nullptr);
            return true;
        }
    }
    *limit = MAIN_STACK_NESTING;
    return false;
}

// A compile inside another program: where its fatal error returns to, and
// what it has made that is not yet released.
struct InProcessRun {
    const char* path = nullptr;
    const std::string* text = nullptr;
    DiagnosticStyle style = PLAIN_DIAGNOSTICS;
    std::FILE* out = nullptr;
    std::FILE* errors = nullptr;
    LineMap* map = nullptr;
    int nestingLimit = MAIN_STACK_NESTING;
    Parser* parser = nullptr;
    ProgramOutput* program = nullptr;
    pthread_t thread{};
    std::jmp_buf fatal;
    bool failed = false;
};

std::mutex inProcessTurn;
InProcessRun* activeRun = nullptr;

// A fatal message has been written: back to the start of the run. Anywhere
// but on the run's own thread the process ends, as it would have.
[[noreturn]] void returnToRun() {
    if (activeRun == nullptr || !pthread_equal(pthread_self(), activeRun->thread))
        std::exit(1);
    std::longjmp(activeRun->fatal, 1);
}

void* runInProcess(void* argument) {
    InProcessRun* run = static_cast<InProcessRun*>(argument);
    run->thread = pthread_self();
    setMessageStream(run->errors);
    setFatalExit(returnToRun);
    if (setjmp(run->fatal) != 0) {
        run->failed = true;
        setFatalExit(nullptr);
        setMessageStream(nullptr);
        return nullptr;
    }
    if (run->text == nullptr) {
        run->parser = createFileParser(run->path);
    } else {
        run->parser = createParser(createScanner(run->text->data(), static_cast<std::int64_t>(run->text->size())));
        run->parser->flags |= OWNS_SCANNER;
    }
    setDiagnosticStyle(run->parser, run->path, run->style, false);
    run->parser->nestingLimit = run->nestingLimit;
    compileStatements(run->parser, run->out, run->map, &run->program);
    setFatalExit(nullptr);
    setMessageStream(nullptr);
    return nullptr;
}

// The text a memory stream has gathered, the stream closed.
std::string closeMemoryStream(std::FILE* stream, char** bytes, std::size_t* size) {
    std::fclose(stream);
    std::string text(*bytes != nullptr ? *bytes : "", *bytes != nullptr ? *size : 0);
    std::free(*bytes);
    return text;
}

}  // namespace

void compileWithDeepStack(Parser* parser, std::FILE* out, LineMap* map, CompileOutput what) {
    // A source too short to nest past what the process's own stack holds needs
    // no thread, and for it no limit could be reached on any stack.
    const long long deepest = deepestPossibleNesting(parser);
    if (deepest <= MAIN_STACK_NESTING && mainStackHolds(deepest)) {
        parser->nestingLimit = MAIN_STACK_NESTING;
        compile(parser, out, map, what);
        return;
    }
    CompileJob job{parser, out, map, what};
    if (!runOnDeepStack(deepest, runCompile, &job, &parser->nestingLimit))
        compile(parser, out, map, what);
}

std::size_t compileStackBytes(std::int64_t sourceBytes) {
    return STACK_SIZES[firstStack(static_cast<long long>(sourceBytes) + 1)];
}

void compileInProcess(const char* path, const std::string_view* text, DiagnosticStyle style,
                      CompiledProgram* compiled) {
    std::lock_guard<std::mutex> turn(inProcessTurn);
    // The run's text, ended by a NUL as a file read is.
    const std::string source = text != nullptr ? std::string(*text) : std::string();
    long long deepest = static_cast<long long>(source.size()) + 1;
    struct stat file;
    if (text == nullptr)
        deepest = stat(path, &file) == 0 ? static_cast<long long>(file.st_size) + 1 : 1;
    char* outBytes = nullptr;
    char* errorBytes = nullptr;
    char* mapBytes = nullptr;
    std::size_t outSize = 0, errorSize = 0, mapSize = 0;
    std::FILE* out = open_memstream(&outBytes, &outSize);
    std::FILE* errors = open_memstream(&errorBytes, &errorSize);
    std::FILE* map = open_memstream(&mapBytes, &mapSize);
    if (out == nullptr || errors == nullptr || map == nullptr) {
        for (std::FILE* stream : {out, errors, map})
            if (stream != nullptr)
                std::fclose(stream);
        std::free(outBytes);
        std::free(errorBytes);
        std::free(mapBytes);
        *compiled = CompiledProgram{1, "", "cannot allocate memory for the compile's output", ""};
        return;
    }
    // As at the start of a process of its own.
    resetLabels();
    resetReportedErrors();
    LineMap lineMap;
    InProcessRun run;
    run.path = path;
    run.text = text != nullptr ? &source : nullptr;
    run.style = style;
    run.out = out;
    run.errors = errors;
    run.map = &lineMap;
    activeRun = &run;
    if (!runOnDeepStack(deepest, runInProcess, &run, &run.nestingLimit))
        runInProcess(&run);
    activeRun = nullptr;
    if (run.program != nullptr)
        discardProgram(run.program);
    if (run.parser != nullptr)
        freeParser(run.parser);
    if (!run.failed)
        writeLineMap(&lineMap, map);
    compiled->status = run.failed || reportedErrorCount() != 0 ? 1 : 0;
    compiled->assembly = closeMemoryStream(out, &outBytes, &outSize);
    compiled->messages = closeMemoryStream(errors, &errorBytes, &errorSize);
    compiled->lineMap = closeMemoryStream(map, &mapBytes, &mapSize);
}
