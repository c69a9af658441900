// Stepping back. The instructions are recorded in blocks of up to
// HISTORY_BLOCK: a block's record holds the old value of each register it
// changed, the old value of each byte it wrote, the output and input
// positions and undefined flags where they changed, and its length. A record
// ends with its mask, so the log is undone from its end; going back into a
// block undoes all of it and runs forward again to the step wanted. When the
// log passes its cap, the machine keeps a checkpoint (the registers and the
// pages written since the start) and starts the log afresh; going back past
// the log's start restores the nearest checkpoint and runs forward again.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/messages.h"
#include "machine/record.h"

// Instructions a record covers at most: the per-instruction work while
// recording is then only the flags and the byte writes, and going back one
// step runs at most this many instructions again.
constexpr std::uint64_t HISTORY_BLOCK = 64;

// Mask bits after the sixteen register bits.
constexpr std::uint32_t RECORD_WIDE = 1u << 16;    // register values take 4 bytes (else 2)
constexpr std::uint32_t RECORD_WRITES = 1u << 17;  // byte writes, then their size in bytes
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
    machine->snapshotFlags = machine->undefinedFlags;
    machine->pendingCount = machine->snapshotCount;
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

// A new block keeps its writes afresh: the slots of the last one no longer match.
static void beginBlockWrites(Machine* machine) {
    if (++machine->blockSerial == 0xFFFFFFFFu) {
        std::memset(machine->blockWrites, 0, sizeof machine->blockWrites);
        machine->blockSerial = 1;
    }
}

// The most a record takes besides its byte writes: every register wide, the
// size of the writes, the I/O positions, the flags, the length and the mask.
constexpr std::size_t RECORD_MOST = HISTORY_REGISTERS * 4 + 4 + 8 + 2 + 4 + 4;

static std::uint8_t* put(std::uint8_t* at, const void* data, std::size_t size) {
    std::memcpy(at, data, size);
    return at + size;
}

// The flags the instruction begun at pendingCount left, once it has run.
static void foldFlags(Machine* machine) {
    std::uint64_t now = currentCount(machine);
    if (now == machine->pendingCount)
        return;
    machine->undefinedFlags = (machine->undefinedFlags & ~machine->pendingDefined) | machine->pendingUndefined;
    machine->pendingDefined = machine->pendingUndefined = 0;
    machine->pendingCount = now;
}

// Ends the block begun at snapshotCount: its record is written in place
// after one reservation, the old value of every register stored and the
// pointer moving on only past those that changed. Values are 2 bytes; in the
// rare record where an old value needs more, all are written 4 bytes each.
static void closeBlock(Machine* machine) {
    std::uint64_t now = currentCount(machine);
    if (now == machine->snapshotCount)
        return;
    RegisterFile current;
    readRegisters(machine, &current);
    const std::uint32_t* old = machine->snapshot.value;
    Bytes* log = &machine->log;
    if (log->capacity - log->size < machine->writes.size + RECORD_MOST)
        reserveBytes(log, machine->writes.size + RECORD_MOST, "the step history");
    std::uint8_t* start = log->data + log->size;
    std::uint8_t* at = start;
    std::uint32_t mask = 0, wide = 0;
    for (int k = 0; k < HISTORY_REGISTERS; ++k) {
        std::uint32_t differs = current.value[k] != old[k];
        std::uint16_t low = static_cast<std::uint16_t>(old[k]);
        std::memcpy(at, &low, 2);
        at += 2 * differs;
        mask |= differs << k;
        wide |= differs & (old[k] > 0xFFFF);
    }
    if (wide) {
        mask |= RECORD_WIDE;
        at = start;
        for (int k = 0; k < HISTORY_REGISTERS; ++k)
            if (mask & (1u << k))
                at = put(at, &old[k], 4);
    }
    if (machine->writes.size > 0) {
        mask |= RECORD_WRITES;
        at = put(at, machine->writes.data, machine->writes.size);
        std::uint32_t bytes = static_cast<std::uint32_t>(machine->writes.size);
        at = put(at, &bytes, 4);
        machine->writes.size = 0;
    }
    beginBlockWrites(machine);
    if (machine->output.size != machine->snapshotOutput || machine->inputConsumed != machine->snapshotInput) {
        mask |= RECORD_IO;
        std::uint32_t positions[2] = {static_cast<std::uint32_t>(machine->snapshotOutput),
                                      static_cast<std::uint32_t>(machine->snapshotInput)};
        at = put(at, positions, sizeof positions);
    }
    if (machine->snapshotFlags != machine->undefinedFlags) {
        mask |= RECORD_FLAGS;
        std::uint16_t oldFlags = static_cast<std::uint16_t>(machine->snapshotFlags);
        at = put(at, &oldFlags, 2);
    }
    std::uint32_t length = static_cast<std::uint32_t>(now - machine->snapshotCount);
    at = put(at, &length, 4);
    at = put(at, &mask, 4);
    log->size = static_cast<std::size_t>(at - log->data);
    machine->snapshot = current;
    machine->snapshotCount = now;
    machine->snapshotOutput = machine->output.size;
    machine->snapshotInput = machine->inputConsumed;
    machine->snapshotFlags = machine->undefinedFlags;
    if (machine->log.size > machine->historyCap)
        takeCheckpoint(machine);
}

void finishStep(Machine* machine) {
    foldFlags(machine);
    if (currentCount(machine) - machine->snapshotCount >= HISTORY_BLOCK)
        closeBlock(machine);
}

void finishRecord(Machine* machine) {
    foldFlags(machine);
    closeBlock(machine);
}

static void takeBack(const Bytes* log, std::size_t* end, void* into, std::size_t size) {
    *end -= size;
    std::memcpy(into, log->data + *end, size);
}

// Undoes the log's last record: the machine is back where its block began.
static void undoRecord(Machine* machine) {
    Bytes* log = &machine->log;
    std::size_t end = log->size;
    std::uint32_t mask = 0, length = 0;
    takeBack(log, &end, &mask, 4);
    takeBack(log, &end, &length, 4);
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
        std::uint32_t bytes = 0;
        takeBack(log, &end, &bytes, 4);
        std::size_t first = end - bytes;
        while (end > first) {
            std::uint32_t key = 0;
            takeBack(log, &end, &key, 4);
            unsigned count = key >> WRITE_COUNT_SHIFT;
            takeBack(log, &end, machine->memory + (key & ((1u << WRITE_COUNT_SHIFT) - 1)), count);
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
    setCount(machine, currentCount(machine) - length);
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
    beginBlockWrites(machine);
    machine->pendingDefined = machine->pendingUndefined = 0;
    readRegisters(machine, &machine->snapshot);
    machine->snapshotCount = currentCount(machine);
    machine->snapshotOutput = machine->output.size;
    machine->snapshotInput = machine->inputConsumed;
    machine->snapshotFlags = machine->undefinedFlags;
    machine->pendingCount = machine->snapshotCount;
}

int backMachineTo(Machine* machine, std::uint64_t count) {
    if (!machine->recording || count >= currentCount(machine))
        return 0;
    if (count >= machine->logStart) {
        while (currentCount(machine) > count)
            undoRecord(machine);
        resume(machine);
        // Into a block: from its start again.
        if (currentCount(machine) < count) {
            runPlain(machine, count - currentCount(machine));
            resume(machine);
        }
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
