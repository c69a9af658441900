// The machine's state as its clients read it: the registers, the count, the
// stop, the memory and the output, and the lines of an address through the
// debug information.

#include "machine/record.h"

// The count has no field of its own in Machine: it is the core's time-stamp register. runUpTo in
// run.cpp works on the same scale when it sets max_instr to the count now plus the count asked
// for.
std::uint64_t currentCount(const Machine* machine) {
    return machine->emu->x86.R_TSC;
}

// Moves only the counter. Registers, memory, output and consumed input stay as they are, so a
// caller that goes to another point of the run has to restore those itself.
void setCount(Machine* machine, std::uint64_t count) {
    machine->emu->x86.R_TSC = count;
}

// The segment registers in the history's order after the eight general ones,
// the instruction pointer and the flags.
static constexpr int segmentIndex[6] = {R_CS_INDEX, R_DS_INDEX, R_ES_INDEX,
                                        R_SS_INDEX, R_FS_INDEX, R_GS_INDEX};

// The slot order is a contract with writeRegisters and with the history's mask bits: a slot moved
// here must move there too. It is not the processor's encoding order, which has ECX second. Of a
// segment only the selector is kept, in slots 10 to 15.
void readRegisters(const Machine* machine, RegisterFile* registers) {
    const x86emu_regs_t& x86 = machine->emu->x86;
    registers->value[0] = x86.R_EAX;
    registers->value[1] = x86.R_EBX;
    registers->value[2] = x86.R_ECX;
    registers->value[3] = x86.R_EDX;
    registers->value[4] = x86.R_ESI;
    registers->value[5] = x86.R_EDI;
    registers->value[6] = x86.R_EBP;
    registers->value[7] = x86.R_ESP;
    registers->value[8] = x86.R_EIP;
    registers->value[9] = x86.R_EFLG;
    for (int k = 0; k < 6; ++k)
        registers->value[10 + k] = x86.seg[segmentIndex[k]].sel;
}

// The inverse of readRegisters, slot for slot. The instruction count is not part of a
// RegisterFile, so going back to an earlier state also takes setCount.
void writeRegisters(Machine* machine, const RegisterFile* registers) {
    x86emu_t* emu = machine->emu;
    x86emu_regs_t& x86 = emu->x86;
    x86.R_EAX = registers->value[0];
    x86.R_EBX = registers->value[1];
    x86.R_ECX = registers->value[2];
    x86.R_EDX = registers->value[3];
    x86.R_ESI = registers->value[4];
    x86.R_EDI = registers->value[5];
    x86.R_EBP = registers->value[6];
    x86.R_ESP = registers->value[7];
    x86.R_EIP = registers->value[8];
    x86.R_EFLG = registers->value[9];
    // The core keeps each segment's base beside its selector; only this
    // call sets both.
    for (int k = 0; k < 6; ++k)
        x86emu_set_seg_register(emu, x86.seg + segmentIndex[k],
                                static_cast<std::uint16_t>(registers->value[10 + k]));
}

MachineStop machineStop(const Machine* machine) {
    return machine->stop;
}

const char* machineStopMessage(const Machine* machine) {
    return machine->message;
}

int machineExitCode(const Machine* machine) {
    return machine->exitCode;
}

std::uint64_t machineCount(const Machine* machine) {
    return currentCount(machine);
}

// Gives the 16-bit view of the registers: an ESP of 0001FFFE reads as FFFE. The full 32 bits are
// to be had only through readRegisters.
unsigned machineRegister(const Machine* machine, MachineRegister reg) {
    const x86emu_regs_t& x86 = machine->emu->x86;
    switch (reg) {
    case REG_AX: return x86.R_AX;
    case REG_BX: return x86.R_BX;
    case REG_CX: return x86.R_CX;
    case REG_DX: return x86.R_DX;
    case REG_SI: return x86.R_SI;
    case REG_DI: return x86.R_DI;
    case REG_BP: return x86.R_BP;
    case REG_SP: return x86.R_SP;
    case REG_IP: return x86.R_IP;
    case REG_FLAGS: return x86.R_FLG & 0xFFFF;
    case REG_CS: return x86.R_CS;
    case REG_DS: return x86.R_DS;
    case REG_ES: return x86.R_ES;
    case REG_SS: return x86.R_SS;
    }
    // Reached when reg matches no case; the caller can't tell this 0 from a register that holds 0.
    return 0;
}

