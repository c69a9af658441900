#include "back/output.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "common/messages.h"
#include "common/pool.h"

// The output being written, so that a fatal error, which ends the process
// through exit, still delivers what was written before it.
static Output* activeOutput = nullptr;

static void flushActiveOutput() {
    if (activeOutput != nullptr)
        flushOutput(activeOutput);
}

namespace {

// A stream's buffer; held output comes in chunks that start small, so that a
// short program starts at once, and double up to a larger size, fewer to keep.
constexpr std::size_t STREAM_BUFFER_BYTES = std::size_t{1} << 16;
constexpr std::size_t FIRST_CHUNK_BYTES = std::size_t{16} << 10;
constexpr std::size_t LARGEST_CHUNK_BYTES = std::size_t{1} << 20;

char* allocateBuffer(std::size_t bytes) {
    char* buffer = static_cast<char*>(std::malloc(bytes));
    if (buffer == nullptr)
        fatalError("cannot allocate %d bytes for output", static_cast<int>(bytes));
    return buffer;
}

Output* newOutput(std::FILE* stream, LineMap* lineMap, std::size_t capacity) {
    return createRecord<Output>("output", stream, allocateBuffer(capacity), capacity, std::size_t{0},
                                std::uint64_t{0}, lineMap, std::vector<OutputChunk>{});
}

}  // namespace

Output* createOutput(std::FILE* stream, LineMap* lineMap) {
    Output* out = newOutput(stream, lineMap, STREAM_BUFFER_BYTES);
    static const bool registered = std::atexit(flushActiveOutput) == 0;
    (void)registered;
    activeOutput = out;
    return out;
}

Output* createHeldOutput() {
    return newOutput(nullptr, nullptr, FIRST_CHUNK_BYTES);
}

void flushOutput(Output* out) {
    if (out->stream == nullptr) {
        if (out->used == 0)
            return;
        out->chunks.push_back(OutputChunk{out->buffer, out->used});
        out->flushed += out->used;
        out->used = 0;
        out->capacity = std::min(2 * out->capacity, LARGEST_CHUNK_BYTES);
        out->buffer = allocateBuffer(out->capacity);
        return;
    }
    // A failed write leaves the stream's error mark set; the driver tests it once at the end.
    std::fwrite(out->buffer, 1, out->used, out->stream);
    out->flushed += out->used;
    out->used = 0;
}

void writeLongText(Output* out, std::string_view text) {
    flushOutput(out);
    if (out->stream != nullptr && text.size() > out->capacity) {
        std::fwrite(text.data(), 1, text.size(), out->stream);
        out->flushed += text.size();
        return;
    }
    while (!text.empty()) {
        const std::size_t piece = std::min(text.size(), out->capacity - out->used);
        std::memcpy(out->buffer + out->used, text.data(), piece);
        out->used += piece;
        text.remove_prefix(piece);
        if (!text.empty())
            flushOutput(out);
    }
}

void freeOutput(Output* out) {
    if (out->stream != nullptr)
        flushOutput(out);
    if (activeOutput == out)
        activeOutput = nullptr;
    for (const OutputChunk& chunk : out->chunks)
        std::free(chunk.bytes);
    std::free(out->buffer);
    freeRecord(out);
}

void writeNumber(Output* out, unsigned number) {
    char digits[16];
    char* end = digits + sizeof digits;
    char* start = end;
    do {
        *--start = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    writeText(out, std::string_view(start, static_cast<std::size_t>(end - start)));
}

// Marks are kept only where the line changes; of two marks at one offset the
// later one holds, since nothing was written for the earlier.
void addLineMark(LineMap* map, std::uint64_t offset, std::int32_t line) {
    std::vector<LineMark>& marks = map->marks;
    if (!marks.empty() && marks.back().offset == offset)
        marks.pop_back();
    if (marks.empty() || marks.back().line != line)
        marks.push_back(LineMark{offset, line});
}

void writeLineMap(const LineMap* map, std::FILE* stream) {
    writeLineMarks(map->marks.data(), map->marks.size(), stream);
}
