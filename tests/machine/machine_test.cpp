// The machine on small programs assembled here with nasm: the loader (.COM
// and MZ .EXE), the DOS calls, every stop and its message, undefined flags,
// stepping back, and the lines from a listing and a line map.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "machine/machine.h"

namespace {

using MachinePtr = std::unique_ptr<Machine, decltype(&freeMachine)>;

struct Assembled {
    std::vector<std::uint8_t> bytes;
    std::string listing;
};

std::string readAll(const std::string& path) {
    std::string data;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return data;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.append(chunk, got);
    std::fclose(file);
    return data;
}

// nasm -f bin on SOURCE; an empty result where nasm failed.
Assembled assemble(const std::string& source) {
    std::string folder = std::filesystem::temp_directory_path().string() + "/tern-machine-test-XXXXXX";
    std::vector<char> name(folder.begin(), folder.end());
    name.push_back('\0');
    Assembled result;
    if (mkdtemp(name.data()) == nullptr)
        return result;
    std::string dir = name.data();
    {
        std::FILE* file = std::fopen((dir + "/p.nsm").c_str(), "wb");
        std::fwrite(source.data(), 1, source.size(), file);
        std::fclose(file);
    }
    std::string command = "nasm -f bin -o '" + dir + "/p.bin' -l '" + dir + "/p.lst' '" + dir + "/p.nsm' 2>&1";
    int status = std::system(command.c_str());
    if (status == 0) {
        std::string bytes = readAll(dir + "/p.bin");
        result.bytes.assign(bytes.begin(), bytes.end());
        result.listing = readAll(dir + "/p.lst");
    }
    std::remove((dir + "/p.nsm").c_str());
    std::remove((dir + "/p.bin").c_str());
    std::remove((dir + "/p.lst").c_str());
    rmdir(dir.c_str());
    return result;
}

bool haveNasm() {
    return std::system("nasm -v >/dev/null 2>&1") == 0;
}

#define NEED_NASM()                                    \
    do {                                               \
        if (!haveNasm())                               \
            GTEST_SKIP() << "nasm is not installed";   \
    } while (0)

MachinePtr load(const std::vector<std::uint8_t>& program, const std::string& input = "", int options = 0) {
    const char* error = nullptr;
    Machine* machine = createMachine(program.data(), program.size(),
                                     reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), options,
                                     &error);
    EXPECT_NE(machine, nullptr) << error;
    return MachinePtr(machine, freeMachine);
}

// A .COM program from nasm lines (org 100h and bits 16 added).
MachinePtr loadCom(const std::string& lines, const std::string& input = "", int options = 0) {
    Assembled assembled = assemble("bits 16\norg 100h\n" + lines);
    EXPECT_FALSE(assembled.bytes.empty()) << lines;
    return load(assembled.bytes, input, options);
}

