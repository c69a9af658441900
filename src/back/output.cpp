#include "back/output.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <unordered_map>

#include "common/messages.h"
#include "common/pool.h"
#include "front/tree.h"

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
                                std::uint64_t{0}, lineMap, std::vector<OutputChunk>{}, false,
                                std::vector<OutputChunk>{});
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
        out->chunks.push_back(OutputChunk{out->buffer, out->used, out->capacity, out->continues});
        out->continues = false;
        out->flushed += out->used;
        out->used = 0;
        if (!out->spares.empty()) {
            out->buffer = out->spares.back().bytes;
            out->capacity = out->spares.back().capacity;
            out->spares.pop_back();
            return;
        }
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
    out->continues = true;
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
        if (!text.empty()) {
            flushOutput(out);
            out->continues = true;
        }
    }
}

void clearHeldOutput(Output* out) {
    // Taken again in the order they were filled, the small ones first.
    out->spares.insert(out->spares.end(), out->chunks.rbegin(), out->chunks.rend());
    out->chunks.clear();
    out->used = 0;
    out->flushed = 0;
    out->continues = false;
}

void freeOutput(Output* out) {
    if (out->stream != nullptr)
        flushOutput(out);
    if (activeOutput == out)
        activeOutput = nullptr;
    for (const OutputChunk& chunk : out->chunks)
        std::free(chunk.bytes);
    for (const OutputChunk& chunk : out->spares)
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

// As with the line marks, of two marks at one offset the later one holds.
void addExpressionMark(LineMap* map, const ExpressionMark& mark) {
    std::vector<ExpressionMark>& marks = map->expressions;
    if (!marks.empty() && marks.back().offset == mark.offset)
        marks.pop_back();
    marks.push_back(mark);
}

namespace {

// The source's parentheses, each with the one that closes or opens it (-1
// for none: a "(" left open).
using ParenMatches = std::unordered_map<std::int64_t, std::int64_t>;

ParenMatches matchParens(const char* source, std::int64_t length) {
    ParenMatches matches;
    std::vector<std::int64_t> open;
    for (std::int64_t at = 0; at < length; ++at) {
        if (source[at] == '(') {
            open.push_back(at);
            matches[at] = -1;
        } else if (source[at] == ')' && !open.empty()) {
            matches[open.back()] = at;
            matches[at] = open.back();
            open.pop_back();
        }
    }
    return matches;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The tree keeps no parentheses: a node's first and last operand give its
// span without them. A parenthesised operand at either end is taken in
// whole: a "(" just before the span whose ")" is within it, and a ")" just
// after it whose "(" is within it. Parentheses around the node itself stay out.
void widenOverParens(const char* source, std::int64_t length, const ParenMatches& matches, std::int64_t* first,
                     std::int64_t* last) {
    const std::int64_t innerFirst = *first, innerLast = *last;
    for (std::int64_t at = innerFirst - 1; at >= 0 && (isBlank(source[at]) || source[at] == '('); --at) {
        if (source[at] != '(')
            continue;
        const std::int64_t close = matches.at(at);
        if (close < 0 || close > innerLast)
            break;
        *first = at;
    }
    for (std::int64_t at = innerLast + 1; at < length && (isBlank(source[at]) || source[at] == ')'); ++at) {
        if (source[at] != ')')
            continue;
        const auto open = matches.find(at);
        if (open == matches.end() || open->second < innerFirst)
            break;
        *last = at;
    }
}

}  // namespace

void writeExpressionMap(const LineMap* map, const char* source, std::int64_t length, std::FILE* stream) {
    const ParenMatches matches = matchParens(source, length);
    // Where each line begins, to turn a span's offsets into lines and columns.
    std::vector<std::int64_t> lineStarts{0};
    for (std::int64_t at = 0; at < length; ++at)
        if (source[at] == '\n')
            lineStarts.push_back(at + 1);
    auto place = [&](std::int64_t offset, long long* line, long long* column) {
        const auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
        *line = after - lineStarts.begin();
        *column = offset - *(after - 1) + 1;
    };
    for (const ExpressionMark& mark : map->expressions) {
        long long line = 0, column = 0, endLine = 0, endColumn = 0;
        const bool hasNode = mark.kind > 0 && mark.kind < NODE_KIND_END;
        if (hasNode) {
            std::int64_t first = mark.first, last = mark.last;
            if (mark.kind != NODE_IDENT && mark.kind != NODE_LITERAL && mark.kind != NODE_READ)
                widenOverParens(source, length, matches, &first, &last);
            place(first, &line, &column);
            place(last, &endLine, &endColumn);
        }
        std::fprintf(stream, "%llu %lld %lld %lld %lld %s %d\n", static_cast<unsigned long long>(mark.offset), line,
                     column, endLine, endColumn,
                     hasNode ? nodeKindNames[mark.kind].data() : "-", static_cast<int>(mark.pushes));
    }
}
