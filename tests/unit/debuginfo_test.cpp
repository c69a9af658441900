// The debug information on small hand-made listings: sections and their
// bases, the listing's own lines and source, the variables under the
// translator's lower-case spelling, statements, and listings whose offsets
// were changed to point outside the memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "debug/debuginfo.h"
#include "debug/linemap.h"

namespace {

using InfoPtr = std::unique_ptr<DebugInfo, decltype(&freeDebugInfo)>;

constexpr std::uint32_t MEMORY = 0x10FFF0;
constexpr std::uint32_t CODE = 0x1100;  // where the listing's code section was loaded
constexpr std::uint32_t DATA = 0x1200;

// A listing line as nasm writes it: line number, offset (none: -1), bytes,
// and the source from column 40.
std::string row(int line, long offset, const std::string& bytes, const std::string& source) {
    char head[64];
    if (offset < 0)
        std::snprintf(head, sizeof head, "%6d %8s %-23s ", line, "", bytes.c_str());
    else
        std::snprintf(head, sizeof head, "%6d %08lX %-23s ", line, offset, bytes.c_str());
    return head + source + "\n";
}

InfoPtr read(const std::string& listing, const std::string& assembly = "", const std::string& map = "") {
    return InfoPtr(createDebugInfo(listing.data(), listing.size(), assembly.data(), assembly.size(), map.data(),
                                   map.size(), CODE, DATA, MEMORY),
                   freeDebugInfo);
}

// The map of ASSEMBLY: each listed text starts a stretch of its source line.
std::string mapOf(const std::string& assembly, const std::vector<std::pair<std::string, int>>& stretches) {
    std::string map = "0 0\n";
    for (const auto& [text, line] : stretches)
        map += std::to_string(assembly.find(text)) + " " + std::to_string(line) + "\n";
    return map;
}

// An .EXE's listing: the header is not loaded, code and data count from
// their own sections' starts.
const std::string EXE_LISTING =
    row(1, -1, "", "section mz start=0 vstart=0") + row(2, 0, "4D5A", "db \"MZ\"") +
    row(3, 2, "0100", "dw 1") + row(4, -1, "", "section code follows=mz align=16 vstart=0") +
    row(5, -1, "", "$main:") + row(6, 0, "E80300", "call $getdec") + row(7, 3, "A3[0000]", "mov [$n],ax") +
    row(8, 6, "A1[0200]", "mov ax,[$ax_1]") + row(9, -1, "", "section data follows=code align=16 vstart=0") +
    row(10, 0, "0000", "$n: dw 0") + row(11, 2, "0000", "$ax_1: dw 0");
const std::string EXE_ASSEMBLY =
    ".model small\n.stack 100h\n.data\nN dw 0\nax_1 dw 0\nzz dw 0\n.code\nmain proc\ncall getdec\nmov  N,ax\n"
    "mov ax,ax_1\nmain endp\n";

TEST(DebugInfo, SectionsPlaceCodeAndDataAndTheHeaderIsNotLoaded) {
    InfoPtr info = read(EXE_LISTING, EXE_ASSEMBLY);
    ASSERT_TRUE(debugListingUnderstood(info.get()));
    EXPECT_EQ(debugListingLine(info.get(), CODE + 0), 6);
    EXPECT_EQ(debugListingLine(info.get(), CODE + 3), 7);
    EXPECT_EQ(debugListingLine(info.get(), CODE + 1), 0);  // inside an instruction, not at its start
    EXPECT_EQ(debugListingLine(info.get(), 0), 0);         // the header's bytes are no code
    EXPECT_EQ(debugAsmLine(info.get(), CODE + 4), 10);     // mov N,ax
    EXPECT_STREQ(debugInstructionText(info.get(), CODE + 3), "mov  N,ax");
    EXPECT_EQ(debugSymbolAddress(info.get(), "main"), static_cast<long>(CODE));
    EXPECT_EQ(debugSymbolAddress(info.get(), "n"), static_cast<long>(DATA));
    EXPECT_EQ(debugSymbolAddress(info.get(), "N"), -1);  // the listing spells it in lower case
    // The listing's source, one line for each line number.
    std::string source = debugListingSource(info.get());
    EXPECT_EQ(source.substr(0, source.find('\n')), "section mz start=0 vstart=0");
    EXPECT_NE(source.find("\ncall $getdec\nmov [$n],ax\n"), std::string::npos);
    EXPECT_EQ(std::count(source.begin(), source.end(), '\n'), 10);
}

TEST(DebugInfo, VariablesAreTheSourcesNamesAtTheListingsLowerCaseSpelling) {
    InfoPtr info = read(EXE_LISTING, EXE_ASSEMBLY);
    // "zz dw 0" has no place in the listing: only placed names count.
    ASSERT_EQ(debugVariableCount(info.get()), 2u);
    struct Expected {
        const char* name;
        const char* spelling;
        std::uint32_t address;
    } expected[] = {{"N", "n", DATA}, {"ax", "ax_1", DATA + 2}};
    for (std::size_t k = 0; k < 2; ++k) {
        const DebugVariable* variable = debugVariable(info.get(), k);
        EXPECT_STREQ(variable->name, expected[k].name);
        EXPECT_STREQ(variable->spelling, expected[k].spelling);
        EXPECT_EQ(variable->address, expected[k].address);
    }
    EXPECT_EQ(debugVariable(info.get(), 2), nullptr);
}

TEST(DebugInfo, StatementsBeginEachStretchButNeverAtAJumpBack) {
    // A .COM: one section; the loop's closing jump belongs to line 1 again.
    std::string listing = row(1, -1, "", "$main:") + row(2, 0, "A1[0000]", "mov ax,[$n]") +
                          row(3, 3, "48", "dec ax") + row(4, 4, "A3[0000]", "mov [$n],ax") +
                          row(5, 7, "EBF7", "jmp short $main") + row(6, 9, "C3", "ret") + row(7, 10, "0000", "$n: dw 0");
    std::string assembly = ".data\nn dw 0\n.code\nmain:\nmov ax,n\ndec ax\nmov  n,ax\njmp main\nret\n";
    InfoPtr info = read(listing, assembly, mapOf(assembly, {{"mov ax,n", 1}, {"mov  n,ax", 2}, {"jmp", 1}, {"ret", 0}}));
    ASSERT_TRUE(debugHasStatements(info.get()));
    std::vector<std::uint32_t> starts;
    for (std::uint32_t at = CODE; at < CODE + 12; ++at)
        if (debugStatementStart(info.get(), at))
            starts.push_back(at - CODE);
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{0, 4}));
    EXPECT_EQ(debugSourceLine(info.get(), CODE + 7), 1);  // the jump is line 1's, and starts nothing
    EXPECT_EQ(debugLineAddress(info.get(), 1), static_cast<long>(CODE));
    EXPECT_EQ(debugLineAddress(info.get(), 2), static_cast<long>(CODE + 4));
    EXPECT_EQ(debugLineAddress(info.get(), 3), -1);
    // Without a map nothing begins a statement.
    EXPECT_FALSE(debugHasStatements(read(listing, assembly).get()));
}

