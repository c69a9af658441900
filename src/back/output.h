// Buffered output of the generated text: lines are assembled in one block and
// written to the stream in large pieces.
#pragma once

#include <cstdio>
#include <cstring>
#include <string_view>

struct Output {
    std::FILE* stream;
    std::size_t used;
    char buffer[1 << 16];
};

Output* createOutput(std::FILE* stream);
// Writes what is still buffered and releases the record.
void freeOutput(Output* out);
void flushOutput(Output* out);

inline void writeText(Output* out, std::string_view text) {
    if (text.size() > sizeof out->buffer - out->used) {
        flushOutput(out);
        if (text.size() > sizeof out->buffer) {
            std::fwrite(text.data(), 1, text.size(), out->stream);
            return;
        }
    }
    std::memcpy(out->buffer + out->used, text.data(), text.size());
    out->used += text.size();
}

void writeNumber(Output* out, unsigned number);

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
    if (N > sizeof out->buffer - out->used)
        flushOutput(out);
    std::memcpy(out->buffer + out->used, text, N - 1);
    out->buffer[out->used + N - 1] = '\n';
    out->used += N;
}
