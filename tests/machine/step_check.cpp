// Steps a program to its end with the history on, back one instruction at a
// time to the start, and forward again, and requires the same state at every
// count each way: registers, undefined flags, stop, output, input position
// and the program's memory. Then jumps back to a few counts at once, and
// checks the run against a plain one (no history). With --cap the history's
// cap is small, so the steps back go through checkpoints.
//
// usage: machine_step_check [--cap BYTES] PROGRAM INPUT [LISTING ASM MAP]
// Exit status 0 when every state matches, 1 with the first difference.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace {

// Reads in binary mode, so line ends and NUL bytes reach the machine unchanged. A file that cannot
// be opened ends the process with 2, apart from the 1 of a differing state.
std::string readFileOrDie(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::exit(2);
    }
    std::string data;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.append(chunk, got);
    std::fclose(file);
    return data;
}

// One is stored per count, so output and memory are held as hashes and not as copies; a long run
// would otherwise need the program's whole memory again for each instruction.
struct State {
    std::uint64_t count;
    unsigned registers[14];
    unsigned undefinedFlags;
    int stop;
    std::size_t outputSize;
    std::uint64_t outputHash;
    std::size_t inputConsumed;
    std::uint64_t memoryHash;
};

// Takes eight bytes at a time, then the remainder singly: 20 bytes go in as two words and four
// bytes. A size of 0 returns the starting value without reading through the pointer. Words are in
// the host's byte order, which is enough because hashes are compared within one process.
std::uint64_t hashBytes(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t hash = 1469598103934665603ull;
    std::size_t k = 0;
    for (; k + 8 <= size; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + k, 8);
        hash = (hash ^ word) * 1099511628211ull;
        // Multiplying carries a difference only towards the higher bits; the shift folds it back
        // down before the next word comes in.
        hash ^= hash >> 29;
    }
    for (; k < size; ++k)
        hash = (hash ^ bytes[k]) * 1099511628211ull;
    return hash;
}

// The program's memory: from the PSP to the end of its stack segment.
std::uint64_t programMemoryHash(const Machine* machine) {
    std::uint32_t from = MACHINE_PSP_SEGMENT * 16u;
    // SS is read at the time of the call, so the range moves if the program changes SS. A segment
    // times 16 is its linear address: SS 2000h gives an end of 20000h + 10000h = 30000h.
    std::uint32_t to = machineRegister(machine, REG_SS) * 16u + 0x10000u;
    // An end beyond the memory, or not above the PSP, would make the size wrong or wrap it, so the
    // hash then runs to the end of memory.
    if (to > MACHINE_MEMORY_SIZE || to <= from)
        to = MACHINE_MEMORY_SIZE;
    return hashBytes(machineMemory(machine) + from, to - from);
}

State capture(const Machine* machine) {
    State state{};
    state.count = machineCount(machine);
    // Relies on the register numbers 0 to 13 having the order of the names in describe.
    for (int k = 0; k < 14; ++k)
        state.registers[k] = machineRegister(machine, static_cast<MachineRegister>(k));
    state.undefinedFlags = machineUndefinedFlags(machine);
    state.stop = machineStop(machine);
    // This call also fills outputSize, which the hash on the next line needs.
    const std::uint8_t* output = machineOutput(machine, &state.outputSize);
    state.outputHash = hashBytes(output, state.outputSize);
    state.inputConsumed = machineInputConsumed(machine);
    state.memoryHash = programMemoryHash(machine);
    return state;
}

int same(const State& a, const State& b) {
    return a.count == b.count && std::memcmp(a.registers, b.registers, sizeof a.registers) == 0 &&
           a.undefinedFlags == b.undefinedFlags && a.stop == b.stop && a.outputSize == b.outputSize &&
           a.outputHash == b.outputHash && a.inputConsumed == b.inputConsumed && a.memoryHash == b.memoryHash;
}

void describe(const char* what, const State& want, const State& got) {
    std::printf("%s: at count %" PRIu64 " (got count %" PRIu64 ")\n", what, want.count, got.count);
    static const char* names[14] = {"AX", "BX", "CX", "DX", "SI", "DI", "BP",
                                    "SP", "IP", "FLAGS", "CS", "DS", "ES", "SS"};
    for (int k = 0; k < 14; ++k)
        if (want.registers[k] != got.registers[k])
            std::printf("  %s %04X, want %04X\n", names[k], got.registers[k], want.registers[k]);
    if (want.undefinedFlags != got.undefinedFlags)
        std::printf("  undefined flags %03X, want %03X\n", got.undefinedFlags, want.undefinedFlags);
    if (want.stop != got.stop)
        std::printf("  stop %d, want %d\n", got.stop, want.stop);
    if (want.outputSize != got.outputSize || want.outputHash != got.outputHash)
        std::printf("  output differs (%zu bytes, want %zu)\n", got.outputSize, want.outputSize);
    if (want.inputConsumed != got.inputConsumed)
        std::printf("  input read %zu, want %zu\n", got.inputConsumed, want.inputConsumed);
    if (want.memoryHash != got.memoryHash)
        std::printf("  memory differs\n");
}

