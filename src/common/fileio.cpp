#include "common/fileio.h"

#include <cstdlib>
#include <cstring>

#include "common/messages.h"

std::int64_t fileSize(std::FILE* stream) {
    const off_t start = ftello(stream);
    if (start < 0 || fseeko(stream, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(stream);
    if (fseeko(stream, start, SEEK_SET) != 0)
        return -1;
    return end;
}

std::FILE* openForReading(const char* path) {
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr)
        fatalError("can't open file for reading: %s", path);
    return stream;
}

std::FILE* openForWriting(const char* path) {
    std::FILE* stream = std::fopen(path, "wb");
    if (stream == nullptr)
        fatalError("can't open file for writing: %s", path);
    return stream;
}

int readAll(std::FILE* stream, void* buffer, std::size_t count) {
    if (std::fread(buffer, 1, count, stream) != count)
        fatalError("file read failed");
    return 0;
}

void writeAll(std::FILE* stream, const void* buffer, std::size_t count) {
    if (std::fwrite(buffer, 1, count, stream) != count)
        fatalError("file write failed");
}

static char* allocateFileBuffer(char* buffer, std::int64_t bytes, const char* path) {
    char* grown = nullptr;
    if (bytes > 0 && static_cast<std::uint64_t>(bytes) <= SIZE_MAX)
        grown = static_cast<char*>(std::realloc(buffer, static_cast<std::size_t>(bytes)));
    if (grown == nullptr)
        fatalError("error allocating %lld bytes for file: %s", static_cast<long long>(bytes), path);
    return grown;
}

std::int64_t readFile(const char* path, char** buffer) {
    std::FILE* stream = openForReading(path);
    std::int64_t size = fileSize(stream);

    // A directory opens but cannot be read: find out before trusting its size.
    const int first = std::fgetc(stream);
    if (first == EOF && std::ferror(stream))
        fatalError("file read failed");
    if (first != EOF)
        std::ungetc(first, stream);
    if (size > INT64_MAX / 2)
        size = -1;  // no real file is this large; read it as a stream

    // A file of known size is read in one piece. A pipe or a device has no size,
    // and a file may grow while it is read, so whatever follows is read in
    // pieces until the end. The told size is only a guess: some files (those
    // the kernel makes up, as under /sys) report more than they hold, so the
    // end comes where the reading stops.
    std::int64_t told = first != EOF && size > 0 ? size : 0;
    std::int64_t capacity = told + 1;
    char* data = allocateFileBuffer(nullptr, capacity, path);
    std::int64_t length = 0;
    if (told > 0)
        length = static_cast<std::int64_t>(std::fread(data, 1, static_cast<std::size_t>(told), stream));
    if (std::ferror(stream))
        fatalError("file read failed");
    bool more = first != EOF && length == told;
    if (told > 0 && more) {  // the told size is read: look for more only past it
        const int next = std::fgetc(stream);
        more = next != EOF;
        if (more)
            std::ungetc(next, stream);
    }
    while (more) {
        if (capacity - length < 2) {
            capacity = capacity < 65536 ? 65536 : capacity * 2;
            data = allocateFileBuffer(data, capacity, path);
        }
        const std::size_t room = static_cast<std::size_t>(capacity - length - 1);
        const std::size_t got = std::fread(data + length, 1, room, stream);
        length += static_cast<std::int64_t>(got);
        more = got == room;
    }
    if (std::ferror(stream))
        fatalError("file read failed");
    std::fclose(stream);

    data[length] = '\0';
    *buffer = data;
    return length;
}

bool readWholeFile(const char* path, std::string* text, bool* opened) {
    std::FILE* stream = std::fopen(path, "rb");
    if (opened != nullptr)
        *opened = stream != nullptr;
    if (stream == nullptr)
        return false;
    text->clear();
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, stream)) > 0)
        text->append(block, got);
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    return !failed;
}
