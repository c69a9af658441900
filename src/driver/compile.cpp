#include "driver/compile.h"

#include <pthread.h>

#include "back/codegen.h"
#include "driver/messages.h"

void compile(Parser* parser, std::FILE* out) {
    Node* tree = parseProgram(parser);
    generateProgram(tree, out);
    freeTree(tree);
}

namespace {

// Room for MAX_NESTING levels of the parser's rules and the tree walks, with
// the larger frames of a sanitized build. Only the pages used are committed.
constexpr std::size_t STACK_BYTES = std::size_t{4} << 30;

struct CompileJob {
    Parser* parser;
    std::FILE* out;
};

void* runCompile(void* argument) {
    CompileJob* job = static_cast<CompileJob*>(argument);
    compile(job->parser, job->out);
    return nullptr;
}

}  // namespace

void compileWithDeepStack(Parser* parser, std::FILE* out) {
    CompileJob job{parser, out};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, STACK_BYTES) != 0 ||
        pthread_create(&thread, &attributes, runCompile, &job) != 0)
        fatalError("cannot allocate %lld bytes for stack", static_cast<long long>(STACK_BYTES));
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}
