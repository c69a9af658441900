// Stepping back. Each instruction leaves one record in the log: the old value
// of each register it changed, the old value of each byte it wrote, and the
// output and input positions and undefined flags when they changed. A record
// ends with its mask, so the log is undone from its end. When the log passes
// its cap, the machine keeps a checkpoint (the registers and the pages written
// since the start) and starts the log afresh; going back past the log's start
// restores the nearest checkpoint and runs forward again.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/messages.h"
#include "machine/record.h"

// Mask bits after the sixteen register bits.
constexpr std::uint32_t RECORD_WIDE = 1u << 16;    // register values take 4 bytes (else 2)
constexpr std::uint32_t RECORD_WRITES = 1u << 17;  // byte writes, then their count
constexpr std::uint32_t RECORD_IO = 1u << 18;      // output size and input position
constexpr std::uint32_t RECORD_FLAGS = 1u << 19;   // undefined flags

// At most this many checkpoints; beyond it every other one is dropped.
constexpr std::size_t MAX_CHECKPOINTS = 64;

void startHistory(Machine* machine) {
    machine->recording = 1;
    readRegisters(machine, &machine->snapshot);
    machine->snapshotCount = currentCount(machine);
    machine->snapshotOutput = machine->output.size;
    machine->snapshotInput = machine->inputConsumed;
    machine->logStart = machine->snapshotCount;
}

static void freeCheckpoint(Checkpoint* checkpoint) {
    std::free(checkpoint->pageNumbers);
    std::free(checkpoint->pages);
}

void freeHistory(Machine* machine) {
    freeBytes(&machine->writes);
    freeBytes(&machine->log);
    for (std::size_t k = 0; k < machine->checkpointCount; ++k)
        freeCheckpoint(&machine->checkpoints[k]);
    std::free(machine->checkpoints);
    machine->checkpoints = nullptr;
    machine->checkpointCount = 0;
}

void setMachineHistoryCap(Machine* machine, std::size_t bytes) {
    machine->historyCap = bytes < (64u << 10) ? (64u << 10) : bytes;
}

static void takeCheckpoint(Machine* machine) {
    if (machine->checkpointCount == MAX_CHECKPOINTS) {
        // Keep every other one, and always the newest.
        std::size_t kept = 0;
        for (std::size_t k = 0; k < machine->checkpointCount; ++k) {
            if (k % 2 == 1 || k + 1 == machine->checkpointCount)
                machine->checkpoints[kept++] = machine->checkpoints[k];
            else
                freeCheckpoint(&machine->checkpoints[k]);
        }
        machine->checkpointCount = kept;
    }
    if (machine->checkpoints == nullptr) {
        machine->checkpoints = static_cast<Checkpoint*>(std::calloc(MAX_CHECKPOINTS, sizeof(Checkpoint)));
        if (machine->checkpoints == nullptr)
            fatalError("cannot allocate %zu bytes for checkpoints", MAX_CHECKPOINTS * sizeof(Checkpoint));
    }
    Checkpoint* checkpoint = &machine->checkpoints[machine->checkpointCount];
    *checkpoint = Checkpoint{};
    checkpoint->count = currentCount(machine);
    readRegisters(machine, &checkpoint->registers);
    checkpoint->undefinedFlags = machine->undefinedFlags;
    checkpoint->outputSize = machine->output.size;
    checkpoint->inputConsumed = machine->inputConsumed;
    std::uint32_t pages = 0;
    for (std::uint32_t page = 0; page < MACHINE_PAGES; ++page)
        pages += machine->written[page];
    checkpoint->pageCount = pages;
    if (pages > 0) {
        checkpoint->pageNumbers = static_cast<std::uint32_t*>(std::malloc(pages * sizeof(std::uint32_t)));
        checkpoint->pages = static_cast<std::uint8_t*>(std::malloc(std::size_t{pages} * MACHINE_PAGE_SIZE));
        if (checkpoint->pageNumbers == nullptr || checkpoint->pages == nullptr)
            fatalError("cannot allocate %zu bytes for a checkpoint", std::size_t{pages} * MACHINE_PAGE_SIZE);
        std::uint32_t k = 0;
        for (std::uint32_t page = 0; page < MACHINE_PAGES; ++page) {
            if (!machine->written[page])
                continue;
            std::size_t from = std::size_t{page} * MACHINE_PAGE_SIZE;
            std::size_t size = MACHINE_MEMORY_SIZE - from < MACHINE_PAGE_SIZE ? MACHINE_MEMORY_SIZE - from
                                                                               : MACHINE_PAGE_SIZE;
            checkpoint->pageNumbers[k] = page;
            std::memcpy(checkpoint->pages + std::size_t{k} * MACHINE_PAGE_SIZE, machine->memory + from, size);
            ++k;
        }
    }
    ++machine->checkpointCount;
    machine->historyLimited = 1;
    machine->log.size = 0;
    machine->logStart = checkpoint->count;
}