// Given to the stepped and the plain machine alike, so that a limit on the run does not make their
// ends differ.
constexpr std::uint64_t BUDGET = 5000000;

}  // namespace

int main(int argc, char** argv) {
    std::size_t cap = 0;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--cap") == 0) {
        cap = std::strtoull(argv[2], nullptr, 10);
        first = 3;
    }
    // With --cap the positions shift by two: "--cap 4096 P I" gives argc 5 and first 3, which
    // leaves the 2 required arguments. The listing, assembly and map come together or not at all.
    if (argc - first != 2 && argc - first != 5) {
        std::fprintf(stderr, "usage: machine_step_check [--cap BYTES] PROGRAM INPUT [LISTING ASM MAP]\n");
        return 2;
    }
    std::string program = readFileOrDie(argv[first]);
    std::string input = readFileOrDie(argv[first + 1]);
    auto make = [&](int options) {
        const char* error = nullptr;
        Machine* machine = createMachine(reinterpret_cast<const std::uint8_t*>(program.data()), program.size(),
                                         reinterpret_cast<const std::uint8_t*>(input.data()), input.size(),
                                         options, &error);
        if (machine == nullptr) {
            std::printf("cannot load: %s\n", error);
            std::exit(1);
        }
        setMachineBudget(machine, BUDGET);
        if (argc - first == 5) {
            std::string listing = readFileOrDie(argv[first + 2]);
            std::string assembly = readFileOrDie(argv[first + 3]);
            std::string lineMap = readFileOrDie(argv[first + 4]);
            loadMachineLines(machine, listing.data(), listing.size(), assembly.data(), assembly.size(),
                             lineMap.data(), lineMap.size());
        }
        return machine;
    };

    Machine* machine = make(MACHINE_HISTORY);
    // A cap of 0, which strtoull also gives for text that is no number, leaves the machine's own
    // cap in place.
    if (cap != 0)
        setMachineHistoryCap(machine, cap);
    // A full copy, taken before the first step, because the hash in State covers just the
    // program's range.
    std::vector<std::uint8_t> firstMemory(machineMemory(machine), machineMemory(machine) + MACHINE_MEMORY_SIZE);
    std::vector<State> states{capture(machine)};
    while (machineStop(machine) == MACHINE_RUNNING) {
        runMachine(machine, 1);
        State state = capture(machine);
        // A call that leaves the count where it was adds no state, so no count is stored twice.
        if (state.count != states.back().count)
            states.push_back(state);
    }
    std::size_t steps = states.size() - 1;

    // The same run without the history ends in the same state.
    Machine* plain = make(0);
    runMachine(plain, UINT64_MAX);
    State plainEnd = capture(plain);
    plainEnd.undefinedFlags = states.back().undefinedFlags;  // followed only with the history
    freeMachine(plain);
    if (!same(states.back(), plainEnd)) {
        describe("a plain run ends elsewhere", states.back(), plainEnd);
        return 1;
    }

    // Three steps give four states, and k runs 2, 1, 0. The decrement sits in the condition
    // because k is unsigned and could not go below 0 to end the loop.
    for (std::size_t k = steps; k-- > 0;) {
        if (!backMachine(machine)) {
            std::printf("cannot go back from count %zu\n", k + 1);
            return 1;
        }
        State got = capture(machine);
        if (!same(states[k], got)) {
            describe("back", states[k], got);
            return 1;
        }
    }
    // At the first state there is nothing left to undo, so a further step back has to be refused.
    if (backMachine(machine)) {
        std::printf("went back past the start\n");
        return 1;
    }
    if (std::memcmp(firstMemory.data(), machineMemory(machine), MACHINE_MEMORY_SIZE) != 0) {
        std::printf("back at the start, the memory is not as loaded\n");
        return 1;
    }
    for (std::size_t k = 1; k <= steps; ++k) {
        runMachine(machine, 1);
        State got = capture(machine);
        if (!same(states[k], got)) {
            describe("forward again", states[k], got);
            return 1;
        }
    }
    // Jumps back several steps at once, and a run to the end from there.
    for (std::size_t target : {steps / 2, steps / 3, std::size_t{0}}) {
        // The targets descend, so each is a jump back or no move: 9 steps give 4, 3 and 0. When
        // the machine is already at the target, as with 1 step where all three are 0, the jump is
        // skipped and the state still compared.
        if (target < machineCount(machine) && !backMachineTo(machine, target)) {
            std::printf("cannot go back to count %zu\n", target);
            return 1;
        }
        State got = capture(machine);
        if (!same(states[target], got)) {
            describe("jump back", states[target], got);
            return 1;
        }
    }
    // The last target was 0, so this repeats the whole run on a machine that has been moved back.
    runMachine(machine, UINT64_MAX);
    State end = capture(machine);
    if (!same(states.back(), end)) {
        describe("run to the end again", states.back(), end);
        return 1;
    }
    std::printf("%zu steps back and forward alike%s\n", steps,
                machineHistoryLimited(machine) ? " (through checkpoints)" : "");
    freeMachine(machine);
    return 0;
}
