// Buffered output of the generated text: lines are assembled in one block and
// written to the stream in large pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "debug/linemap.h"

// Where the output came from (the marks of debug/linemap.h), for a view that
// ties output lines to source lines.
//
// What the output computes, for the views that show a statement's values: from
// each mark's byte offset on, up to the next mark, the code evaluates one node
// of the tree (kind 0: none, the frame or the jumps around blocks). The node
// is named by its kind and its source span, the byte offsets of its first and
// last character; pushes says whether the code ends by pushing its value.
struct ExpressionMark {
    std::uint64_t offset;
    std::int64_t first;
    std::int64_t last;
    std::int32_t kind;
    std::int32_t pushes;
};

struct LineMap {
    std::vector<LineMark> marks;
    bool marksExpressions = false;  // whether the expression marks are wanted
    std::vector<ExpressionMark> expressions;
};

// Writes the map as text, one "OFFSET LINE" line per mark.
void writeLineMap(const LineMap* map, std::FILE* stream);

// Writes the expression marks as text, one line per mark, the spans as lines
// and columns of the source: "OFFSET LINE COLUMN ENDLINE ENDCOLUMN KIND PUSHES".
void writeExpressionMap(const LineMap* map, const char* source, std::int64_t length, std::FILE* stream);

// A piece of output held in memory: one filled buffer. continues: it begins
// inside a piece of text begun in the chunk before (a long text written in
// parts), so the output may not be cut in two at its start.
struct OutputChunk {
    char* bytes;
    std::size_t size;
    std::size_t capacity;
    bool continues;
};

// Output goes to a stream, or is held in memory when it cannot be written yet
// (the code of a program comes after its declarations, which are known only
// at its end): then each filled buffer is kept as a chunk, and a new one taken.
struct Output {
    std::FILE* stream;  // none while held
    char* buffer;
    std::size_t capacity;
    std::size_t used;
    std::uint64_t flushed;  // bytes handed on so far, to the stream or to chunks
    LineMap* lineMap;       // none unless the run records where its lines came from
    std::vector<OutputChunk> chunks;  // held output: the filled buffers, in order
    bool continues = false;  // the buffer begins inside a text begun in the last chunk
    std::vector<OutputChunk> spares;  // emptied buffers, taken before new ones (clearHeldOutput)
};

// The map, when given, receives the marks of markSourceLine.
Output* createOutput(std::FILE* stream, LineMap* lineMap = nullptr);
// Output held in memory, as chunks.
Output* createHeldOutput();
// Writes what is still buffered (or, held, keeps it) and releases the record
// with any chunks it holds.
void freeOutput(Output* out);
void flushOutput(Output* out);
// Empties held output to be filled again, keeping its buffers for reuse:
// memory used again costs no fresh pages.
void clearHeldOutput(Output* out);

// Writes text too long for the buffer's room, in pieces.
void writeLongText(Output* out, std::string_view text);

inline void writeText(Output* out, std::string_view text) {
    if (text.size() > out->capacity - out->used) {
        writeLongText(out, text);
        return;
    }
    std::memcpy(out->buffer + out->used, text.data(), text.size());
    out->used += text.size();
}

void writeNumber(Output* out, unsigned number);

void addLineMark(LineMap* map, std::uint64_t offset, std::int32_t line);

// What is written from here on belongs to the given source line.
inline void markSourceLine(Output* out, std::int32_t line) {
    if (out->lineMap != nullptr)
        addLineMark(out->lineMap, out->flushed + out->used, line);
}

void addExpressionMark(LineMap* map, const ExpressionMark& mark);

// What is written from here on evaluates the marked node (offset set here).
inline void markExpression(Output* out, ExpressionMark mark) {
    if (out->lineMap != nullptr && out->lineMap->marksExpressions) {
        mark.offset = out->flushed + out->used;
        addExpressionMark(out->lineMap, mark);
    }
}

inline void writePiece(Output* out, std::string_view text) {
    writeText(out, text);
}
template <std::size_t N>
inline void writePiece(Output* out, const char (&text)[N]) {
    writeText(out, std::string_view(text, N - 1));
}
inline void writePiece(Output* out, unsigned number) {
    writeNumber(out, number);
}

// Writes the pieces, texts and label numbers, followed by a line feed.
template <typename... Pieces>
void writeLine(Output* out, const Pieces&... pieces) {
    (writePiece(out, pieces), ...);
    writeText(out, "\n");
}

// A fixed line, the commonest kind, with one test for room.
template <std::size_t N>
void writeLine(Output* out, const char (&text)[N]) {
    if (N > out->capacity - out->used)
        flushOutput(out);
    std::memcpy(out->buffer + out->used, text, N - 1);
    out->buffer[out->used + N - 1] = '\n';
    out->used += N;
}
