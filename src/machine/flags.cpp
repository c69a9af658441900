// Which flags an instruction defines and which it leaves undefined, from its
// opcode: the history follows them, so the page can show a flag as unknown
// until an instruction defines it again.

#include <array>

#include "machine/record.h"

constexpr unsigned ARITHMETIC_FLAGS = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;
constexpr FlagEffect ALL_DEFINED{ARITHMETIC_FLAGS, 0};
constexpr FlagEffect LOGICAL{ARITHMETIC_FLAGS & ~FLAG_AF, FLAG_AF};
constexpr FlagEffect MULTIPLY{FLAG_CF | FLAG_OF, FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF};
constexpr FlagEffect NONE{0, 0};

static constexpr FlagEffect aluEffect(unsigned operation) {
    // add or adc sbb and sub xor cmp
    return operation == 1 || operation == 4 || operation == 6 ? LOGICAL : ALL_DEFINED;
}

static constexpr FlagEffect shiftEffect(unsigned operation, unsigned count) {
    if (count == 0)
        return NONE;
    unsigned overflow = count == 1 ? FLAG_OF : 0;
    if (operation < 4)  // rotates: CF, and OF for a count of 1
        return FlagEffect{FLAG_CF | overflow, FLAG_OF & ~overflow};
    return FlagEffect{FLAG_CF | FLAG_SF | FLAG_ZF | FLAG_PF | overflow, FLAG_AF | (FLAG_OF & ~overflow)};
}

// The opcodes whose effect depends on the byte after them (a ModRM byte's
// operation, the interrupt number, the second byte of 0Fh) or on CL.
static constexpr bool needsOperands(unsigned op) {
    return (op >= 0x80 && op <= 0x83) || (op >= 0xD0 && op <= 0xD3) || op == 0xF6 || op == 0xF7 || op == 0xFE ||
           op == 0xFF || op == 0x0F || op == 0xCD;
}

// The effect of opcode OP (after its prefixes); NEXT is the byte after it and
// CL the shift count register.
static constexpr FlagEffect effectOf(unsigned op, unsigned next, unsigned cl) {
    unsigned reg = (next >> 3) & 7;
    if (op == 0x0F)  // of the two-byte opcodes only imul r16, r/m16 changes flags
        return next == 0xAF ? MULTIPLY : NONE;
    if (op < 0x40) {
        if ((op & 7) < 6)
            return aluEffect(op >> 3);
        if (op == 0x27 || op == 0x2F)  // daa das
            return FlagEffect{ARITHMETIC_FLAGS & ~FLAG_OF, FLAG_OF};
        if (op == 0x37 || op == 0x3F)  // aaa aas
            return FlagEffect{FLAG_AF | FLAG_CF, FLAG_OF | FLAG_SF | FLAG_ZF | FLAG_PF};
        return NONE;
    }
    if (op < 0x50)  // inc dec
        return FlagEffect{ARITHMETIC_FLAGS & ~FLAG_CF, 0};
    switch (op) {
    case 0x69:
    case 0x6B:
        return MULTIPLY;
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
        return aluEffect(reg);
    case 0x84:
    case 0x85:
    case 0xA8:
    case 0xA9:
        return LOGICAL;
    case 0x9D:
    case 0x9E:
    case 0xCF:
    case 0xA6:
    case 0xA7:
    case 0xAE:
    case 0xAF:
        return ALL_DEFINED;
    case 0xC0:
    case 0xC1:
        return FlagEffect{FLAG_CF | FLAG_SF | FLAG_ZF | FLAG_PF, FLAG_AF | FLAG_OF};
    case 0xD0:
    case 0xD1:
        return shiftEffect(reg, 1);
    case 0xD2:
    case 0xD3:
        return shiftEffect(reg, cl & 0x1F);
    case 0xD4:
    case 0xD5:
        return FlagEffect{FLAG_SF | FLAG_ZF | FLAG_PF, FLAG_OF | FLAG_AF | FLAG_CF};
    case 0xF5:
    case 0xF8:
    case 0xF9:
        return FlagEffect{FLAG_CF, 0};
    case 0xCD:
        return next == 0x21 ? FlagEffect{FLAG_CF, 0} : NONE;
    case 0xF6:
    case 0xF7:
        if (reg < 2)
            return LOGICAL;
        if (reg == 3)
            return ALL_DEFINED;
        if (reg == 4 || reg == 5)
            return MULTIPLY;
        if (reg >= 6)
            return FlagEffect{0, ARITHMETIC_FLAGS};
        return NONE;
    case 0xFE:
    case 0xFF:
        return reg < 2 ? FlagEffect{ARITHMETIC_FLAGS & ~FLAG_CF, 0} : NONE;
    default:
        return NONE;
    }
}

// The effect of every opcode that needs nothing more, so that the common
// instructions cost one lookup while the history is kept.
struct OpcodeEffect {
    FlagEffect effect;
    bool more;  // a prefix, or needsOperands
};
static constexpr auto OPCODE_EFFECTS = [] {
    std::array<OpcodeEffect, 256> table{};
    for (unsigned op = 0; op < 256; ++op) {
        bool more = isInstructionPrefix(op) || needsOperands(op);
        table[op] = OpcodeEffect{more ? NONE : effectOf(op, 0, 0), more};
    }
    return table;
}();

// The flags the instruction at CS:IP defines and those it leaves undefined.
FlagEffect flagEffect(const Machine* machine) {
    const x86emu_regs_t& x86 = machine->emu->x86;
    std::uint32_t at = x86.R_CS_BASE + (x86.R_EIP & 0xFFFF);
    unsigned op = codeByte(machine, at);
    if (!OPCODE_EFFECTS[op].more)
        return OPCODE_EFFECTS[op].effect;
    for (int prefixes = 0; prefixes < 4 && isInstructionPrefix(op); ++prefixes)
        op = codeByte(machine, ++at);
    return effectOf(op, codeByte(machine, at + 1), x86.R_CL);
}
