#include "driver/compile.h"

#include <iterator>

#include <pthread.h>
#include <sys/resource.h>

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
    ProgramOutput* program = startProgram(out, map);
    while (Node* statement = parseTopStatement(parser)) {
        addStatements(program, statement);
        freeTree(statement);
    }
    finishParse(parser);
    finishProgram(program);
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
    // The smallest stack that holds the deepest nesting the source can reach
    // is tried first: larger ones would give a limit it cannot reach.
    std::size_t first = 0;
    while (first + 1 < std::size(STACK_SIZES) &&
           static_cast<long long>(STACK_SIZES[first + 1] / STACK_BYTES_PER_LEVEL) >= deepest)
        ++first;
    CompileJob job{parser, out, map, what};
    for (std::size_t index = first; index < std::size(STACK_SIZES); ++index) {
        const std::size_t size = STACK_SIZES[index];
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            break;
        const long long levels = static_cast<long long>(size / STACK_BYTES_PER_LEVEL);
        parser->nestingLimit = levels < MAX_NESTING ? static_cast<int>(levels) : MAX_NESTING;
        pthread_t thread;
        const bool started = pthread_attr_setstacksize(&attributes, size) == 0 &&
                             pthread_create(&thread, &attributes, runCompile, &job) == 0;
        pthread_attr_destroy(&attributes);
        if (started) {
            pthread_join(thread, nullptr);
            return;
        }
    }
    parser->nestingLimit = MAIN_STACK_NESTING;
    compile(parser, out, map, what);
}