unsigned machineUndefinedFlags(const Machine* machine) {
    return machine->undefinedFlags;
}

// This is the live buffer and not a copy, so a later run changes what the pointer shows.
const std::uint8_t* machineMemory(const Machine* machine) {
    return machine->memory;
}

// There is no bounds check: linearAddress cuts both parts to 16 bits, so the highest address is
// FFFF:FFFF, or 10FFEF, and MACHINE_MEMORY_SIZE has to stay above that. Addresses do not wrap at 1
// MB: FFFF:0010 is byte 100000, not byte 0.
unsigned machineReadByte(const Machine* machine, unsigned segment, unsigned offset) {
    return machine->memory[linearAddress(segment, offset)];
}

// As the program reads it: a word that reaches past the memory (at
// FFFF:FFFF) reads as all ones, as the core reads it.
unsigned machineReadWord(const Machine* machine, unsigned segment, unsigned offset) {
    std::uint32_t at = linearAddress(segment, offset);
    if (MACHINE_MEMORY_SIZE - at < 2)
        return 0xFFFF;
    // Low byte first: the bytes 34 12 read as 1234.
    return machine->memory[at] | (machine->memory[at + 1] << 8);
}

const std::uint8_t* machineOutput(const Machine* machine, std::size_t* size) {
    *size = machine->output.size;
    return machine->output.data;
}

std::size_t machineInputConsumed(const Machine* machine) {
    return machine->inputConsumed;
}

// The old information is freed first, so a pointer got earlier from machineDebugInfo is dead after
// this call. A zero result tells only that the listing was not understood; the new DebugInfo stays
// in place and answers the queries below.
int loadMachineLines(Machine* machine, const char* listing, std::size_t listingSize, const char* assembly,
                     std::size_t assemblySize, const char* lineMap, std::size_t lineMapSize) {
    freeDebugInfo(machine->debug);
    machine->debug = createDebugInfo(listing, listingSize, assembly, assemblySize, lineMap, lineMapSize,
                                     machine->listingBase, machine->dataBase, MACHINE_MEMORY_SIZE);
    return debugListingUnderstood(machine->debug);
}

const DebugInfo* machineDebugInfo(const Machine* machine) {
    return machine->debug;
}

// The lookup goes by linear address, so pairs that name the same byte give the same line:
// 1000:0010 and 1001:0000 are both 10010. Without debug information the line is 0.
int machineAsmLine(const Machine* machine, unsigned segment, unsigned offset) {
    return machine->debug != nullptr ? debugAsmLine(machine->debug, linearAddress(segment, offset)) : 0;
}

int machineSourceLine(const Machine* machine, unsigned segment, unsigned offset) {
    return machine->debug != nullptr ? debugSourceLine(machine->debug, linearAddress(segment, offset)) : 0;
}

const char* machineInstructionText(const Machine* machine, unsigned segment, unsigned offset) {
    return machine->debug != nullptr ? debugInstructionText(machine->debug, linearAddress(segment, offset)) : "";
}

int machineStatementStart(const Machine* machine, unsigned segment, unsigned offset) {
    return machine->debug != nullptr && debugStatementStart(machine->debug, linearAddress(segment, offset));
}

// Without debug information the result is -1, since 0 is itself an address.
long machineLineAddress(const Machine* machine, int line) {
    return machine->debug != nullptr ? debugLineAddress(machine->debug, line) : -1;
}

long machineSymbolAddress(const Machine* machine, const char* name) {
    return machine->debug != nullptr ? debugSymbolAddress(machine->debug, name) : -1;
}
