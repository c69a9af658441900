#include "driver/compile.h"

#include <pthread.h>

#include "back/frame.h"
#include "common/messages.h"
#include "front/treeprint.h"

void compile(Parser* parser, std::FILE* out, LineMap* map, CompileOutput what) {
    Node* tree = parseProgram(parser);
    if (what == WRITE_TREE)
        printTree(tree, out);
    else
        generateProgram(tree, out, map);
    freeTree(tree);
}

namespace {

// Stack for one level of nesting: the parser's rules and the tree walks, with
// the larger frames of a sanitized build. Only the pages used are committed,
// but a system may refuse to reserve a large stack, so smaller ones are tried.
constexpr std::size_t STACK_BYTES_PER_LEVEL = 4096;
constexpr std::size_t STACK_SIZES[] = {std::size_t{4} << 30, std::size_t{1} << 30, std::size_t{256} << 20,
                                       std::size_t{32} << 20};
// Nesting allowed on the process's own stack (commonly 8 MiB).
constexpr int MAIN_STACK_NESTING = 1000;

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
    CompileJob job{parser, out, map, what};
    for (std::size_t size : STACK_SIZES) {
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