// The most a record takes besides its byte writes: every register wide, the
// count of the writes, the I/O positions, the flags and the mask.
constexpr std::size_t RECORD_MOST = HISTORY_REGISTERS * 4 + 4 + 8 + 2 + 4;

static std::uint8_t* put(std::uint8_t* at, const void* data, std::size_t size) {
    std::memcpy(at, data, size);
    return at + size;
}

// Runs before every instruction while recording, so the record is written in
// place after one reservation rather than appended piece by piece.
void finishRecord(Machine* machine) {
    std::uint64_t now = currentCount(machine);
    if (now == machine->snapshotCount)
        return;
    RegisterFile current;
    readRegisters(machine, &current);
    // Without branches, so the compiler can compare all the registers at once.
    std::uint32_t changed = 0, wide = 0;
    for (int k = 0; k < HISTORY_REGISTERS; ++k) {
        std::uint32_t differs = current.value[k] != machine->snapshot.value[k];
        changed |= differs << k;
        wide |= differs & (machine->snapshot.value[k] > 0xFFFF);
    }
    std::uint32_t mask = changed | (wide ? RECORD_WIDE : 0);
    Bytes* log = &machine->log;
    reserveBytes(log, machine->writes.size + RECORD_MOST, "the step history");
    std::uint8_t* at = log->data + log->size;
    std::size_t width = wide ? 4 : 2;
    for (std::uint32_t left = changed; left != 0; left &= left - 1)
        at = put(at, &machine->snapshot.value[__builtin_ctz(left)], width);
    if (machine->writes.size > 0) {
        mask |= RECORD_WRITES;
        at = put(at, machine->writes.data, machine->writes.size);
        std::uint32_t writes = static_cast<std::uint32_t>(machine->writes.size / 5);
        at = put(at, &writes, 4);
        machine->writes.size = 0;
    }
    if (machine->output.size != machine->snapshotOutput || machine->inputConsumed != machine->snapshotInput) {
        mask |= RECORD_IO;
        std::uint32_t positions[2] = {static_cast<std::uint32_t>(machine->snapshotOutput),
                                      static_cast<std::uint32_t>(machine->snapshotInput)};
        at = put(at, positions, sizeof positions);
    }
    unsigned undefined = (machine->undefinedFlags & ~machine->pendingDefined) | machine->pendingUndefined;
    machine->pendingDefined = machine->pendingUndefined = 0;
    if (undefined != machine->undefinedFlags) {
        mask |= RECORD_FLAGS;
        std::uint16_t old = static_cast<std::uint16_t>(machine->undefinedFlags);
        at = put(at, &old, 2);
        machine->undefinedFlags = undefined;
    }
    at = put(at, &mask, 4);
    log->size = static_cast<std::size_t>(at - log->data);
    machine->snapshot = current;
    machine->snapshotCount = now;
    machine->snapshotOutput = machine->output.size;
    machine->snapshotInput = machine->inputConsumed;
    if (machine->log.size > machine->historyCap)
        takeCheckpoint(machine);
}

static void takeBack(const Bytes* log, std::size_t* end, void* into, std::size_t size) {
    *end -= size;
    std::memcpy(into, log->data + *end, size);
}

// Undoes the log's last record.
static void undoRecord(Machine* machine) {
    Bytes* log = &machine->log;
    std::size_t end = log->size;
    std::uint32_t mask = 0;
    takeBack(log, &end, &mask, 4);
    if (mask & RECORD_FLAGS) {
        std::uint16_t old = 0;
        takeBack(log, &end, &old, 2);
        machine->undefinedFlags = old;
    }
    if (mask & RECORD_IO) {
        std::uint32_t positions[2];
        takeBack(log, &end, positions, sizeof positions);
        machine->output.size = positions[0];
        machine->inputConsumed = positions[1];
    }
    if (mask & RECORD_WRITES) {
        std::uint32_t writes = 0;
        takeBack(log, &end, &writes, 4);
        for (std::uint32_t k = 0; k < writes; ++k) {
            std::uint8_t record[5];
            takeBack(log, &end, record, 5);
            std::uint32_t address;
            std::memcpy(&address, record, 4);
            machine->memory[address] = record[4];
        }
    }
    RegisterFile registers;
    readRegisters(machine, &registers);
    for (int k = HISTORY_REGISTERS - 1; k >= 0; --k) {
        if (!(mask & (1u << k)))
            continue;
        std::uint32_t value = 0;
        takeBack(log, &end, &value, mask & RECORD_WIDE ? 4 : 2);
        registers.value[k] = value;
    }
    writeRegisters(machine, &registers);
    log->size = end;
}