std::string output(const Machine* machine) {
    std::size_t size = 0;
    const std::uint8_t* bytes = machineOutput(machine, &size);
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

constexpr unsigned PSP = MACHINE_PSP_SEGMENT;

TEST(MachineLoader, ComStartsAsDosLeavesIt) {
    NEED_NASM();
    MachinePtr machine = loadCom("ret\n");
    for (MachineRegister reg : {REG_CS, REG_DS, REG_ES, REG_SS})
        EXPECT_EQ(machineRegister(machine.get(), reg), PSP);
    EXPECT_EQ(machineRegister(machine.get(), REG_IP), 0x100u);
    EXPECT_EQ(machineRegister(machine.get(), REG_SP), 0xFFFEu);
    EXPECT_EQ(machineReadWord(machine.get(), PSP, 0xFFFE), 0u);
    EXPECT_EQ(machineReadWord(machine.get(), PSP, 0), 0x20CDu);  // int 20h
    EXPECT_EQ(machineCount(machine.get()), 0u);
    // "ret" pops DOS's zero word and reaches the PSP's int 20h.
    EXPECT_EQ(runMachine(machine.get(), 10), MACHINE_EXITED);
    EXPECT_EQ(machineCount(machine.get()), 2u);
}

TEST(MachineLoader, ExeWithRelocationAndStack) {
    NEED_NASM();
    // A small-model layout: code in paragraph 0, data in paragraph 2, the
    // stack in paragraph 3 beyond the file (minimum allocation); one
    // relocation patches the data segment into "mov ax".
    Assembled exe = assemble(
        "bits 16\n"
        "db 'MZ'\n"
        "dw (end - $$) % 512, (end - $$ + 511) / 512, 1, 2, 32, 0xFFFF, 3, 0x100, 0, 0, 0, 28, 0\n"
        "dw 1, 0\n"
        "code: mov ax, 2\n"
        "mov ds, ax\n"
        "mov dx, 0\n"
        "mov cx, 2\n"
        "mov bx, 1\n"
        "mov ah, 40h\n"
        "int 21h\n"
        "mov ax, 4C03h\n"
        "int 21h\n"
        "times 32 + 32 - ($ - $$) db 0\n"
        "db 'hi'\n"
        "end:\n");
    ASSERT_FALSE(exe.bytes.empty());
    MachinePtr machine = load(exe.bytes);
    unsigned image = PSP + 0x10;
    EXPECT_EQ(machineRegister(machine.get(), REG_CS), image);
    EXPECT_EQ(machineRegister(machine.get(), REG_IP), 0u);
    EXPECT_EQ(machineRegister(machine.get(), REG_SS), image + 3);
    EXPECT_EQ(machineRegister(machine.get(), REG_SP), 0x100u);
    EXPECT_EQ(machineRegister(machine.get(), REG_DS), PSP);
    EXPECT_EQ(machineReadWord(machine.get(), image, 1), image + 2);  // relocated
    EXPECT_EQ(runMachine(machine.get(), 100), MACHINE_EXITED);
    EXPECT_EQ(output(machine.get()), "hi");
    EXPECT_EQ(machineExitCode(machine.get()), 3);
    EXPECT_EQ(machineRegister(machine.get(), REG_DS), image + 2);
}

TEST(MachineLoader, RefusesWhatDosWouldNotLoad) {
    const char* error = nullptr;
    const std::uint8_t shortHeader[] = {'M', 'Z', 1, 0, 1, 0};
    std::vector<std::uint8_t> tooLarge(0xFF00, 0x90);
    const std::uint8_t pastTheFile[28] = {'M', 'Z', 0, 0, 1, 0, 0, 0, 0x40, 0};
    struct Case {
        const std::uint8_t* program;
        std::size_t size;
        const char* message;
    } cases[] = {
        {nullptr, 0, "the program is empty"},
        {shortHeader, sizeof shortHeader, "the .EXE header is cut short"},
        {tooLarge.data(), tooLarge.size(), "the program is too large for a .COM file"},
        {pastTheFile, sizeof pastTheFile, "the .EXE header does not fit the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(createMachine(c.program, c.size, nullptr, 0, 0, &error), nullptr);
        EXPECT_STREQ(error, c.message);
    }
}

// Reads the input three bytes at a time and writes back what it read,
// until a read returns nothing.
constexpr const char* ECHO =
    "again: mov dx, buffer\n"
    "mov cx, 3\n"
    "xor bx, bx\n"
    "mov ah, 3Fh\n"
    "int 21h\n"
    "test ax, ax\n"
    "jz done\n"
    "mov cx, ax\n"
    "mov bx, 1\n"
    "mov ah, 40h\n"
    "int 21h\n"
    "jmp again\n"
    "done: mov ax, 4C00h\n"
    "int 21h\n"
    "buffer: times 4 db 0\n";

TEST(MachineDos, ReadsAndWritesThroughHandles) {
    NEED_NASM();
    MachinePtr machine = loadCom(ECHO, "abcde\r\n");
    EXPECT_EQ(runMachine(machine.get(), 1000), MACHINE_EXITED);
    EXPECT_EQ(output(machine.get()), "abcde\r\n");
    EXPECT_EQ(machineInputConsumed(machine.get()), 7u);
    EXPECT_STREQ(machineStopMessage(machine.get()), "the program ended");
}

TEST(MachineDos, UnknownHandleSetsCarry) {
    NEED_NASM();
    // Handle 5 for both calls: AX = 6 (invalid handle), carry set.
    for (const char* call : {"mov ah, 3Fh", "mov ah, 40h"}) {
        SCOPED_TRACE(call);
        MachinePtr machine = loadCom(std::string("mov bx, 5\nmov cx, 1\nclc\n") + call + "\nint 21h\nhlt\n");
        EXPECT_EQ(runMachine(machine.get(), 100), MACHINE_HALTED);
        EXPECT_EQ(machineRegister(machine.get(), REG_AX), 6u);
        EXPECT_TRUE(machineRegister(machine.get(), REG_FLAGS) & FLAG_CF);
        EXPECT_EQ(output(machine.get()), "");
    }
}

TEST(MachineStops, EachWithItsMessageAndTheOutputBefore) {
    NEED_NASM();
    // Each program first writes "ok" (the output must survive the stop).
    const std::string writeOk =
        "mov dx, text\nmov cx, 2\nmov bx, 1\nmov ah, 40h\nint 21h\njmp start\ntext: db 'ok'\nstart:\n";
    // Offsets after the prefix: 3 + 3 + 3 + 2 + 2 + 2 + 2 = 17 bytes, so the
    // case's first instruction is at 0111h.
    struct Case {
        const char* code;
        MachineStop stop;
        const char* message;
        unsigned ip;  // where IP stays
    } cases[] = {
        {"xor dx, dx\nmov ax, 1\nxor cx, cx\ndiv cx\n", MACHINE_DIVIDE,
         "divide error at 0100:0118: division by zero, or a quotient that does not fit in a word", 0x118},
        {"mov dx, 1\nxor ax, ax\nmov cx, 1\ndiv cx\n", MACHINE_DIVIDE,
         "divide error at 0100:0119: division by zero, or a quotient that does not fit in a word", 0x119},
        // An "int 0" instruction is an interrupt, not a divide error.
        {"int 0\n", MACHINE_INTERRUPT, "unexpected interrupt 00h at 0100:0111", 0x111},
        {"int3\n", MACHINE_INTERRUPT, "unexpected interrupt 03h at 0100:0111", 0x111},
        {"int 10h\n", MACHINE_INTERRUPT, "unexpected interrupt 10h at 0100:0111", 0x111},
        {"jmp 9000h:0\n", MACHINE_OUTSIDE, "instruction outside the program at 9000:0000", 0},
        {"jmp 0F000h\n", MACHINE_OUTSIDE, "instruction outside the program at 0100:F000", 0xF000},
        {"db 0Fh, 0Bh\n", MACHINE_INVALID, "invalid instruction at 0100:0111", 0x111},
        {"hlt\n", MACHINE_HALTED, "the program halted (hlt) at 0100:0111", 0x112},
        {"mov ah, 2Ah\nint 21h\n", MACHINE_DOS_CALL, "unsupported DOS call (int 21h, AH=2Ah) at 0100:0113",
         0x113},
        {"jmp $\n", MACHINE_BUDGET, "stopped after 1000 instructions: the program did not end", 0x111},
        // One step of 2^32 - 1 stores, past FFFFh where real mode faults.
        {"mov ecx, -1\na32 rep stosb\n", MACHINE_INTERRUPT, "unexpected interrupt 0Dh at 0100:0117", 0x117},
        {"mov ecx, 10001h\na32 rep movsw\n", MACHINE_INTERRUPT, "unexpected interrupt 0Dh at 0100:0117", 0x117},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        MachinePtr machine = loadCom(writeOk + c.code);
        setMachineBudget(machine.get(), 1000);
        EXPECT_EQ(runMachine(machine.get(), 5000), c.stop);
        EXPECT_STREQ(machineStopMessage(machine.get()), c.message);
        EXPECT_EQ(output(machine.get()), "ok");
        EXPECT_EQ(machineRegister(machine.get(), REG_IP), c.ip);
        // A stopped machine stays stopped.
        std::uint64_t count = machineCount(machine.get());
        EXPECT_EQ(runMachine(machine.get(), 10), c.stop);
        EXPECT_EQ(machineCount(machine.get()), count);
    }
}

// Divisions the host would fault on if the core ran them unchecked (aam 0,
// idiv of the smallest dividend by -1), beside the ones the core stops
// itself: each is the same divide-error stop, on the instruction, after the
// same count, with and without history, and going back undoes it.
TEST(MachineStops, EveryDivideErrorIsTheSameStopAndNoHostFault) {
    NEED_NASM();
    const std::string message = ": division by zero, or a quotient that does not fit in a word";
    struct Case {
        const char* setup;     // three instructions
        const char* division;  // at 0120h
    } cases[] = {
        {"mov ax, 0FFFFh\nmov bl, 1\nnop\n", "div bl"},
        {"mov dx, 0FFFFh\nxor ax, ax\nmov bx, 1\n", "div bx"},
        {"mov edx, -1\nxor eax, eax\nmov ebx, 1\n", "div ebx"},
        {"xor edx, edx\nmov eax, 1\nxor ebx, ebx\n", "div ebx"},
        {"mov ax, 8000h\nmov bl, -1\nnop\n", "idiv bl"},
        {"mov ax, 7FFFh\nmov bl, 1\nnop\n", "idiv bl"},
        {"mov dx, 8000h\nxor ax, ax\nmov bx, -1\n", "idiv bx"},
        {"mov dx, 8000h\nxor ax, ax\nmov bx, 7\n", "idiv bx"},
        {"mov dx, 8000h\nxor ax, ax\nmov [bx], word -1\n", "idiv word [es:bx]"},
        {"mov edx, 80000000h\nxor eax, eax\nmov ebx, -1\n", "idiv ebx"},
        {"mov edx, 80000000h\nxor eax, eax\nmov ebx, -1\n", "a32 idiv dword [ebx*2+4]"},
        {"mov ax, 1234h\nnop\nnop\n", "aam 0"},
        {"mov ax, 1234h\nnop\nnop\n", "rep aam 0"},
    };
    for (const Case& c : cases) {
        for (int options : {0, MACHINE_HISTORY}) {
            SCOPED_TRACE(std::string(c.setup) + c.division + (options ? " (history)" : ""));
            // The division starts at 0120h.
            MachinePtr machine = loadCom(std::string(c.setup) + "times 20h - ($ - $$) nop\n" +
                                             c.division + "\nmov ax, 4C00h\nint 21h\n",
                                         "", options);
            std::uint64_t before = 0;
            while (machineRegister(machine.get(), REG_IP) != 0x120 && before < 64) {
                runMachine(machine.get(), 1);
                ++before;
            }
            EXPECT_EQ(runMachine(machine.get(), 100), MACHINE_DIVIDE);
            EXPECT_EQ(machineStopMessage(machine.get()), "divide error at 0100:0120" + message);
            EXPECT_EQ(machineRegister(machine.get(), REG_IP), 0x120u);
            EXPECT_EQ(machineCount(machine.get()), before + 1);
            if (options) {
                EXPECT_EQ(backMachine(machine.get()), 1);
                EXPECT_EQ(machineStop(machine.get()), MACHINE_RUNNING);
                EXPECT_EQ(machineCount(machine.get()), before);
                EXPECT_EQ(runMachine(machine.get(), 100), MACHINE_DIVIDE);
                // Run in one go from the start, the stop is one step of its own.
                EXPECT_EQ(backMachineTo(machine.get(), 0), 1);
                EXPECT_EQ(runMachine(machine.get(), 100), MACHINE_DIVIDE);
                EXPECT_EQ(backMachine(machine.get()), 1);
                EXPECT_EQ(machineRegister(machine.get(), REG_IP), 0x120u);
                EXPECT_EQ(backMachine(machine.get()), 1);
                EXPECT_EQ(machineCount(machine.get()), before - 1);
                EXPECT_EQ(backMachineTo(machine.get(), 0), 1);
                EXPECT_EQ(machineRegister(machine.get(), REG_IP), 0x100u);
            }
        }
    }
    // The same instructions with a dividend that fits run on.
    MachinePtr fits = loadCom("mov dx, -1\nmov ax, 8001h\nmov bx, -1\nidiv bx\nmov ax, 0Ah\naam 0Ah\n"
                              "mov ax, 4C00h\nint 21h\n");
    EXPECT_EQ(runMachine(fits.get(), 100), MACHINE_EXITED);
}

// Prefixes before aam 0, up to an instruction longer than a processor runs,
// and an aam whose operand would be past offset FFFFh (real mode faults).
TEST(MachineStops, PrefixesAndTheSegmentsEndDoNotHideADivision) {
    NEED_NASM();
    // 15 bytes of prefixes leave no room for the instruction: a processor faults.
    MachinePtr prefixed = loadCom("times 14 db 0F2h\naam 0\n");
    EXPECT_EQ(runMachine(prefixed.get(), 10), MACHINE_DIVIDE);
    EXPECT_STREQ(machineStopMessage(prefixed.get()),
                 "divide error at 0100:0100: division by zero, or a quotient that does not fit in a word");
    MachinePtr longer = loadCom("times 15 db 0F2h\naam 0\n");
    EXPECT_EQ(runMachine(longer.get(), 10), MACHINE_INTERRUPT);
    // Prefixes without number before any instruction, not only a guarded one.
    MachinePtr many = loadCom("times 42 db 0F2h\nadc ax, 1\n");
    EXPECT_EQ(runMachine(many.get(), 10), MACHINE_INTERRUPT);
    EXPECT_STREQ(machineStopMessage(many.get()), "unexpected interrupt 0Dh at 0100:0100");
    // An .EXE that starts at FFFFh with aam there and 0Ah past the segment.
    Assembled exe = assemble(
        "bits 16\n"
        "db 'MZ'\n"
        "dw (end - $$) % 512, (end - $$ + 511) / 512, 0, 2, 32, 0xFFFF, 0x1002, 0x100, 0, 0xFFFF, 0, 28, 0\n"
        "times 32 - ($ - $$) db 0\n"
        "times 0FFFFh db 90h\n"
        "db 0D4h, 0Ah\n"
        "times 16 db 0\n"
        "end:\n");
    ASSERT_FALSE(exe.bytes.empty());
    MachinePtr last = load(exe.bytes);
    EXPECT_EQ(runMachine(last.get(), 10), MACHINE_INTERRUPT);
    EXPECT_STREQ(machineStopMessage(last.get()), "unexpected interrupt 0Dh at 0110:FFFF");
    // A 32-bit return leaves EIP at 10000h, where the core fetches aam 0 (the
    // image is longer than a segment); offset 0 holds a harmless mov.
    Assembled far = assemble(
        "bits 16\n"
        "db 'MZ'\n"
        "dw (end - $$) % 512, (end - $$ + 511) / 512, 0, 2, 32, 0xFFFF, 0x1002, 0x100, 0, 0, 0, 28, 0\n"
        "times 32 - ($ - $$) db 0\n"
        "code: mov eax, 10000h\npush eax\no32 ret\n"
        "times 10000h - ($ - code) db 90h\n"
        "db 0D4h, 0\n"
        "times 16 db 0\n"
        "end:\n");
    ASSERT_FALSE(far.bytes.empty());
    for (int options : {0, MACHINE_HISTORY}) {
        MachinePtr past = load(far.bytes, "", options);
        EXPECT_EQ(runMachine(past.get(), 10), MACHINE_INTERRUPT);
        EXPECT_STREQ(machineStopMessage(past.get()), "unexpected interrupt 0Dh at 0110:0000");
        EXPECT_EQ(machineCount(past.get()), 4u);
    }
}

// An instruction whose operand lies past the end of the image stops as
// outside the program before the core reads it as 0 (aam 0 here).
TEST(MachineStops, AnOperandPastTheImageStopsBeforeTheInstruction) {
    for (std::vector<std::uint8_t> program : {std::vector<std::uint8_t>{0xD4}, std::vector<std::uint8_t>{0x66, 0xD4},
                                              std::vector<std::uint8_t>{0x90, 0xF7}}) {
        MachinePtr machine = load(program);
        MachineStop stop = runMachine(machine.get(), 10);
        EXPECT_EQ(stop, MACHINE_OUTSIDE) << machineStopMessage(machine.get());
        EXPECT_STREQ(machineStopMessage(machine.get()), program[0] == 0x90 ? "instruction outside the program at 0100:0101"
                                                                           : "instruction outside the program at 0100:0100");
    }
}

// With a work slice a run returns, still running, once its string
// repetitions pass it (not before its first instruction); without one it
// runs its count.
TEST(MachineRun, AWorkSliceEndsARunOfRepetitionsEarly) {
    NEED_NASM();
    const std::string loop = "again: mov cx, 0FFFFh\nrep lodsb\njmp again\n";
    MachinePtr plain = loadCom(loop);
    EXPECT_EQ(runMachine(plain.get(), 300), MACHINE_RUNNING);
    EXPECT_EQ(machineCount(plain.get()), 300u);
    MachinePtr sliced = loadCom(loop);
    setMachineWorkSlice(sliced.get(), 200000);
    EXPECT_EQ(runMachine(sliced.get(), 300), MACHINE_RUNNING);
    // Three repetitions of 65,535 fit the slice, the fourth waits: 3 loops of 3 steps and a mov.
    EXPECT_EQ(machineCount(sliced.get()), 10u);
    EXPECT_EQ(machineRegister(sliced.get(), REG_IP), 0x103u);
    EXPECT_EQ(runMachine(sliced.get(), 300), MACHINE_RUNNING);
    EXPECT_EQ(machineCount(sliced.get()), 19u);
    setMachineWorkSlice(sliced.get(), 1);
    EXPECT_EQ(runMachine(sliced.get(), 300), MACHINE_RUNNING);
    EXPECT_EQ(machineCount(sliced.get()), 22u);
}

TEST(MachineRun, CountsExactlyAndBudgetZeroIsNone) {
    NEED_NASM();
    MachinePtr machine = loadCom("again: inc ax\njmp again\n");
    EXPECT_EQ(runMachine(machine.get(), 0), MACHINE_RUNNING);
    EXPECT_EQ(machineCount(machine.get()), 0u);
    EXPECT_EQ(runMachine(machine.get(), 5), MACHINE_RUNNING);
    EXPECT_EQ(machineCount(machine.get()), 5u);
    EXPECT_EQ(runMachine(machine.get(), 100000), MACHINE_RUNNING);
    EXPECT_EQ(machineCount(machine.get()), 100005u);
    EXPECT_EQ(machineRegister(machine.get(), REG_AX), 50003u);
    setMachineBudget(machine.get(), 100010);
    EXPECT_EQ(runMachine(machine.get(), 100), MACHINE_BUDGET);
    EXPECT_EQ(machineCount(machine.get()), 100010u);
}

TEST(MachineFlags, UndefinedUntilAnInstructionDefinesThem) {
    NEED_NASM();
    constexpr unsigned ARITHMETIC = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;
    MachinePtr machine = loadCom(
        "mov ax, 3\nmov cx, 5\nmul cx\npush ax\ncmp ax, 1\ntest ax, ax\nimul cx\nxor dx, dx\ndiv cx\n"
        "shl ax, 1\nmov cl, 3\nshl ax, cl\ncmp ax, ax\nimul ax, cx\nhlt\n",
        "", MACHINE_HISTORY);
    struct Step {
        const char* after;
        unsigned undefined;
    } steps[] = {
        {"mov ax, 3", 0},
        {"mov cx, 5", 0},
        {"mul cx", FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF},
        {"push ax", FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF},
        {"cmp ax, 1", 0},
        {"test ax, ax", FLAG_AF},
        {"imul cx", FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF},
        {"xor dx, dx", FLAG_AF},
        {"div cx", ARITHMETIC},
        {"shl ax, 1", FLAG_AF},
        {"mov cl, 3", FLAG_AF},
        {"shl ax, cl", FLAG_AF | FLAG_OF},
        {"cmp ax, ax", 0},
        {"imul ax, cx", FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF},  // the two-byte opcode 0Fh AFh
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.after);
        runMachine(machine.get(), 1);
        EXPECT_EQ(machineUndefinedFlags(machine.get()), step.undefined);
    }
    // Going back restores them too.
    backMachineTo(machine.get(), 3);
    EXPECT_EQ(machineUndefinedFlags(machine.get()), FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF);
}

TEST(MachineHistory, BackUndoesMemoryOutputInputAndStops) {
    NEED_NASM();
    MachinePtr machine = loadCom(ECHO, "xyz12\r\n", MACHINE_HISTORY);
    std::vector<std::uint8_t> first(machineMemory(machine.get()), machineMemory(machine.get()) + MACHINE_MEMORY_SIZE);
    EXPECT_EQ(runMachine(machine.get(), 1000), MACHINE_EXITED);
    std::uint64_t end = machineCount(machine.get());
    EXPECT_EQ(output(machine.get()), "xyz12\r\n");
    // Back one: the exit is undone.
    EXPECT_EQ(backMachine(machine.get()), 1);
    EXPECT_EQ(machineStop(machine.get()), MACHINE_RUNNING);
    EXPECT_STREQ(machineStopMessage(machine.get()), "");
    EXPECT_EQ(machineCount(machine.get()), end - 1);
    // Back to the start: as loaded.
    EXPECT_EQ(backMachineTo(machine.get(), 0), 1);
    EXPECT_EQ(output(machine.get()), "");
    EXPECT_EQ(machineInputConsumed(machine.get()), 0u);
    EXPECT_EQ(machineRegister(machine.get(), REG_IP), 0x100u);
    EXPECT_EQ(0, std::memcmp(first.data(), machineMemory(machine.get()), MACHINE_MEMORY_SIZE));
    EXPECT_EQ(backMachine(machine.get()), 0);
    EXPECT_EQ(backMachineTo(machine.get(), 5), 0);  // not earlier than now
    EXPECT_EQ(runMachine(machine.get(), 1000), MACHINE_EXITED);
    EXPECT_EQ(machineCount(machine.get()), end);
    EXPECT_EQ(output(machine.get()), "xyz12\r\n");
    EXPECT_EQ(machineHistoryLimited(machine.get()), 0);
    EXPECT_STREQ(machineHistoryMessage(machine.get()), "");
}

// Reads and writes at the top of the memory, and fetches at the program's
// end, with and without the history (which takes every write another way).
TEST(MachineMemory, TopOfMemoryAndEndOfProgram) {
    NEED_NASM();
    const std::string top =
        "mov ax, 0FFFFh\nmov es, ax\n"
        "mov word [es:0FFFEh], 1234h\n"  // the last whole word: linear 10FFEEh
        "mov byte [es:0FFFDh], 56h\n"
        "mov ax, [es:0FFFEh]\nmov bl, [es:0FFFFh]\nmov cx, [es:0FFFDh]\n"
        "mov word [0FFF0h], 0ABCDh\nmov dx, [0FFF0h]\n"
        "int 20h\n";
    for (int options : {0, MACHINE_HISTORY}) {
        SCOPED_TRACE(options);
        MachinePtr machine = loadCom(top, "", options);
        std::vector<std::uint8_t> first(machineMemory(machine.get()),
                                        machineMemory(machine.get()) + MACHINE_MEMORY_SIZE);
        EXPECT_EQ(runMachine(machine.get(), 100), MACHINE_EXITED);
        EXPECT_EQ(machineRegister(machine.get(), REG_AX), 0x1234u);
        EXPECT_EQ(machineRegister(machine.get(), REG_BX) & 0xFF, 0x12u);
        EXPECT_EQ(machineRegister(machine.get(), REG_CX), 0x3456u);
        EXPECT_EQ(machineRegister(machine.get(), REG_DX), 0xABCDu);
        const std::uint8_t* memory = machineMemory(machine.get());
        EXPECT_EQ(memory[MACHINE_MEMORY_SIZE - 3], 0x56u);
        EXPECT_EQ(memory[MACHINE_MEMORY_SIZE - 2], 0x34u);
        EXPECT_EQ(memory[MACHINE_MEMORY_SIZE - 1], 0x12u);
        EXPECT_EQ(machineReadWord(machine.get(), PSP, 0xFFF0), 0xABCDu);
        if (options & MACHINE_HISTORY) {
            EXPECT_EQ(backMachineTo(machine.get(), 0), 1);
            EXPECT_EQ(0, std::memcmp(first.data(), machineMemory(machine.get()), MACHINE_MEMORY_SIZE));
        }
    }
    // An instruction cut short by the program's end: its immediate word
    // (and then its last byte) lies outside the program.
    for (const char* end : {"db 0B8h, 34h\n", "db 0B8h\n"}) {
        SCOPED_TRACE(end);
        MachinePtr machine = loadCom(std::string("nop\n") + end);
        EXPECT_EQ(runMachine(machine.get(), 100), MACHINE_OUTSIDE);
        EXPECT_STREQ(machineStopMessage(machine.get()), "instruction outside the program at 0100:0101");
    }
}

TEST(MachineRun, StepOverACallThatDoesNotReturnStopsAtItsCount) {
    NEED_NASM();
    MachinePtr machine = loadCom("call forever\nhlt\nforever: jmp forever\n");
    EXPECT_EQ(runMachineOverFor(machine.get(), 10), MACHINE_RUNNING);
    EXPECT_EQ(machineCount(machine.get()), 10u);
    EXPECT_EQ(machineRegister(machine.get(), REG_IP), 0x104u);
}

TEST(MachineHistory, WithoutHistoryThereIsNoWayBack) {
    NEED_NASM();
    MachinePtr machine = loadCom("nop\nnop\nhlt\n");
    runMachine(machine.get(), 2);
    EXPECT_EQ(backMachine(machine.get()), 0);
    EXPECT_EQ(machineCount(machine.get()), 2u);
}

// The history keeps whole runs in blocks of instructions: going back to any
// count inside one (and from there to an earlier one) gives the state a
// plain run stopped at that count has: registers, memory, output, flags.
TEST(MachineHistory, BackIntoTheMiddleOfALongRun) {
    NEED_NASM();
    const std::string program =
        "mov cx, 40\nmov di, 200h\n"
        "again: mov ax, cx\nmul cx\nstosw\npush ax\npop bx\nadd [200h], bx\n"
        "mov dl, '0'\nmov ah, 2\nint 21h\nloop again\nhlt\n";
    MachinePtr recorded = loadCom(program, "", MACHINE_HISTORY);
    EXPECT_EQ(runMachine(recorded.get(), 100000), MACHINE_HALTED);
    std::uint64_t end = machineCount(recorded.get());
    for (std::uint64_t target : {end - 1, std::uint64_t{300}, std::uint64_t{37}, std::uint64_t{16},
                                 std::uint64_t{15}, std::uint64_t{1}}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(backMachineTo(recorded.get(), target), 1);
        MachinePtr plain = loadCom(program);
        runMachine(plain.get(), target);
        ASSERT_EQ(machineCount(recorded.get()), target);
        for (int reg = REG_AX; reg <= REG_SS; ++reg)
            EXPECT_EQ(machineRegister(recorded.get(), static_cast<MachineRegister>(reg)),
                      machineRegister(plain.get(), static_cast<MachineRegister>(reg)))
                << reg;
        EXPECT_EQ(machineStop(recorded.get()), MACHINE_RUNNING);
        EXPECT_EQ(output(recorded.get()), output(plain.get()));
        EXPECT_EQ(0, std::memcmp(machineMemory(recorded.get()), machineMemory(plain.get()), MACHINE_MEMORY_SIZE));
    }
    // Flags left undefined, followed only with the history, against the same
    // run stepped one instruction at a time.
    MachinePtr stepped = loadCom(program, "", MACHINE_HISTORY);
    runMachine(stepped.get(), 1);
    ASSERT_EQ(machineCount(recorded.get()), 1u);
    while (machineCount(stepped.get()) < 200) {
        runMachine(stepped.get(), 1);
        runMachine(recorded.get(), 7);
        ASSERT_EQ(backMachineTo(recorded.get(), machineCount(stepped.get())), 1);
        EXPECT_EQ(machineUndefinedFlags(recorded.get()), machineUndefinedFlags(stepped.get()))
            << machineCount(stepped.get());
    }
    // And forward again to the end, as first run.
    EXPECT_EQ(runMachine(recorded.get(), 100000), MACHINE_HALTED);
    EXPECT_EQ(machineCount(recorded.get()), end);
}

// A block keeps each written span's old bytes once: writes of one byte, a
// word and a doubleword over the same bytes, and the bytes a DOS read puts
// there, all inside one block, go back to every count as a plain run has them.
TEST(MachineHistory, OverlappingWritesInOneBlock) {
    NEED_NASM();
    const std::string program =
        "mov word [300h], 1111h\nmov byte [301h], 22h\nmov word [300h], 3333h\n"
        "mov dword [2FFh], 44444444h\nmov byte [302h], 55h\nmov word [301h], 6666h\n"
        "mov byte [304h], 88h\nmov word [304h], 9999h\n"
        "mov ah, 3Fh\nxor bx, bx\nmov cx, 3\nmov dx, 300h\nint 21h\n"
        "mov word [300h], 7777h\npush ax\npush ax\npop ax\npush word [300h]\nhlt\n";
    MachinePtr recorded = loadCom(program, "abc", MACHINE_HISTORY);
    EXPECT_EQ(runMachine(recorded.get(), 1000), MACHINE_HALTED);
    for (std::uint64_t target = machineCount(recorded.get()); target-- > 0;) {
        SCOPED_TRACE(target);
        ASSERT_EQ(backMachineTo(recorded.get(), target), 1);
        MachinePtr plain = loadCom(program, "abc");
        runMachine(plain.get(), target);
        EXPECT_EQ(0, std::memcmp(machineMemory(recorded.get()), machineMemory(plain.get()), MACHINE_MEMORY_SIZE));
        EXPECT_EQ(machineRegister(recorded.get(), REG_SP), machineRegister(plain.get(), REG_SP));
        EXPECT_EQ(machineInputConsumed(recorded.get()), machineInputConsumed(plain.get()));
    }
}

TEST(MachineHistory, PastTheCapThroughCheckpoints) {
    NEED_NASM();
    // 30,000 pushes and pops: far more history than a 64 KiB cap holds.
    MachinePtr machine = loadCom("mov cx, 10000\nagain: push cx\npop ax\nloop again\nhlt\n", "", MACHINE_HISTORY);
    setMachineHistoryCap(machine.get(), 1);  // raised to the least cap, 64 KiB
    std::vector<unsigned> ax;
    while (machineStop(machine.get()) == MACHINE_RUNNING) {
        ax.push_back(machineRegister(machine.get(), REG_AX) | machineRegister(machine.get(), REG_CX) << 16);
        runMachine(machine.get(), 1);
    }
    EXPECT_EQ(machineHistoryLimited(machine.get()), 1);
    EXPECT_NE(std::string(machineHistoryMessage(machine.get())).find("the step history is full (64 KB)"),
              std::string::npos)
        << machineHistoryMessage(machine.get());
    for (std::uint64_t target : {std::uint64_t{25000}, std::uint64_t{7}, std::uint64_t{12345}}) {
        SCOPED_TRACE(target);
        if (target > machineCount(machine.get()))
            runMachine(machine.get(), target - machineCount(machine.get()));
        else
            ASSERT_EQ(backMachineTo(machine.get(), target), 1);
        EXPECT_EQ(machineCount(machine.get()), target);
        EXPECT_EQ(machineRegister(machine.get(), REG_AX) | machineRegister(machine.get(), REG_CX) << 16,
                  ax[target]);
    }
}

TEST(MachineLines, ListingAsmAndMapNameTheLines) {
    NEED_NASM();
    // What the translator makes of the assembly below, and ternc's map of it.
    Assembled com = assemble(
        "cpu 8086\nbits 16\norg 0x100\n$main:\nmov ax,1\nmov [$x],ax\ncall $sub\nxor dx,dx\nmov cx,0\n"
        "jmp short $l1\n$l1:\ndiv cx\n$sub:\nret\n$x: dw 0\n");
    ASSERT_FALSE(com.bytes.empty());
    std::string assembly =
        ".model small\n.stack 100h\n.data\nx dw 0\n.code\nmain proc\n    mov ax,@data\n    mov ds,ax\n"
        "mov ax,1\nmov  x,ax\ncall sub\nxor dx,dx\nmov cx,0\njmp l1\nl1:\ndiv cx\nsub:\nret\nmain endp\n";
    // The jump is marked as line 1's, as a loop's jump back to its test is.
    std::size_t line1 = assembly.find("mov ax,1"), line2 = assembly.find("xor dx"),
                jump = assembly.find("jmp l1"), again = assembly.find("l1:"), line0 = assembly.find("sub:");
    std::string map = "0 0\n" + std::to_string(line1) + " 1\n" + std::to_string(line2) + " 2\n" +
                      std::to_string(jump) + " 1\n" + std::to_string(again) + " 2\n" +
                      std::to_string(line0) + " 0\n";
    MachinePtr machine = load(com.bytes, "", MACHINE_HISTORY);
    ASSERT_EQ(loadMachineLines(machine.get(), com.listing.data(), com.listing.size(), assembly.data(),
                               assembly.size(), map.data(), map.size()),
              1);
    Machine* m = machine.get();
    EXPECT_EQ(machineAsmLine(m, PSP, 0x100), 9);  // mov ax,1
    EXPECT_EQ(machineSourceLine(m, PSP, 0x100), 1);
    EXPECT_STREQ(machineInstructionText(m, PSP, 0x103), "mov  x,ax");
    EXPECT_EQ(machineAsmLine(m, PSP, 0x106), 11);  // call sub
    EXPECT_EQ(machineSourceLine(m, PSP, 0x109), 2);
    EXPECT_EQ(machineAsmLine(m, PSP, 0x102), 9);  // inside the first instruction
    EXPECT_EQ(machineSymbolAddress(m, "x"), static_cast<long>(PSP * 16 + 0x100 + 19));
    EXPECT_EQ(machineSymbolAddress(m, "sub"), static_cast<long>(PSP * 16 + 0x100 + 18));
    EXPECT_EQ(machineSymbolAddress(m, "nothing"), -1);
    EXPECT_EQ(machineStatementStart(m, PSP, 0x100), 1);
    EXPECT_EQ(machineStatementStart(m, PSP, 0x109), 1);
    EXPECT_EQ(machineStatementStart(m, PSP, 0x10B), 0);
    EXPECT_EQ(machineSourceLine(m, PSP, 0x10E), 1);
    EXPECT_EQ(machineStatementStart(m, PSP, 0x10E), 0);  // a jump opens no statement
    EXPECT_EQ(machineStatementStart(m, PSP, 0x110), 1);
    EXPECT_EQ(machineLineAddress(m, 1), static_cast<long>(PSP * 16 + 0x100));
    EXPECT_EQ(machineLineAddress(m, 2), static_cast<long>(PSP * 16 + 0x109));
    EXPECT_EQ(machineLineAddress(m, 3), -1);
    EXPECT_EQ(machineAsmLine(m, PSP, 0x200), 0);
    EXPECT_STREQ(machineInstructionText(m, PSP, 0x200), "");

    // Step over the call; the next statement is line 2's first instruction.
    runMachine(m, 2);
    EXPECT_EQ(runMachineOver(m), MACHINE_RUNNING);
    EXPECT_EQ(machineRegister(m, REG_IP), 0x109u);
    EXPECT_EQ(machineCount(m), 4u);
    backMachineTo(m, 0);
    EXPECT_EQ(runMachineToStatement(m, 100), MACHINE_RUNNING);
    EXPECT_EQ(machineRegister(m, REG_IP), 0x109u);
    // A breakpoint stops a run before its instruction, not the one it starts on.
    backMachineTo(m, 0);
    setMachineBreakpoint(m, PSP * 16 + 0x112, 1);
    EXPECT_EQ(runMachine(m, 100), MACHINE_RUNNING);
    EXPECT_EQ(machineRegister(m, REG_IP), 0x112u);
    EXPECT_EQ(runMachine(m, 1), MACHINE_RUNNING);
    EXPECT_EQ(machineRegister(m, REG_IP), 0x109u);
    clearMachineBreakpoints(m);
    EXPECT_EQ(runMachine(m, 100), MACHINE_DIVIDE);
    EXPECT_STREQ(machineStopMessage(m),
                 "divide error at line 2: division by zero, or a quotient that does not fit in a word");
}

// The last word the page can ask for, FFFF:FFFF, reaches one byte past the
// memory: it reads as the program would read it, all ones.
TEST(MachineState, AWordPastTheMemoryReadsAsAllOnes) {
    MachinePtr machine = load({0xC3});  // ret
    EXPECT_EQ(machineReadWord(machine.get(), 0xFFFF, 0xFFFF), 0xFFFFu);
    EXPECT_EQ(machineReadWord(machine.get(), 0xFFFF, 0xFFFE), 0u);
    EXPECT_EQ(machineReadByte(machine.get(), 0xFFFF, 0xFFFF), 0u);
}

// A listing whose offset was changed to lie past the memory: the lines load,
// and running to the next statement neither writes nor reads outside.
TEST(MachineLines, AChangedListingOffsetStaysInsideTheMemory) {
    std::string listing = "     1 FFFFFFF0 B80100                  mov ax,1\n"
                          "     2 00000003 CD20                    int 20h\n";
    std::string assembly = "mov ax,1\nint 20h\n";
    std::string map = "0 1\n9 2\n";
    MachinePtr machine = load({0xB8, 0x01, 0x00, 0xCD, 0x20});
    EXPECT_EQ(loadMachineLines(machine.get(), listing.data(), listing.size(), assembly.data(), assembly.size(),
                               map.data(), map.size()),
              1);
    EXPECT_EQ(machineLineAddress(machine.get(), 1), -1);
    EXPECT_EQ(machineLineAddress(machine.get(), 2), static_cast<long>(PSP * 16 + 0x103));
    EXPECT_EQ(runMachineToStatement(machine.get(), 10), MACHINE_RUNNING);
    EXPECT_EQ(machineRegister(machine.get(), REG_IP), 0x103u);
    EXPECT_EQ(runMachineToStatement(machine.get(), 10), MACHINE_EXITED);
}

}  // namespace
