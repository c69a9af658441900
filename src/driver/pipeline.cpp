#include "driver/pipeline.h"

#ifndef __EMSCRIPTEN__
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <pthread.h>

#include "common/pool.h"

// The statements pass in large batches, a few ahead at most. Each batch's
// nodes and tokens come from an arena of its own, carved in order, so the
// second thread reads them as they were written, and the whole batch is
// given back at once when its code is made; the arena then serves a later
// batch.
namespace {

constexpr std::size_t BATCH_STATEMENTS = 4096;
constexpr std::size_t BATCHES_AHEAD = 4;

struct Batch {
    std::vector<Node*> statements;
    Arena* arena = nullptr;
};

struct Pipeline {
    ProgramOutput* program;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Batch> parsed;  // waiting for their code
    std::vector<Batch> done;   // their code made, their arenas to be reset
    bool ended = false;        // no batch will follow those parsed
};

void* generateBatches(void* argument) {
    Pipeline* pipeline = static_cast<Pipeline*>(argument);
    std::unique_lock<std::mutex> guard(pipeline->lock);
    for (;;) {
        pipeline->changed.wait(guard, [pipeline] { return !pipeline->parsed.empty() || pipeline->ended; });
        if (pipeline->parsed.empty())
            return nullptr;
        Batch batch = std::move(pipeline->parsed.front());
        pipeline->parsed.pop_front();
        guard.unlock();
        for (Node* statement : batch.statements)
            addStatements(pipeline->program, statement);
        guard.lock();
        pipeline->done.push_back(std::move(batch));
        pipeline->changed.notify_all();
    }
}

// Where the parser's nodes and tokens come from from now on. The lookahead
// token is the next statement's: it moves to the new arena, so that nothing
// the parser holds is left in the old one.
void parseInto(Parser* parser, Arena* arena) {
    Token* lookahead = parser->current;
    takeNodesFrom(arena);
    takeTokensFrom(arena);
    if (lookahead != nullptr)
        parser->current = copyToken(lookahead);
}

// The arenas of finished batches, reset for the batches to come.
void recycle(std::vector<Batch>* finished, std::vector<Arena*>* spare) {
    for (Batch& batch : *finished) {
        resetArena(batch.arena);
        spare->push_back(batch.arena);
    }
    finished->clear();
}

Arena* takeArena(std::vector<Arena*>* spare) {
    if (spare->empty())
        return createRecord<Arena>("arena");
    Arena* arena = spare->back();
    spare->pop_back();
    return arena;
}

// Hands the batch to the code generator, waiting while it is far enough
// behind, and gives the parser the next batch's arena.
void handOver(Parser* parser, Pipeline* pipeline, Batch* batch, std::vector<Arena*>* spare) {
    std::vector<Batch> finished;
    {
        std::unique_lock<std::mutex> guard(pipeline->lock);
        pipeline->changed.wait(guard, [pipeline] { return pipeline->parsed.size() < BATCHES_AHEAD; });
        pipeline->parsed.push_back(std::move(*batch));
        finished.swap(pipeline->done);
    }
    pipeline->changed.notify_all();
    recycle(&finished, spare);
    *batch = Batch{{}, takeArena(spare)};
    batch->statements.reserve(BATCH_STATEMENTS);
    parseInto(parser, batch->arena);
}

// The size of the calling thread's stack: the code generator walks the
// trees as deep as the parser made them.
std::size_t ownStackBytes() {
    pthread_attr_t attributes;
    std::size_t bytes = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    if (pthread_attr_getstacksize(&attributes, &bytes) != 0)
        bytes = 0;
    pthread_attr_destroy(&attributes);
    return bytes;
}

}  // namespace

bool compileStatementsPipelined(Parser* parser, ProgramOutput* program) {
    const std::size_t stack = ownStackBytes();
    pthread_attr_t attributes;
    if (stack == 0 || pthread_attr_init(&attributes) != 0)
        return false;
    Pipeline pipeline{program, {}, {}, {}, {}, false};
    pthread_t generator;
    const bool started = pthread_attr_setstacksize(&attributes, stack) == 0 &&
                         pthread_create(&generator, &attributes, generateBatches, &pipeline) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        return false;
    std::vector<Arena*> spare;
    Batch batch{{}, takeArena(&spare)};
    // The lookahead was read before any arena: its copy goes to the first.
    Token* first = parser->current;
    parseInto(parser, batch.arena);
    if (first != nullptr) {
        takeTokensFrom(nullptr);
        freeToken(first);
        takeTokensFrom(batch.arena);
    }
    while (Node* statement = parseTopStatement(parser)) {
        batch.statements.push_back(statement);
        if (batch.statements.size() == BATCH_STATEMENTS)
            handOver(parser, &pipeline, &batch, &spare);
    }
    // What the parser still holds goes back to the pools of its own.
    parseInto(parser, nullptr);
    {
        std::lock_guard<std::mutex> guard(pipeline.lock);
        pipeline.parsed.push_back(std::move(batch));
        pipeline.ended = true;
    }
    pipeline.changed.notify_all();
    pthread_join(generator, nullptr);
    recycle(&pipeline.done, &spare);
    for (Arena* arena : spare) {
        freeArena(arena);
        freeRecord(arena);
    }
    return true;
}
#else
// No threads in the browser: the caller compiles the statements itself.
bool compileStatementsPipelined(Parser*, ProgramOutput*) {
    return false;
}
#endif

