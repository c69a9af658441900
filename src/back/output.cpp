#include "back/output.h"

#include <cstdlib>

#include "common/messages.h"

// The output being written, so that a fatal error, which ends the process
// through exit, still delivers what was written before it.
static Output* activeOutput = nullptr;

static void flushActiveOutput() {
    if (activeOutput != nullptr)
        flushOutput(activeOutput);
}

Output* createOutput(std::FILE* stream, LineMap* lineMap) {
    Output* out = static_cast<Output*>(std::malloc(sizeof(Output)));
    if (out == nullptr)
        fatalError("cannot allocate %d bytes for output", static_cast<int>(sizeof(Output)));
    out->stream = stream;
    out->used = 0;
    out->flushed = 0;
    out->lineMap = lineMap;
    static const bool registered = std::atexit(flushActiveOutput) == 0;
    (void)registered;
    activeOutput = out;
    return out;
}

void flushOutput(Output* out) {
    // A failed write leaves the stream's error mark set; the driver tests it once at the end.
    std::fwrite(out->buffer, 1, out->used, out->stream);
    out->flushed += out->used;
    out->used = 0;
}

void freeOutput(Output* out) {
    flushOutput(out);
    if (activeOutput == out)
        activeOutput = nullptr;
    std::free(out);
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