TEST(DebugInfo, OffsetsOutsideTheMemoryNameNothing) {
    // A listing whose offsets were changed: past the memory, and so large
    // that base + offset wraps around 32 bits.
    std::string assembly = ".data\nn dw 0\n.code\nmov ax,1\nmov ax,2\nmov ax,3\n";
    std::string map = mapOf(assembly, {{"mov ax,1", 1}, {"mov ax,2", 2}, {"mov ax,3", 3}});
    for (long offset : {0x10FFF0L - CODE, 0xFFFFFFF0L, 0xFFFFEF00L}) {
        std::string listing = row(1, offset, "B80100", "mov ax,1") + row(2, 0, "B80200", "mov ax,2") +
                              row(3, offset, "B80300", "mov ax,3") + row(4, offset, "0000", "$n: dw 0");
        InfoPtr info = read(listing, assembly, map);
        EXPECT_EQ(debugSourceLine(info.get(), CODE), 2) << offset;
        EXPECT_EQ(debugLineAddress(info.get(), 1), -1) << offset;
        EXPECT_EQ(debugLineAddress(info.get(), 3), -1) << offset;
        EXPECT_EQ(debugSymbolAddress(info.get(), "n"), -1) << offset;
        EXPECT_EQ(debugVariableCount(info.get()), 0u) << offset;
        EXPECT_FALSE(debugStatementStart(info.get(), MEMORY + 8));
    }
    // A variable whose word would reach past the memory's last byte is none.
    std::string last = row(1, -1, "", "section data") + row(2, MEMORY - 1 - DATA, "0000", "$n: dw 0");
    EXPECT_EQ(debugVariableCount(read(last, assembly).get()), 0u);
}

TEST(DebugInfo, EmptyAndForeignTextsGiveNothing) {
    InfoPtr empty = read("");
    EXPECT_FALSE(debugListingUnderstood(empty.get()));
    EXPECT_STREQ(debugListingSource(empty.get()), "");
    EXPECT_EQ(debugAsmLine(empty.get(), CODE), 0);
    EXPECT_STREQ(debugInstructionText(empty.get(), CODE), "");
    InfoPtr foreign = read("not a listing\n\x01\x02\n", "\n\n", "x y\n-1\n");
    EXPECT_FALSE(debugListingUnderstood(foreign.get()));
    EXPECT_EQ(debugVariableCount(foreign.get()), 0u);
}

TEST(LineMapText, WrittenMarksReadBack) {
    std::vector<LineMark> marks = {{0, 0}, {142, 1}, {177, 2}, {18446744073709551615ull, 0}};
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    writeLineMarks(marks.data(), marks.size(), file);
    std::rewind(file);
    char buffer[256];
    std::size_t size = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    std::string text(buffer, size);
    EXPECT_EQ(text, "0 0\n142 1\n177 2\n18446744073709551615 0\n");
    std::vector<LineMark> back = readLineMarks(text + "not a mark\r\n  7 3\r\n");
    ASSERT_EQ(back.size(), 5u);
    for (std::size_t k = 0; k < marks.size(); ++k)
        EXPECT_EQ(back[k].offset, marks[k].offset);
    EXPECT_EQ(back[4].offset, 7u);
    EXPECT_EQ(back[4].line, 3);
}

}  // namespace
