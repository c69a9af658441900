/*
 * Checks reading whole files, querying a stream's size and writing exact byte counts, using real
 * files. Most tests store known bytes in a fresh temporary file, pass its path to the function
 * under test, then compare and remove it. A buffer delivered by readFile belongs to the caller and
 * is released with free. Failures end the process with status 1, so they run in death-test
 * children and are judged by their message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include "common/fileio.h"

namespace {

// mkstemp overwrites the X's in place, so path must be a writable array and holds the final name
// afterwards. Closing the stream also closes fd; the caller removes the file.
std::string writeTemporary(const std::string& bytes) {
    char path[] = "/tmp/tern-fileio-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    std::FILE* stream = fdopen(fd, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fclose(stream);
    return path;
}

TEST(ReadFile, DeliversEveryByteAndATerminatingNul) {
    // The third case needs its explicit count of 6 (x, 1A, y, 00, z, FF), since construction from
    // a plain literal would stop at the embedded NUL.
    const std::string cases[] = {
        std::string(),
        std::string("a\r\nb\r\n"),
        std::string("x\x1a"
                    "y\0z\xff",
                    6),
        std::string(200000, 'q'),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        const std::string path = writeTemporary(bytes);
        char* buffer = nullptr;
        const std::int64_t length = readFile(path.c_str(), &buffer);
        std::remove(path.c_str());
        ASSERT_EQ(length, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), bytes);
        // The terminator lies just past the counted bytes: for the empty file the length is 0 and
        // buffer[0] is already the NUL.
        EXPECT_EQ(buffer[length], '\0');
        std::free(buffer);
    }
}

// Files the kernel makes up report a size (often a page) that is not what
// they hold; the file is read to its end all the same.
TEST(ReadFile, ReadsToTheEndWhateverSizeIsReported) {
    const char* candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/mm/transparent_hugepage/defrag",
                                "/sys/power/state", "/sys/kernel/profiling", "/sys/devices/system/cpu/online"};
    for (const char* path : candidates) {
        struct stat info {};
        std::ifstream in(path, std::ios::binary);
        if (stat(path, &info) != 0 || !in)
            continue;
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Only a file that holds something yet reports more than it holds can show the difference,
        // for example 4096 reported and 30 read. One such file is enough, hence the return below.
        if (bytes.empty() || static_cast<std::size_t>(info.st_size) <= bytes.size())
            continue;
        SCOPED_TRACE(path);
        char* buffer = nullptr;
        const std::int64_t length = readFile(path, &buffer);
        ASSERT_EQ(length, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), bytes);
        EXPECT_EQ(buffer[length], '\0');
        std::free(buffer);
        return;
    }
    GTEST_SKIP() << "no file here reports a size larger than what it holds";
}

TEST(FileSize, KeepsThePosition) {
    const std::string path = writeTemporary("hello");
    std::FILE* stream = openForReading(path.c_str());
    std::fgetc(stream);
    // One byte has been consumed, so the size must still count from the file's start, and the next
    // read must give the second byte.
    EXPECT_EQ(fileSize(stream), 5);
    EXPECT_EQ(std::fgetc(stream), 'e');
    std::fclose(stream);
    std::remove(path.c_str());
}

TEST(WriteAll, WritesExactly) {
    const std::string path = writeTemporary("");
    std::FILE* stream = openForWriting(path.c_str());
    writeAll(stream, "abc", 3);
    std::fclose(stream);
    char* buffer = nullptr;
    EXPECT_EQ(readFile(path.c_str(), &buffer), 3);
    EXPECT_STREQ(buffer, "abc");
    std::free(buffer);
    std::remove(path.c_str());
}

TEST(FileIoDeathTest, FailuresAreFatal) {
    char* buffer = nullptr;
    EXPECT_EXIT(readFile("/nonexistent/tern/x.tern", &buffer), testing::ExitedWithCode(1),
                "^can't open file for reading: /nonexistent/tern/x.tern\n$");
    EXPECT_EXIT(openForWriting("/nonexistent/tern/out"), testing::ExitedWithCode(1),
                "^can't open file for writing: /nonexistent/tern/out\n$");
    // A directory can be opened for reading on Linux but not read, so the failure comes from the
    // read and carries the other message.
    EXPECT_EXIT(readFile("/tmp", &buffer), testing::ExitedWithCode(1), "^file read failed\n$");
    // Without buffering the bytes reach the full device inside writeAll; a buffered stream could
    // accept three bytes and fail only when flushed.
    EXPECT_EXIT(
        {
            std::FILE* full = std::fopen("/dev/full", "wb");
            std::setvbuf(full, nullptr, _IONBF, 0);
            writeAll(full, "abc", 3);
        },
        testing::ExitedWithCode(1), "^file write failed\n$");
    EXPECT_EXIT(
        {
            std::FILE* empty = std::fopen("/dev/null", "rb");
            char byte;
            readAll(empty, &byte, 1);
        },
        testing::ExitedWithCode(1), "^file read failed\n$");
}

}  // namespace