// The machine as it was at a checkpoint (null: as loaded).
static void restoreCheckpoint(Machine* machine, const Checkpoint* checkpoint) {
    for (std::uint32_t page = 0; page < MACHINE_PAGES; ++page) {
        if (!machine->written[page])
            continue;
        std::size_t from = std::size_t{page} * MACHINE_PAGE_SIZE;
        std::size_t size =
            MACHINE_MEMORY_SIZE - from < MACHINE_PAGE_SIZE ? MACHINE_MEMORY_SIZE - from : MACHINE_PAGE_SIZE;
        std::memcpy(machine->memory + from, machine->initial + from, size);
    }
    if (checkpoint == nullptr) {
        writeRegisters(machine, &machine->startRegisters);
        setCount(machine, 0);
        machine->undefinedFlags = 0;
        machine->output.size = 0;
        machine->inputConsumed = 0;
    } else {
        for (std::uint32_t k = 0; k < checkpoint->pageCount; ++k) {
            std::size_t from = std::size_t{checkpoint->pageNumbers[k]} * MACHINE_PAGE_SIZE;
            std::size_t size =
                MACHINE_MEMORY_SIZE - from < MACHINE_PAGE_SIZE ? MACHINE_MEMORY_SIZE - from : MACHINE_PAGE_SIZE;
            std::memcpy(machine->memory + from, checkpoint->pages + std::size_t{k} * MACHINE_PAGE_SIZE, size);
        }
        writeRegisters(machine, &checkpoint->registers);
        setCount(machine, checkpoint->count);
        machine->undefinedFlags = checkpoint->undefinedFlags;
        machine->output.size = checkpoint->outputSize;
        machine->inputConsumed = checkpoint->inputConsumed;
    }
}

static void resume(Machine* machine) {
    machine->stop = MACHINE_RUNNING;
    machine->message[0] = '\0';
    machine->exitCode = 0;
    machine->writes.size = 0;
    machine->pendingDefined = machine->pendingUndefined = 0;
    readRegisters(machine, &machine->snapshot);
    machine->snapshotCount = currentCount(machine);
    machine->snapshotOutput = machine->output.size;
    machine->snapshotInput = machine->inputConsumed;
}

int backMachineTo(Machine* machine, std::uint64_t count) {
    if (!machine->recording || count >= currentCount(machine))
        return 0;
    if (count >= machine->logStart) {
        while (currentCount(machine) > count) {
            undoRecord(machine);
            setCount(machine, currentCount(machine) - 1);
        }
        resume(machine);
        return 1;
    }
    // Past the log's start: from the nearest checkpoint at or before COUNT.
    std::size_t kept = 0;
    while (kept < machine->checkpointCount && machine->checkpoints[kept].count <= count)
        ++kept;
    const Checkpoint* from = kept > 0 ? &machine->checkpoints[kept - 1] : nullptr;
    restoreCheckpoint(machine, from);
    for (std::size_t k = kept; k < machine->checkpointCount; ++k)
        freeCheckpoint(&machine->checkpoints[k]);
    machine->checkpointCount = kept;
    machine->log.size = 0;
    machine->logStart = currentCount(machine);
    resume(machine);
    runPlain(machine, count - currentCount(machine));
    resume(machine);
    return 1;
}

int backMachine(Machine* machine) {
    std::uint64_t now = currentCount(machine);
    return now == 0 ? 0 : backMachineTo(machine, now - 1);
}

int machineHistoryLimited(const Machine* machine) {
    return machine->historyLimited;
}

const char* machineHistoryMessage(const Machine* machine) {
    Machine* writable = const_cast<Machine*>(machine);
    if (!machine->historyLimited) {
        writable->historyMessage[0] = '\0';
    } else {
        std::size_t cap = machine->historyCap;
        std::snprintf(writable->historyMessage, sizeof writable->historyMessage,
                      "the step history is full (%zu %s): going back before step %" PRIu64
                      " runs the program again from a checkpoint",
                      cap >= (1u << 20) ? cap >> 20 : cap >> 10, cap >= (1u << 20) ? "MB" : "KB",
                      machine->logStart);
    }
    return machine->historyMessage;
}
