// Loading a program: a .COM image or an MZ .EXE with its relocations, the
// PSP DOS builds before it, the registers as DOS leaves them.

#include <cstdlib>
#include <cstring>

#include "common/messages.h"
#include "machine/record.h"

static unsigned word(const std::uint8_t* bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8);
}

static void putWord(std::uint8_t* memory, std::uint32_t at, unsigned value) {
    memory[at] = static_cast<std::uint8_t>(value);
    memory[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The program segment prefix DOS builds before a program: int 20h at its
// start, the end of the program's memory, an empty command tail.
static void buildPsp(std::uint8_t* memory, unsigned psp, unsigned memoryEnd) {
    std::uint32_t at = psp * 16u;
    memory[at] = 0xCD;
    memory[at + 1] = 0x20;
    putWord(memory, at + 2, memoryEnd);
    memory[at + 0x50] = 0xCD;  // int 21h; retf: the far-call entry to DOS
    memory[at + 0x51] = 0x21;
    memory[at + 0x52] = 0xCB;
    memory[at + 0x80] = 0;
    memory[at + 0x81] = 0x0D;
}

// Where the program's memory ends: conventional memory stops at A000h.
constexpr unsigned MEMORY_END_SEGMENT = 0xA000;

static int loadCom(Machine* machine, const std::uint8_t* program, std::size_t size, RegisterFile* start,
                   const char** error) {
    // The image, the PSP and at least a small stack share one segment.
    if (size > 0xFF00 - 0x100) {
        *error = "the program is too large for a .COM file";
        return 0;
    }
    unsigned psp = MACHINE_PSP_SEGMENT;
    std::uint32_t base = psp * 16u;
    std::memcpy(machine->memory + base + 0x100, program, size);
    // DOS pushes a zero word, so a "ret" from the program reaches int 20h.
    putWord(machine->memory, base + 0xFFFE, 0);
    machine->codeStart = base;
    machine->codeEnd = base + 0x100 + static_cast<std::uint32_t>(size);
    machine->listingBase = base + 0x100;
    machine->dataBase = machine->listingBase;
    machine->stackTop = base + 0xFFFE;
    start->value[7] = 0xFFFE;  // SP
    start->value[8] = 0x100;   // IP
    for (int k = 10; k < 16; ++k)
        start->value[k] = psp;
    start->value[15] = 0;  // GS
    start->value[14] = 0;  // FS
    return 1;
}

static int loadExe(Machine* machine, const std::uint8_t* program, std::size_t size, RegisterFile* start,
                   const char** error) {
    if (size < 28) {
        *error = "the .EXE header is cut short";
        return 0;
    }
    unsigned lastPage = word(program, 2), pages = word(program, 4), relocations = word(program, 6);
    unsigned headerParagraphs = word(program, 8), minimumExtra = word(program, 10);
    unsigned ss = word(program, 14), sp = word(program, 16), ip = word(program, 20), cs = word(program, 22);
    unsigned relocationTable = word(program, 24);
    std::size_t headerSize = headerParagraphs * 16u;
    std::size_t fileSize = pages * 512u;
    if (lastPage != 0)
        fileSize -= 512u - (lastPage & 511u);
    if (fileSize > size)
        fileSize = size;
    if (headerSize > fileSize || relocationTable + relocations * 4u > size) {
        *error = "the .EXE header does not fit the file";
        return 0;
    }
    std::size_t imageSize = fileSize - headerSize;
    unsigned psp = MACHINE_PSP_SEGMENT;
    unsigned load = psp + 0x10;
    std::uint32_t base = load * 16u;
    std::uint32_t imageEnd = base + static_cast<std::uint32_t>(imageSize);
    if (imageEnd + minimumExtra * 16u > MEMORY_END_SEGMENT * 16u) {
        *error = "the program does not fit in memory";
        return 0;
    }
    std::memcpy(machine->memory + base, program + headerSize, imageSize);
    for (unsigned k = 0; k < relocations; ++k) {
        unsigned offset = word(program, relocationTable + 4 * k);
        unsigned segment = word(program, relocationTable + 4 * k + 2);
        std::uint32_t at = linearAddress(load + segment, offset);
        if (at + 1 >= MACHINE_MEMORY_SIZE)
            continue;
        putWord(machine->memory, at, word(machine->memory, at) + load);
        if (at + 2 > machine->loadedEnd)
            machine->loadedEnd = at + 2;
    }
    machine->codeStart = psp * 16u;
    machine->codeEnd = imageEnd;
    machine->listingBase = linearAddress(load + cs, 0);
    // The small model: the stack segment is the data segment (DGROUP).
    machine->dataBase = linearAddress(load + ss, 0);
    machine->stackTop = linearAddress(load + ss, sp);
    start->value[7] = sp;
    start->value[8] = ip;
    start->value[10] = (load + cs) & 0xFFFF;  // CS
    start->value[11] = psp;                   // DS
    start->value[12] = psp;                   // ES
    start->value[13] = (load + ss) & 0xFFFF;  // SS
    machine->isExe = 1;
    return 1;
}

Machine* createMachine(const std::uint8_t* program, std::size_t programSize, const std::uint8_t* input,
                       std::size_t inputSize, int options, const char** error) {
    const char* ignored = nullptr;
    if (error == nullptr)
        error = &ignored;
    if (program == nullptr || programSize == 0) {
        *error = "the program is empty";
        return nullptr;
    }
    auto* machine = static_cast<Machine*>(allocateZeroed(sizeof(Machine), "machine"));
    machine->memory = static_cast<std::uint8_t*>(allocateZeroed(MACHINE_MEMORY_SIZE, "the machine's memory"));
    machine->written = static_cast<std::uint8_t*>(allocateZeroed(MACHINE_PAGES, "the machine's page marks"));
    RegisterFile start{};
    int isExe = programSize >= 2 && ((program[0] == 'M' && program[1] == 'Z') ||
                                     (program[0] == 'Z' && program[1] == 'M'));
    int loaded = isExe ? loadExe(machine, program, programSize, &start, error)
                       : loadCom(machine, program, programSize, &start, error);
    if (!loaded) {
        std::free(machine->memory);
        std::free(machine->written);
        std::free(machine);
        return nullptr;
    }
    buildPsp(machine->memory, MACHINE_PSP_SEGMENT, MEMORY_END_SEGMENT);
    // The registers as DOS leaves them: CX 00FFh, DX the PSP, SI = IP, DI = SP.
    start.value[2] = 0x00FF;
    start.value[3] = MACHINE_PSP_SEGMENT;
    start.value[4] = start.value[8];
    start.value[5] = start.value[7];
    start.value[6] = 0x091C;
    start.value[9] = 0x0202;

    machine->emu = x86emu_new(0, 0);
    if (machine->emu == nullptr)
        fatalError("cannot allocate %zu bytes for the emulator", sizeof(x86emu_t));
    connectMachine(machine);
    writeRegisters(machine, &start);
    machine->startRegisters = start;

    if (inputSize > 0) {
        auto* copy = static_cast<std::uint8_t*>(std::malloc(inputSize));
        if (copy == nullptr)
            fatalError("cannot allocate %zu bytes for the program's input", inputSize);
        std::memcpy(copy, input, inputSize);
        machine->input = copy;
    }
    machine->inputSize = inputSize;
    machine->historyCap = MACHINE_HISTORY_CAP;
    if (options & MACHINE_HISTORY) {
        // Only going back past a checkpoint reads the memory as loaded. The
        // loader wrote below loadedEnd alone; the rest is as zero as fresh pages.
        std::uint32_t written = machine->loadedEnd;
        std::uint32_t ends[] = {machine->codeEnd, machine->stackTop + 2, MACHINE_PSP_SEGMENT * 16u + 0x100};
        for (std::uint32_t end : ends)
            written = end > written ? end : written;
        if (written > MACHINE_MEMORY_SIZE)
            written = MACHINE_MEMORY_SIZE;
        machine->initial =
            static_cast<std::uint8_t*>(allocateZeroed(MACHINE_MEMORY_SIZE, "the machine's first memory"));
        std::memcpy(machine->initial, machine->memory, written);
        startHistory(machine);
    }
    return machine;
}

void freeMachine(Machine* machine) {
    if (machine == nullptr)
        return;
    x86emu_done(machine->emu);
    freeHistory(machine);
    freeDebugInfo(machine->debug);
    freeBytes(&machine->output);
    std::free(const_cast<std::uint8_t*>(machine->input));
    std::free(machine->memory);
    std::free(machine->initial);
    std::free(machine->written);
    std::free(machine->breakpoints);
    std::free(machine);
}

void setMachineBudget(Machine* machine, std::uint64_t instructions) {
    machine->budget = instructions;
}void setMachineWorkSlice(Machine* machine, std::uint64_t repetitions) {
    machine->workSlice = repetitions;
}

void setMachineOutputLimit(Machine* machine, std::size_t bytes) {
    machine->outputLimit = bytes;
}

void dropMachineOutput(Machine* machine) {
    if (machine->recording)
        return;
    machine->output.size = 0;
    machine->outputDropped = 1;
}

