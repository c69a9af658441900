/*
 * Records a program's run one machine instruction at a time and answers from that record why a
 * variable has its value, a line ran or did not, an output line was written or the run stopped.
 * createWhyRun ties offsets of the assembly to nodes of the source; recordStep classifies the next
 * instruction by that tie, runs it and appends to lists kept in step order. Statements and events
 * refer to one another by index, so cutBack and answerWhyLines trim them together. After the
 * machine is set back, rewindWhyRun must run before the next recordStep.
 */
#include "debug/why.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/pool.h"
#include "common/text.h"

namespace {

// A node of the tree, as the expression map names it: its kind and its span,
// 1-based lines and columns, the last column included.
struct WhyNode {
    // The map's own word for the kind (ADD, IDENT, IF and so on); the code below compares it as
    // text.
    std::string kind;
    int line;
    int column;
    int endLine;
    int endColumn;
};

// One mark of the map: from the byte offset of the assembly on, the code
// evaluates the node (-1: none); pushes: it ends by pushing the node's value.
struct Piece {
    // createWhyRun sorts the pieces by this, which the binary search in actionAt relies on.
    std::uint64_t offset;
    int node;
    bool pushes;
};

// ACT_DIVIDE makes no event: it is kept so that whyStop can name the division the machine stopped
// on. The other kinds except ACT_NONE become events in recordStep.
enum ActionKind : unsigned char { ACT_NONE, ACT_PUSH, ACT_STORE, ACT_TEST, ACT_WRITE, ACT_DIVIDE };

// What one instruction means to the record, worked out once for its address. actionAt keeps node
// at 0 or above exactly when kind is not ACT_NONE, so code that sees a kind may index nodes with
// it.
struct Action {
    ActionKind kind = ACT_NONE;
    int node = -1;
    // A "pop REG" or "push REG" of the program's code, REG one of AX, BX, CX
    // and DX (0 to 3, as the machine numbers them); -1 otherwise. otherPush:
    // any other push of the program's code.
    signed char popInto = -1;
    signed char pushFrom = -1;
    bool otherPush = false;
};

// The registers whose values keep their labels, AX to DX.
constexpr int LABELLED_REGISTERS = 4;
// followRegisters tests an entry with a plain less-than against the number of events, and this
// value fails that test as long as the record holds fewer events than it.
constexpr std::uint32_t NO_PUSH = 0xFFFFFFFF;

// From STEP on, a register holds the value of NODE (-1: of none known).
struct RegisterLabel {
    std::uint64_t step;
    int node;
};

// What the run computed: a node's value pushed, a variable stored, a
// condition tested, a value written; each with its step (the instruction
// count after it) and the statement it belongs to.
struct Event {
    std::uint64_t step;
    // An index into statements. It is 0 as well when no statement had begun, so lineOfStatement
    // checks it against the size.
    std::size_t statement;
    ActionKind kind;
    int node;
    int value;
    std::uint16_t address;  // of a push: where on the stack the value went
};

// A statement begun: the step of its first instruction and its source line.
struct Statement {
    // One more than the machine's count when the statement was noted, that is, the count its first
    // instruction will bring.
    std::uint64_t step;
    int line;
    std::size_t firstEvent;  // its events run from here to the next statement's
};

// A finished line of output: the entry is made when its LF is written, so text still waiting for
// one has no entry, and step and statement are those of the LF.
struct OutputLine {
    std::uint64_t step;
    std::size_t statement;
    std::size_t start;  // where its text begins in the record's copy of the output
};

// A step that wrote output, and the copy's size after it.
struct OutputWrite {
    std::uint64_t step;
    std::size_t size;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Letters and digits alone. The cast matters, as isalnum is undefined for a negative char.
bool isNameByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Reads the low 16 bits as two's complement: 0xFFFD is 65533, and 65533 - 65536 gives -3.
int signedWord(unsigned value) {
    value &= 0xFFFF;
    return value >= 0x8000 ? static_cast<int>(value) - 0x10000 : static_cast<int>(value);
}

}  // namespace

// The whole record. sourceLines and asmLines are views into source and assembly, so those two
// strings must not change once createWhyRun has split them. A new list filled by recordStep also
// has to be trimmed in cutBack, and set aside in answerWhyLines if an answer reads it.
struct WhyRun {
    std::string source;
    std::string assembly;
    std::vector<std::string_view> sourceLines;
    std::vector<std::int64_t> sourceLineStarts;  // byte offset of each line's start
    std::vector<std::string_view> asmLines;
    std::vector<std::uint64_t> asmLineStarts;
    std::vector<WhyNode> nodes;
    std::vector<Piece> pieces;
    // Depends on the code at an address, not on how far the run went, so cutBack leaves it alone.
    std::unordered_map<std::uint32_t, Action> actions;  // by linear address, filled as met
    std::vector<Statement> statements;
    std::vector<Event> events;
    std::vector<OutputLine> outputLines;
    // The output as the run wrote it: the machine may forget what its client
    // has taken, so the record keeps its own copy.
    std::string output;
    // cutBack takes the output's size at an earlier step from here.
    std::vector<OutputWrite> outputWrites;
    std::size_t lineStart = 0;  // where the line being written begins in the copy
    // answerWhyLines compares the asked count with this to see whether later entries must be set
    // aside.
    std::uint64_t recorded = 0;  // the machine's count after the last step recorded
    Action stopAction;  // the instruction the machine stopped on
    // Where each value pushed went and which register it was popped into:
    // the push event at each word of the stack segment (NO_PUSH where none
    // is known), and each register's labels in step order.
    std::vector<std::uint32_t> pushedAt = std::vector<std::uint32_t>(0x8000, NO_PUSH);
    std::array<std::vector<RegisterLabel>, LABELLED_REGISTERS> registerLabels;
    // Equals the node of the last entry in registerLabels, or -1 when that list is empty;
    // setRegisterLabel and cutBack keep the two in agreement.
    std::array<int, LABELLED_REGISTERS> heldNode{-1, -1, -1, -1};  // after the last step recorded
    // Each expression node's operands (for its label), made when first asked.
    mutable std::vector<std::vector<int>> operands;
    // Made once per node and kept through a rewind, since the nodes do not change after
    // createWhyRun.
    mutable std::unordered_map<int, std::string> labels;
};

namespace {

// The source text of a node's span (lines joined by a space).
std::string nodeText(const WhyRun* run, const WhyNode& node) {
    std::string text;
    for (int line = node.line; line <= node.endLine && line <= static_cast<int>(run->sourceLines.size()); ++line) {
        std::string_view whole = run->sourceLines[static_cast<std::size_t>(line - 1)];
        // Columns count from 1 with the last included, so columns 5 to 9 give from 4 and to 9, a
        // cut of 5 bytes. Lines between the first and the last are taken whole.
        const std::size_t from = line == node.line ? static_cast<std::size_t>(node.column - 1) : 0;
        const std::size_t to = line == node.endLine ? static_cast<std::size_t>(node.endColumn) : whole.size();
        // A span that does not fit its line adds nothing, which also keeps substr from being asked
        // to start past the end.
        if (from > to || to > whole.size())
            continue;
        if (!text.empty())
            text += ' ';
        text.append(whole.substr(from, to - from));
    }
    return text;
}

// The variable a store writes: the name a read or an assignment begins with.
std::string targetName(const WhyRun* run, int node) {
    // Takes the first run of letters and digits in the node's text: "x = a + 1" gives x. For an
    // IDENT node that is the name read.
    const std::string text = nodeText(run, run->nodes[static_cast<std::size_t>(node)]);
    std::size_t at = 0;
    while (at < text.size() && !isNameByte(text[at]))
        ++at;
    std::size_t end = at;
    while (end < text.size() && isNameByte(text[end]))
        ++end;
    return text.substr(at, end - at);
}

// A row holds seven fields: offset, first line and column, last line and column, kind, and 1 when
// the piece pushes. A row with a number that does not parse is dropped whole; one that names no
// usable node still becomes a piece.
void readExpressionMap(WhyRun* run, std::string_view map) {
    // Rows with the same kind and span share one node index. whyLine and whyStop rely on this when
    // they count the tests of a condition by comparing node numbers.
    std::map<std::tuple<std::string, int, int, int, int>, int> known;
    for (std::string_view row : splitLines(map)) {
        unsigned long long offset = 0;
        int numbers[4] = {};
        int pushes = 0;
        const char* at = row.data();
        const char* end = row.data() + row.size();
        auto skip = [&] {
            while (at < end && *at == ' ')
                ++at;
        };
        // from_chars stops at the end it is given, which matters because the row is a view with no
        // terminator of its own.
        auto result = std::from_chars(at, end, offset);
        if (result.ec != std::errc())
            continue;
        at = result.ptr;
        bool good = true;
        // After a field that is no number from_chars returns the place it started from, so the
        // loop may run on; good stays false and the row is dropped below.
        for (int& number : numbers) {
            skip();
            result = std::from_chars(at, end, number);
            good = good && result.ec == std::errc();
            at = result.ptr;
        }
        skip();
        const char* kindStart = at;
        while (at < end && *at != ' ')
            ++at;
        const std::string kind(kindStart, static_cast<std::size_t>(at - kindStart));
        skip();
        result = std::from_chars(at, end, pushes);
        if (!good || result.ec != std::errc())
            continue;
        int node = -1;
        // A span outside the source (a map of another program) names no node.
        const std::size_t lines = run->sourceLines.size();
        // The line numbers are tested before the columns, since the column tests index sourceLines
        // with them. On a single line the last column may not come before the first: 5 to 5 is a
        // span of one byte, 5 to 4 is refused. offsetOf and the cuts in evaluation rely on spans
        // that passed.
        const bool inSource =
            numbers[0] >= 1 && numbers[2] >= numbers[0] && static_cast<std::size_t>(numbers[2]) <= lines &&
            numbers[1] >= 1 &&
            static_cast<std::size_t>(numbers[1]) <= run->sourceLines[static_cast<std::size_t>(numbers[0] - 1)].size() &&
            numbers[3] >= 1 &&
            static_cast<std::size_t>(numbers[3]) <= run->sourceLines[static_cast<std::size_t>(numbers[2] - 1)].size() &&
            (numbers[2] > numbers[0] || numbers[3] >= numbers[1]);
        if (kind != "-" && inSource) {
            const auto key = std::make_tuple(kind, numbers[0], numbers[1], numbers[2], numbers[3]);
            const auto found = known.find(key);
            if (found != known.end()) {
                node = found->second;
            } else {
                node = static_cast<int>(run->nodes.size());
                run->nodes.push_back(WhyNode{kind, numbers[0], numbers[1], numbers[2], numbers[3]});
                known.emplace(key, node);
            }
        }
        // Added even with node -1, because the piece must end the stretch of the one before it;
        // otherwise code of no node would be taken for part of the preceding expression.
        run->pieces.push_back(Piece{offset, node, pushes == 1});
    }
}

bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// "mov NAME,ax": AX stored into a variable (not "mov ax,..." loading AX).
bool isStore(std::string_view text) {
    if (!startsWith(text, "mov") || text.size() < 4 || !isBlank(text[3]) || !text.ends_with(",ax"))
        return false;
    // Cuts off "mov" and ",ax": "mov total,ax" has 12 bytes, which leaves the 6 of " total". The
    // blank after mov and the ending cannot overlap, so a text that came this far has at least 7
    // bytes and the length cannot wrap below 0.
    std::string_view target = text.substr(3, text.size() - 3 - 3);
    while (!target.empty() && isBlank(target.front()))
        target.remove_prefix(1);
    return !target.empty() && target != "ax";
}

// What the instruction at the address does for the record, from its line of
// the assembly and the piece that line belongs to.
// The register of "pop REG" or "push REG" among AX to DX, or -1.
signed char stackRegister(std::string_view text, std::string_view op) {
    // The blank after OP is required, so a longer mnemonic with the same beginning gives -1. So
    // does an operand that is not one of the four registers alone, such as a constant.
    if (!startsWith(text, op) || text.size() <= op.size() || !isBlank(text[op.size()]))
        return -1;
    std::string_view operand = text.substr(op.size());
    while (!operand.empty() && isBlank(operand.front()))
        operand.remove_prefix(1);
    while (!operand.empty() && isBlank(operand.back()))
        operand.remove_suffix(1);
    constexpr std::string_view names[LABELLED_REGISTERS] = {"ax", "bx", "cx", "dx"};
    // The index found is the register's number, which followRegisters casts to MachineRegister, so
    // the order of the names is fixed.
    for (int k = 0; k < LABELLED_REGISTERS; ++k)
        if (operand == names[k])
            return static_cast<signed char>(k);
    return -1;
}

// Looks the instruction up by its linear address, segment * 16 + offset: 0x0100:0x0010 is 0x1010.
// The first visit works out the answer from the assembly line and the piece around it; later
// visits, as in a loop, take it from the cache. Without an assembly line the result is the empty
// Action, so library code leaves no events.
Action actionAt(WhyRun* run, const Machine* machine, unsigned cs, unsigned ip) {
    const std::uint32_t address = (cs << 4) + ip;
    const auto found = run->actions.find(address);
    if (found != run->actions.end())
        return found->second;
    Action action;
    const int line = machineAsmLine(machine, cs, ip);
    if (line > 0 && static_cast<std::size_t>(line) <= run->asmLines.size()) {
        std::string_view text = run->asmLines[static_cast<std::size_t>(line - 1)];
        while (!text.empty() && isBlank(text.front()))
            text.remove_prefix(1);
        action.popInto = stackRegister(text, "pop");
        action.pushFrom = stackRegister(text, "push");
        action.otherPush = action.pushFrom < 0 && startsWith(text, "push");
    }
    if (line > 0 && static_cast<std::size_t>(line) <= run->asmLines.size() && !run->pieces.empty()) {
        // upper_bound finds the first piece that starts after the line, so the one before it holds
        // the line. With pieces at 0, 40 and 90, a line at 40 finds 90 and steps back to 40. Of
        // several pieces at one offset the last is taken.
        const std::uint64_t offset = run->asmLineStarts[static_cast<std::size_t>(line - 1)];
        const auto after = std::upper_bound(run->pieces.begin(), run->pieces.end(), offset,
                                            [](std::uint64_t at, const Piece& piece) { return at < piece.offset; });
        if (after != run->pieces.begin() && (after - 1)->node >= 0) {
            const Piece& piece = *(after - 1);
            std::string_view text = run->asmLines[static_cast<std::size_t>(line - 1)];
            while (!text.empty() && isBlank(text.front()))
                text.remove_prefix(1);
            const std::string& kind = run->nodes[static_cast<std::size_t>(piece.node)].kind;
            action.node = piece.node;
            // A piece covers several instructions, and one that fits the node's kind is singled
            // out: the push of an expression's value, the store of AX, the pop of a condition or
            // of a value to write, the idiv. An instruction that fits none loses the node again in
            // the last branch.
            if (piece.pushes && startsWith(text, "push"))
                action.kind = ACT_PUSH;
            else if ((kind == "ASSIGN" || kind == "READ") && isStore(text))
                action.kind = ACT_STORE;
            else if ((kind == "IF" || kind == "WHILE") && startsWith(text, "pop"))
                action.kind = ACT_TEST;
            else if (kind == "WRITE" && startsWith(text, "pop"))
                action.kind = ACT_WRITE;
            else if (kind == "DIV" && startsWith(text, "idiv"))
                action.kind = ACT_DIVIDE;
            else
                action.node = -1;
        }
    }
    // An empty result is kept too, so that code of no interest is looked up once.
    run->actions.emplace(address, action);
    return action;
}

}  // namespace

WhyRun* createWhyRun(std::string_view source, std::string_view assembly, std::string_view expressionMap) {
    WhyRun* run = createRecord<WhyRun>("explanations");
    run->source = std::string(source);
    run->assembly = std::string(assembly);
    // Splits the copies and not the arguments, since the views must outlive the caller's buffers.
    run->sourceLines = splitLines(run->source);
    run->sourceLineStarts.push_back(0);
    for (std::size_t at = 0; at < run->source.size(); ++at)
        if (run->source[at] == '\n')
            run->sourceLineStarts.push_back(static_cast<std::int64_t>(at + 1));
    std::size_t at = 0;
    // Line K of the assembly is entry K - 1, as machineAsmLine counts from 1. A last line without
    // LF is kept, and a closing LF adds no empty line after it.
    while (at < run->assembly.size()) {
        std::size_t end = run->assembly.find('\n', at);
        if (end == std::string::npos)
            end = run->assembly.size();
        run->asmLineStarts.push_back(at);
        run->asmLines.push_back(std::string_view(run->assembly).substr(at, end - at));
        at = end + 1;
    }
    // Needs sourceLines, against which it checks the spans.
    readExpressionMap(run, expressionMap);
    // Stable, so that rows with the same offset stay in the map's order and actionAt takes the
    // last of them.
    std::stable_sort(run->pieces.begin(), run->pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    return run;
}

void freeWhyRun(WhyRun* run) {
    freeRecord(run);
}

namespace {

// A statement begins with the machine's next instruction: it is recorded
// before that instruction runs, so that a pause there shows it.
void noteStatement(WhyRun* run, const Machine* machine) {
    // recordStep calls this before and after its instruction. After instruction 7 the count is 7
    // and a statement that comes next is noted with step 8; the call that opens the next
    // recordStep finds 8 at the back and adds nothing. The opening call of the first step is what
    // notes the run's first statement. On a later pass of a loop the same statement is noted again
    // under its new step.
    const unsigned cs = machineRegister(machine, REG_CS), ip = machineRegister(machine, REG_IP);
    const std::uint64_t step = machineCount(machine) + 1;
    if (machineStop(machine) == MACHINE_RUNNING && machineStatementStart(machine, cs, ip) &&
        (run->statements.empty() || run->statements.back().step != step))
        run->statements.push_back(Statement{step, machineSourceLine(machine, cs, ip), run->events.size()});
}

}  // namespace

namespace {

// A label holds until the register's next entry, so a repeat of the same node needs no entry.
void setRegisterLabel(WhyRun* run, int reg, int node, std::uint64_t step) {
    if (run->heldNode[static_cast<std::size_t>(reg)] == node)
        return;
    run->heldNode[static_cast<std::size_t>(reg)] = node;
    run->registerLabels[static_cast<std::size_t>(reg)].push_back(RegisterLabel{step, node});
}

// After a step: the register a "pop" filled holds the node pushed there, the
// register a node's "push" pushed still holds it, and any other register
// that changed holds no node's value any more.
void followRegisters(WhyRun* run, const Machine* machine, const Action& action, unsigned spBefore,
                     const std::array<unsigned, LABELLED_REGISTERS>& before) {
    const std::uint64_t step = machineCount(machine);
    std::array<int, LABELLED_REGISTERS> set{-2, -2, -2, -2};  // -2: not set by this step
    if (action.popInto >= 0) {
        int node = -1;
        // Before a pop SP points at the word to be popped. Halving turns the byte address into an
        // index: 0xFFFE gives 0x7FFF, the last of the 0x8000 entries.
        const std::uint32_t pushed = run->pushedAt[(spBefore & 0xFFFF) >> 1];
        const unsigned value = machineRegister(machine, static_cast<MachineRegister>(action.popInto));
        // The value must still match the one pushed, since code that leaves no trace in pushedAt
        // may have overwritten the word. Without the test the register could get the label of
        // another value.
        if (pushed < run->events.size() && run->events[pushed].value == signedWord(value))
            node = run->events[pushed].node;
        set[static_cast<std::size_t>(action.popInto)] = node;
    }
    if (action.pushFrom >= 0 || action.otherPush) {
        // A push lowers SP before it writes, so SP after the step is the address of the new word.
        const std::size_t word = (machineRegister(machine, REG_SP) & 0xFFFF) >> 1;
        // recordStep has appended this step's event by now, so an event of the same step at the
        // back is this push. That order must stay.
        if (action.kind == ACT_PUSH && !run->events.empty() && run->events.back().step == step) {
            run->pushedAt[word] = static_cast<std::uint32_t>(run->events.size() - 1);
            if (action.pushFrom >= 0)
                set[static_cast<std::size_t>(action.pushFrom)] = action.node;
        } else {
            // A push that belongs to no node covers what lay in this word, so a later pop must not
            // find the old event.
            run->pushedAt[word] = NO_PUSH;
        }
    }
    // What the step set outright wins; otherwise a labelled register that changed loses its label.
    // The values in before are real for labelled registers alone, so heldNode is tested first.
    for (int reg = 0; reg < LABELLED_REGISTERS; ++reg) {
        const auto k = static_cast<std::size_t>(reg);
        if (set[k] != -2)
            setRegisterLabel(run, reg, set[k], step);
        else if (run->heldNode[k] >= 0 && machineRegister(machine, static_cast<MachineRegister>(reg)) != before[k])
            setRegisterLabel(run, reg, -1, step);
    }
}

}  // namespace

// Runs one instruction and records what it did. CS:IP, SP, the labelled registers and the output's
// size are read first, because the step may change them; the value pushed, AX and the new output
// are read after it. Returns the machine's stop, and adds no event or output when the count did
// not move.
MachineStop recordStep(WhyRun* run, Machine* machine) {
    noteStatement(run, machine);
    const unsigned cs = machineRegister(machine, REG_CS), ip = machineRegister(machine, REG_IP);
    const Action action = actionAt(run, machine, cs, ip);
    const std::uint64_t before = machineCount(machine);
    // Only what the step's labels need is read: SP for a pop, a register
    // while it holds a labelled value.
    const unsigned spBefore = action.popInto >= 0 ? machineRegister(machine, REG_SP) : 0;
    std::array<unsigned, LABELLED_REGISTERS> registersBefore{};
    for (int reg = 0; reg < LABELLED_REGISTERS; ++reg)
        if (run->heldNode[static_cast<std::size_t>(reg)] >= 0)
            registersBefore[static_cast<std::size_t>(reg)] = machineRegister(machine, static_cast<MachineRegister>(reg));
    std::size_t outputBefore = 0;
    machineOutput(machine, &outputBefore);
    const MachineStop stop = runMachine(machine, 1);
    // Set before the early return below, since the instruction that stopped the machine may not be
    // counted.
    if (stop != MACHINE_RUNNING && stop != MACHINE_EXITED)
        run->stopAction = action;  // the instruction the machine stopped on
    if (machineCount(machine) == before)
        return stop;
    run->recorded = machineCount(machine);
    // The last statement begun owns what this step does; until another begins, that includes
    // output written by library code it called.
    const std::size_t statement = run->statements.empty() ? 0 : run->statements.size() - 1;
    if (action.kind != ACT_NONE && action.kind != ACT_DIVIDE) {
        int value = 0;
        // The pushed value is read back from SS:SP, which works whether the operand was a
        // register, memory or a constant. For the other kinds the value is taken from AX, which is
        // also what a store has just copied.
        if (action.kind == ACT_PUSH)
            value = signedWord(machineReadWord(machine, machineRegister(machine, REG_SS), machineRegister(machine, REG_SP)));
        else
            value = signedWord(machineRegister(machine, REG_AX));
        const auto address = static_cast<std::uint16_t>(machineRegister(machine, REG_SP));
        run->events.push_back(Event{machineCount(machine), statement, action.kind, action.node, value, address});
    }
    followRegisters(run, machine, action, spBefore, registersBefore);
    // Within one instruction the machine's output only grows.
    std::size_t size = 0;
    const std::uint8_t* output = machineOutput(machine, &size);
    if (size > outputBefore) {
        // The starting size was taken for this very step, so the machine may drop output between
        // steps. lineStart and OutputLine hold positions in run->output, not in the machine's
        // buffer.
        for (std::size_t k = outputBefore; k < size; ++k) {
            run->output.push_back(static_cast<char>(output[k]));
            if (output[k] == '\n') {
                run->outputLines.push_back(OutputLine{machineCount(machine), statement, run->lineStart});
                run->lineStart = run->output.size();
            }
        }
        run->outputWrites.push_back(OutputWrite{machineCount(machine), run->output.size()});
    }
    noteStatement(run, machine);
    return stop;
}

std::size_t whyStatementCount(const WhyRun* run) {
    return run->statements.size();
}

namespace {

// NODE must be 0 or above. Events satisfy this, because a kind comes with a node from actionAt.
const WhyNode& nodeOf(const WhyRun* run, int node) {
    return run->nodes[static_cast<std::size_t>(node)];
}

bool isLeaf(const WhyNode& node) {
    return node.kind == "IDENT" || node.kind == "LITERAL";
}

// Tells operators by exclusion, so a kind not named here counts as one.
bool isOperator(const WhyNode& node) {
    return !isLeaf(node) && node.kind != "ASSIGN" && node.kind != "READ" && node.kind != "WRITE" &&
           node.kind != "IF" && node.kind != "WHILE";
}

// The end is one past the last event. With firstEvent 0, 3 and 3 and five events in all, the first
// statement has events 0 to 2, the second none and the third 3 and 4.
std::size_t eventsEnd(const WhyRun* run, std::size_t statement) {
    return statement + 1 < run->statements.size() ? run->statements[statement + 1].firstEvent : run->events.size();
}

// A part of a line replaced by a value: columns FIRST..LAST (0-based, last included).
struct Replacement {
    int first;
    int last;
    std::string text;
};

// Widens a part over the parentheses that enclose it alone, so that
// "(a / b)" becomes one value.
void widenOverOwnParens(std::string_view line, int* first, int* last, int regionFirst, int regionLast) {
    // In "x = (a / b) * c" the part "a / b" at 5 to 9 grows to 4 to 10; the next round finds no
    // pair and stops. Nested pairs are taken one round at a time. The region's bounds keep the
    // search off the text outside the expression shown.
    for (;;) {
        int before = *first - 1, after = *last + 1;
        while (before >= regionFirst && isBlank(line[static_cast<std::size_t>(before)]))
            --before;
        while (after <= regionLast && isBlank(line[static_cast<std::size_t>(after)]))
            ++after;
        if (before < regionFirst || after > regionLast || line[static_cast<std::size_t>(before)] != '(' ||
            line[static_cast<std::size_t>(after)] != ')')
            return;
        *first = before;
        *last = after;
    }
}

// The replacements must be in ascending order, apart from one another and inside FIRST to LAST. In
// "a + b" with b at 4 replaced by 3, the text before 4 is copied and 3 is added: "a + 3".
std::string renderRegion(std::string_view line, int first, int last, const std::vector<Replacement>& replacements) {
    std::string text;
    int at = first;
    for (const Replacement& replacement : replacements) {
        text.append(line.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(replacement.first - at)));
        text += replacement.text;
        at = replacement.last + 1;
    }
    text.append(line.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(last + 1 - at)));
    return text;
}

// A new value swallows the ones inside it: in "a / b" shown as "7 / 2", the value 3 for 0 to 4
// removes both and stands alone. Inserting before the first later part keeps the list in order for
// renderRegion.
void replace(std::vector<Replacement>* replacements, Replacement replacement) {
    std::erase_if(*replacements, [&](const Replacement& r) {
        return r.first >= replacement.first && r.last <= replacement.last;
    });
    const auto place = std::find_if(replacements->begin(), replacements->end(),
                                    [&](const Replacement& r) { return r.first > replacement.first; });
    replacements->insert(place, std::move(replacement));
}

// The evaluation of the events FIRST..END of a statement on LINE: the line
// with the root expression (the last value pushed) shown in its forms; or,
// SO FAR, in its one form with every value computed in its place.
std::string evaluation(const WhyRun* run, int lineNumber, std::size_t first, std::size_t end, bool soFar = false) {
    if (lineNumber < 1 || static_cast<std::size_t>(lineNumber) > run->sourceLines.size())
        return "";
    const std::string_view line = run->sourceLines[static_cast<std::size_t>(lineNumber - 1)];
    std::string_view shown = line;
    // On a blank line find_first_not_of gives npos, which min brings down to the line's length, so
    // substr returns an empty text.
    const std::size_t lead = std::min(line.find_first_not_of(" \t"), line.size());
    int root = -1;
    for (std::size_t k = first; k < end; ++k)
        if (run->events[k].kind == ACT_PUSH)
            root = run->events[k].node;
    // Without a pushed value there is nothing to evaluate, and the source line is shown without
    // its indentation.
    if (root < 0)
        return std::string(shown.substr(lead));
    const WhyNode& rootNode = nodeOf(run, root);
    // An expression spread over several lines is not evaluated, since the forms are built within
    // one line's columns.
    if (rootNode.line != lineNumber || rootNode.endLine != lineNumber ||
        rootNode.endColumn > static_cast<int>(line.size()))
        return std::string(shown.substr(lead));
    int regionFirst = rootNode.column - 1, regionLast = rootNode.endColumn - 1;
    // The statement's whole expression, though a stop may have left it
    // part-computed: the smallest statement around the last value pushed.
    int best = -1;
    // Several statements may share a line; the one with the narrowest span around the root is
    // taken as the root's own.
    for (std::size_t n = 0; n < run->nodes.size(); ++n) {
        const WhyNode& node = run->nodes[n];
        if ((node.kind != "ASSIGN" && node.kind != "WRITE" && node.kind != "IF" && node.kind != "WHILE") ||
            node.line != lineNumber || node.endLine != lineNumber || node.column > rootNode.column ||
            node.endColumn < rootNode.endColumn)
            continue;
        if (best < 0 || node.endColumn - node.column < nodeOf(run, best).endColumn - nodeOf(run, best).column)
            best = static_cast<int>(n);
    }
    if (best >= 0) {
        const WhyNode& statement = nodeOf(run, best);
        int start = statement.column - 1;
        if (statement.kind == "ASSIGN") {
            // The value's part: after the "=".
            const std::size_t equals = line.find('=', static_cast<std::size_t>(start));
            start = equals == std::string_view::npos ? regionFirst : static_cast<int>(equals) + 1;
            // In "x = a + b" the "=" is at 2, so start is 3 and moves over the blank to 4.
            while (start < regionFirst && isBlank(line[static_cast<std::size_t>(start)]))
                ++start;
        }
        // The region may grow around the root but not cut into it.
        if (start <= regionFirst) {
            regionFirst = start;
            regionLast = statement.endColumn - 1;
        }
    }
    // Takes in parentheses that hold the whole expression, so that its value can replace them too:
    // with 3 and then 1 pushed, "while (n > 0)" is shown as "while (3 > 0) = 1".
    widenOverOwnParens(line, &regionFirst, &regionLast, 0, static_cast<int>(line.size()) - 1);
    // A negative value after an operator is parenthesised: "0 - (-3)".
    auto valueText = [&](int value, int at) {
        // At the region's start or after "(" a negative value stands bare, as no operator of the
        // region comes before it.
        int before = at - 1;
        while (before >= regionFirst && isBlank(line[static_cast<std::size_t>(before)]))
            --before;
        const bool afterOperator = before >= regionFirst && line[static_cast<std::size_t>(before)] != '(';
        return value < 0 && afterOperator ? "(" + std::to_string(value) + ")" : std::to_string(value);
    };
    std::vector<std::string> forms;
    std::vector<Replacement> replacements;
    bool anyName = false;
    // Puts an event's value in the place of its node. Returns false when the node lies outside the
    // region, and then changes nothing.
    auto add = [&](const Event& event) {
        const WhyNode& node = nodeOf(run, event.node);
        if (node.line != lineNumber || node.endLine != lineNumber || node.column - 1 < regionFirst ||
            node.endColumn - 1 > regionLast)
            return false;
        int from = node.column - 1, to = node.endColumn - 1;
        widenOverOwnParens(line, &from, &to, regionFirst, regionLast);
        replace(&replacements, Replacement{from, to, valueText(event.value, from)});
        return true;
    };
    // The min keeps the length from wrapping below 0 if the region should start within the
    // indentation.
    const std::string before(
        line.substr(lead, static_cast<std::size_t>(regionFirst) - std::min<std::size_t>(lead, regionFirst)));
    const std::string_view after = line.substr(static_cast<std::size_t>(regionLast + 1));
    // Applies the pushes in their order, so the value of an operator replaces those of its
    // operands: for "y = a * b + c" with 2, 5 and 10 pushed so far the text is "y = 10 + c".
    if (soFar) {
        for (std::size_t k = first; k < end; ++k)
            if (run->events[k].kind == ACT_PUSH)
                add(run->events[k]);
        return before + renderRegion(line, regionFirst, regionLast, replacements) + std::string(after);
    }
    // The first form shows the names' values together. Literals are passed over, since they
    // already read as their value.
    for (std::size_t k = first; k < end; ++k) {
        const Event& event = run->events[k];
        // add stands on the left of the ||, or the names after the first would be skipped.
        if (event.kind == ACT_PUSH && nodeOf(run, event.node).kind == "IDENT")
            anyName = add(event) || anyName;
    }
    if (anyName || nodeOf(run, root).kind == "LITERAL")
        forms.push_back(renderRegion(line, regionFirst, regionLast, replacements));
    else
        forms.push_back(renderRegion(line, regionFirst, regionLast, {}));
    // An operator's value gives a further form unless the text stays the same. For "y = a + b * 2"
    // with a 1 and b 3 the names give "1 + 3 * 2", the product "1 + 6" and the sum "7", joined as
    // "y = 1 + 3 * 2 = 1 + 6 = 7".
    for (std::size_t k = first; k < end; ++k) {
        const Event& event = run->events[k];
        if (event.kind == ACT_PUSH && isOperator(nodeOf(run, event.node)) && add(event)) {
            std::string form = renderRegion(line, regionFirst, regionLast, replacements);
            if (form != forms.back())
                forms.push_back(std::move(form));
        }
    }
    std::string text = before;
    for (std::size_t k = 0; k < forms.size(); ++k)
        text += (k == 0 ? "" : " = ") + forms[k];
    text += after;
    return text;
}

std::string statementText(const WhyRun* run, std::size_t statement) {
    const Statement& s = run->statements[statement];
    return evaluation(run, s.line, s.firstEvent, eventsEnd(run, statement));
}

// The source line of a statement begun (0 for none).
int lineOfStatement(const WhyRun* run, std::size_t statement) {
    return statement < run->statements.size() ? run->statements[statement].line : 0;
}

// "at step S, line L: TEXT" for the statement an event belongs to.
std::string placeOf(const WhyRun* run, std::uint64_t step, std::size_t statement) {
    const int line = lineOfStatement(run, statement);
    return "step " + std::to_string(step) + ", line " + std::to_string(line) +
           (statement < run->statements.size() ? ": " + statementText(run, statement) : "");
}

// The last store into NAME before STEP (all of the run when STEP is 0), or none.
const Event* lastStore(const WhyRun* run, const std::string& name, std::uint64_t step) {
    // Walks back from the newest event; testing k before it is lowered makes an empty list end at
    // once. The comparison with STEP is strict: with stores at 10 and 20, a read at step 17 is
    // answered with the one at 10.
    for (std::size_t k = run->events.size(); k-- > 0;) {
        const Event& event = run->events[k];
        if (event.kind == ACT_STORE && (step == 0 || event.step < step) && targetName(run, event.node) == name)
            return &event;
    }
    return nullptr;
}

std::string storeText(const WhyRun* run, const std::string& name, int value, const Event* store) {
    std::string text = name + " = " + std::to_string(value) + ": ";
    if (store == nullptr)
        return text + "never stored (a variable starts at 0)";
    text += "stored at " + placeOf(run, store->step, store->statement);
    if (nodeOf(run, store->node).kind == "READ")
        text += " (from the input)";
    return text;
}

// A line of an answer that refers to a store (none when STORE is null).
WhyLine storeLine(const WhyRun* run, std::string text, const Event* store) {
    if (store == nullptr)
        return WhyLine{std::move(text), 0, 0};
    return WhyLine{std::move(text), store->step, lineOfStatement(run, store->statement)};
}

// The variables a store's value was computed from, each with its own last store.
void addSources(std::vector<WhyLine>* lines, const WhyRun* run, const Event& store, const char* indent) {
    // Lists the names read in the store's statement up to the store, a name once with the value of
    // its first read. It goes back one level and does not follow the sources' own sources. whyStop
    // may pass a push instead of a store, which ends the list at that push.
    std::vector<std::string> seen;
    const Statement& statement = run->statements[store.statement];
    for (std::size_t k = statement.firstEvent; k < eventsEnd(run, store.statement) && run->events[k].step <= store.step; ++k) {
        const Event& event = run->events[k];
        if (event.kind != ACT_PUSH || nodeOf(run, event.node).kind != "IDENT")
            continue;
        const std::string name = targetName(run, event.node);
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        // Searching before the read finds, for "x = x + 1", the store that gave the old x and not
        // this one.
        const Event* source = lastStore(run, name, event.step);
        lines->push_back(storeLine(run, std::string(indent) + "from " + storeText(run, name, event.value, source), source));
    }
}

// The moment an answer is given at: the machine's state then.
struct WhyNow {
    const Machine* machine;
    // Kept apart from the machine, because answerWhyLines answers for an earlier count, when the
    // run was still going.
    MachineStop stop;
    std::uint64_t count;
};

std::vector<WhyLine> whyName(const WhyRun* run, const std::string& name) {
    const Event* store = lastStore(run, name, 0);
    // No store was recorded. If the name was read, it held the 0 a variable starts with; if not,
    // the record has no use of it.
    if (store == nullptr) {
        bool read = false;
        for (const Event& event : run->events)
            read = read || (event.kind == ACT_PUSH && nodeOf(run, event.node).kind == "IDENT" &&
                            targetName(run, event.node) == name);
        if (!read)
            return {WhyLine{"why " + name + ": the program has no variable " + name + " that ran", 0, 0}};
        return {WhyLine{"why " + name + ": " + name + " is 0: it was never stored (a variable starts at 0)", 0, 0}};
    }
    std::vector<WhyLine> lines{storeLine(run, "why " + name + ": " + storeText(run, name, store->value, store), store)};
    addSources(&lines, run, *store, "  ");
    return lines;
}

// Where the run ended, stopped or stands, and the step and line of that place.
WhyLine stopPlace(const WhyRun* run, const WhyNow& now) {
    // Asked while the run goes on (the page's stepper), it is where the run stands.
    std::string text = now.stop == MACHINE_EXITED    ? "the program ended"
                       : now.stop == MACHINE_RUNNING ? "the run is paused"
                                                     : "the program stopped";
    text += " at step " + std::to_string(now.count);
    // The last statement begun, which on a pause may be the one the next instruction begins.
    const int line = run->statements.empty() ? 0 : run->statements.back().line;
    if (!run->statements.empty())
        text += ", line " + std::to_string(line);
    if (now.stop != MACHINE_EXITED && now.stop != MACHINE_RUNNING)
        text += std::string(" (") + machineStopMessage(now.machine) + ")";
    return WhyLine{std::move(text), now.count, line};
}

std::int64_t offsetOf(const WhyRun* run, int line, int column) {
    if (line < 1 || static_cast<std::size_t>(line) > run->sourceLineStarts.size())
        return -1;
    // With the line starting at byte 20, column 5 is byte 24.
    return run->sourceLineStarts[static_cast<std::size_t>(line - 1)] + column - 1;
}

// The if or while whose block holds the source offset AT, by the blocks'
// braces; ELSE is set when the block is an if's else-block. -1 for none.
int deciderOf(const WhyRun* run, std::int64_t at, bool* inElse) {
    // Works on the source text, as the nodes give the span of a condition but not of its block.
    // First finds the "{" of the innermost block around AT, then steps back from it to the
    // condition.
    const std::string& source = run->source;
    std::vector<std::int64_t> open;
    std::int64_t blockStart = -1;
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(source.size()); ++k) {
        if (source[static_cast<std::size_t>(k)] == '{') {
            open.push_back(k);
        } else if (source[static_cast<std::size_t>(k)] == '}' && !open.empty()) {
            // Inner blocks close first. For braces at 10 and 50 around a pair at 20 and 40, with
            // AT 30, the inner pair sets 20 and the outer, starting at 10, does not replace it.
            if (open.back() < at && k > at && blockStart < open.back())
                blockStart = open.back();
            open.pop_back();
        }
    }
    // A block left open runs to the end of the source.
    for (std::int64_t k : open)
        if (k < at && k > blockStart)
            blockStart = k;
    if (blockStart < 0)
        return -1;
    std::int64_t before = blockStart - 1;
    while (before >= 0 && isBlank(source[static_cast<std::size_t>(before)]))
        --before;
    *inElse = false;
    // before is at the last letter of a possible "else", so the word starts 3 bytes earlier.
    if (before >= 3 && source.compare(static_cast<std::size_t>(before - 3), 4, "else") == 0) {
        // The if's block ends just before the else: its condition stands before that block's "{".
        *inElse = true;
        std::int64_t close = before - 4;
        while (close >= 0 && isBlank(source[static_cast<std::size_t>(close)]))
            --close;
        int depth = 0;
        // Walks back over the if's block, counting nested braces, to the "{" that matches its "}";
        // before is then set just ahead of it, where the condition stands. When no match is found
        // close reaches -1 and no condition qualifies.
        for (; close >= 0; --close) {
            if (source[static_cast<std::size_t>(close)] == '}')
                ++depth;
            else if (source[static_cast<std::size_t>(close)] == '{' && --depth == 0)
                break;
        }
        before = close - 1;
    }
    // The condition whose code tests it ends last before that point.
    int best = -1;
    // Conditions of earlier statements end sooner, so the greatest end not past before is the one
    // that belongs to this block.
    std::int64_t bestEnd = -1;
    for (std::size_t n = 0; n < run->nodes.size(); ++n) {
        const WhyNode& node = run->nodes[n];
        if (node.kind != "IF" && node.kind != "WHILE")
            continue;
        const std::int64_t end = offsetOf(run, node.endLine, node.endColumn);
        if (end <= before && end > bestEnd) {
            bestEnd = end;
            best = static_cast<int>(n);
        }
    }
    return best;
}

// Answers by the first case that fits: the line ran; it holds no statement; no condition decides
// over it; or a condition stands before it. DEPTH counts the calls made for enclosing conditions.
// At depth 0 the line is called "it", as answerLines puts the line's number in front.
std::vector<WhyLine> whyLine(const WhyRun* run, const WhyNow& now, int line, int depth) {
    const std::string name = depth == 0 ? "it" : "line " + std::to_string(line);
    std::uint64_t firstStep = 0, lastStep = 0, times = 0;
    std::size_t lastStatement = 0;
    // statements has an entry for each time one began, so the entries with this line are its runs.
    for (std::size_t k = 0; k < run->statements.size(); ++k) {
        if (run->statements[k].line != line)
            continue;
        if (times++ == 0)
            firstStep = run->statements[k].step;
        lastStep = run->statements[k].step;
        lastStatement = k;
    }
    if (times == 1)
        return {WhyLine{name + " ran once, at step " + std::to_string(lastStep) + ": " + statementText(run, lastStatement),
                        lastStep, line}};
    if (times > 0)
        return {WhyLine{name + " ran " + std::to_string(times) + " times, first at step " + std::to_string(firstStep) +
                            ", last at step " + std::to_string(lastStep) + ": " + statementText(run, lastStatement),
                        lastStep, line}};
    if (machineLineAddress(now.machine, line) < 0)
        return {WhyLine{name + " holds no statement", 0, line}};
    bool inElse = false;
    // The limit ends the chain of enclosing conditions; past it the answer falls back to where the
    // run stands.
    const int decider = depth < 64 ? deciderOf(run, offsetOf(run, line, 1), &inElse) : -1;
    if (decider < 0) {
        WhyLine place = stopPlace(run, now);
        place.text = name + " did not run: " + place.text + " before it";
        return {place};
    }
    const WhyNode& node = nodeOf(run, decider);
    const std::string statement = node.kind == "IF" ? "if" : "while";
    std::vector<WhyLine> lines{WhyLine{name + " did not run: it is in the " +
                                           (inElse ? std::string("else-block") : node.kind == "IF" ? "block" : "body") +
                                           " of '" + statement + " " + nodeText(run, node) + "' on line " +
                                           std::to_string(node.line) + ", which runs when the condition is " +
                                           (inElse ? "0" : "not 0"),
                                       0, node.line}};
    std::size_t tests = 0, deciding = 0;
    const Event* last = nullptr;
    for (const Event& event : run->events) {
        if (event.kind != ACT_TEST || event.node != decider)
            continue;
        ++tests;
        // A test decides for this block when it is 0 for an else-block and not 0 otherwise. A
        // value of 5 outside an else gives false == false and is counted.
        if ((event.value == 0) == inElse)
            ++deciding;
        last = &event;
    }
    if (last == nullptr) {
        // The condition itself was not tested, so the question moves to its line. whyLine returns
        // at least one line, so front is there.
        std::vector<WhyLine> decidersOwn = whyLine(run, now, node.line, depth + 1);
        decidersOwn.front().text = "  the condition was never evaluated: " + decidersOwn.front().text;
        lines.insert(lines.end(), decidersOwn.begin(), decidersOwn.end());
        return lines;
    }
    lines.push_back(WhyLine{"  the condition was evaluated " +
                                (tests == 1 ? std::string("once") : std::to_string(tests) + " times") + ", " +
                                (deciding == 0 ? std::string(inElse ? "never 0" : "always 0")
                                               : std::to_string(deciding) + " of them " + (inElse ? "0" : "not 0")) +
                                "; the last at " + placeOf(run, last->step, last->statement),
                            last->step, lineOfStatement(run, last->statement)});
    // The condition did admit the block, so what kept the line from running is that the run ended,
    // stopped or is paused before it.
    if (deciding > 0) {
        WhyLine place = stopPlace(run, now);
        place.text = "  " + place.text + " before the block's line " + std::to_string(line) + " ran";
        lines.push_back(std::move(place));
    }
    return lines;
}

std::vector<WhyLine> whyOutput(const WhyRun* run, std::size_t line) {
    // Lines count from 1, and the finished ones alone can be asked for.
    if (line < 1 || line > run->outputLines.size())
        return {WhyLine{"the output has " + std::to_string(run->outputLines.size()) +
                            (run->outputLines.size() == 1 ? " line" : " lines"),
                        0, 0}};
    const OutputLine& written = run->outputLines[line - 1];
    // The LF is there, because an OutputLine is made when one is written. answerWhyLines does not
    // cut the text itself, so the line's end is found from its own LF and not from the text's
    // size.
    const std::size_t end = run->output.find('\n', written.start);
    std::string shown = run->output.substr(written.start, end - written.start);
    // The CR of a CR LF pair is not part of the line shown.
    if (!shown.empty() && shown.back() == '\r')
        shown.pop_back();
    return {WhyLine{(shown.empty() ? std::string("an empty line") : "\"" + shown + "\"") + ", written at " +
                        placeOf(run, written.step, written.statement),
                    written.step, lineOfStatement(run, written.statement)}};
}

std::vector<WhyLine> whyStop(const WhyRun* run, const WhyNow& now) {
    WhyLine place = stopPlace(run, now);
    if (now.stop == MACHINE_EXITED || now.stop == MACHINE_RUNNING) {
        place.text = "why stop: it did not stop: " + place.text;
        return {place};
    }
    place.text = "why stop: " + place.text;
    std::vector<WhyLine> lines{place};
    if (now.stop == MACHINE_DIVIDE && run->stopAction.kind == ACT_DIVIDE) {
        // The divisor is the last value pushed before the division's code.
        const Event* divisor = nullptr;
        for (std::size_t k = run->events.size(); k-- > 0 && divisor == nullptr;)
            if (run->events[k].kind == ACT_PUSH)
                divisor = &run->events[k];
        const std::string division = nodeText(run, nodeOf(run, run->stopAction.node));
        if (divisor == nullptr)
            return lines;
        const std::string divisorText = nodeText(run, nodeOf(run, divisor->node));
        // The processor raises the same fault for a divisor of 0 and for a quotient that is too
        // large: -32768 / -1 would be 32768, one above the largest signed word.
        lines.push_back(WhyLine{"  " + division + " divides by " + divisorText + " = " + std::to_string(divisor->value) +
                                    (divisor->value == 0 ? "" : ": the quotient does not fit in a word"),
                                0, lineOfStatement(run, divisor->statement)});
        if (nodeOf(run, divisor->node).kind == "IDENT") {
            const std::string name = targetName(run, divisor->node);
            const Event* store = lastStore(run, name, divisor->step);
            lines.push_back(storeLine(run, "  " + storeText(run, name, divisor->value, store), store));
            if (store != nullptr)
                addSources(&lines, run, *store, "    ");
        } else {
            // For a divisor that is not a plain name, the names read in the statement up to its
            // push are listed, those of the dividend included when they were read first.
            addSources(&lines, run, *divisor, "  ");
        }
        return lines;
    }
    if (now.stop == MACHINE_BUDGET) {
        const Event* last = nullptr;
        // The while whose condition was tested last is taken for the running loop.
        for (std::size_t k = run->events.size(); k-- > 0 && last == nullptr;)
            if (run->events[k].kind == ACT_TEST && nodeOf(run, run->events[k].node).kind == "WHILE")
                last = &run->events[k];
        if (last == nullptr) {
            lines.push_back(WhyLine{"  no loop was running", 0, 0});
            return lines;
        }
        std::size_t tests = 0, zeros = 0;
        // Counts over the whole record, so a loop entered several times has its tests added up.
        for (const Event& event : run->events)
            if (event.kind == ACT_TEST && event.node == last->node) {
                ++tests;
                zeros += event.value == 0 ? 1 : 0;
            }
        const WhyNode& node = nodeOf(run, last->node);
        lines.push_back(WhyLine{"  the loop 'while " + nodeText(run, node) + "' on line " + std::to_string(node.line) +
                                    " was running: its condition was evaluated " +
                                    (tests == 1 ? std::string("once") : std::to_string(tests) + " times") +
                                    (zeros == 0 ? " and never became 0" : "") + "; the last at " +
                                    placeOf(run, last->step, last->statement),
                                last->step, lineOfStatement(run, last->statement)});
    }
    return lines;
}

// The answer's lines as the record stands (its machine's state in NOW).
std::vector<WhyLine> answerLines(const WhyRun* run, const WhyNow& now, std::string_view question) {
    long long number = 0;
    // The forms are "stop", "line:12" and "output:3"; other text, a prefix with a bad number
    // included, is looked up as a variable's name. The helpers return at least one line, which the
    // uses of front rely on.
    if (question == "stop")
        return whyStop(run, now);
    if (startsWith(question, "line:") && parseWhyNumber(question.substr(5), &number)) {
        std::vector<WhyLine> lines = whyLine(run, now, static_cast<int>(number), 0);
        lines.front().text = "why line " + std::to_string(number) + ": " + lines.front().text;
        return lines;
    }
    if (startsWith(question, "output:") && parseWhyNumber(question.substr(7), &number)) {
        std::vector<WhyLine> lines = whyOutput(run, static_cast<std::size_t>(number));
        lines.front().text = "why output line " + std::to_string(number) + ": " + lines.front().text;
        return lines;
    }
    return whyName(run, std::string(question));
}

}  // namespace

WhyStatement whyStatement(const WhyRun* run, std::size_t statement) {
    // Also catches a negative index from the tern_ functions, which the cast to size_t turns into
    // a huge one.
    if (statement >= run->statements.size())
        return WhyStatement{0, 0, ""};
    return WhyStatement{run->statements[statement].step, run->statements[statement].line,
                        statementText(run, statement)};
}

namespace {

// Moves the elements of RECORDED after the first KEEP into ASIDE, or back.
template <typename T>
void setAside(std::vector<T>* recorded, std::size_t keep, std::vector<T>* aside) {
    // KEEP must not exceed the size. The moved-from elements stay in RECORDED until resize drops
    // them.
    aside->assign(std::make_move_iterator(recorded->begin() + static_cast<std::ptrdiff_t>(keep)),
                  std::make_move_iterator(recorded->end()));
    recorded->resize(keep);
}

template <typename T>
void bringBack(std::vector<T>* recorded, std::vector<T>* aside) {
    // Restores the old order, because RECORDED was cut to its first elements and nothing was added
    // since.
    recorded->insert(recorded->end(), std::make_move_iterator(aside->begin()), std::make_move_iterator(aside->end()));
}

}  // namespace

std::vector<WhyLine> answerWhyLines(WhyRun* run, const Machine* machine, std::string_view question,
                                    std::uint64_t count) {
    // The record does not reach past COUNT, so it can answer as it is, with the machine's own
    // stop.
    if (count >= run->recorded)
        return answerLines(run, WhyNow{machine, machineStop(machine), machineCount(machine)}, question);
    // The record has gone past COUNT: what came after is set aside while the
    // run is answered for as it was then, still going, and then put back.
    // Each part is in step order; a statement begun at COUNT's next
    // instruction is the one the run stands at.
    const auto statements = static_cast<std::size_t>(
        std::upper_bound(run->statements.begin(), run->statements.end(), count + 1,
                         [](std::uint64_t at, const Statement& s) { return at < s.step; }) -
        run->statements.begin());
    // An event's step is the count after its instruction, so here the bound is COUNT itself. For
    // COUNT 7, events up to step 7 have happened, while a statement with step 8 is the one about
    // to run and is kept.
    const auto events = static_cast<std::size_t>(
        std::upper_bound(run->events.begin(), run->events.end(), count,
                         [](std::uint64_t at, const Event& e) { return at < e.step; }) -
        run->events.begin());
    const auto outputLines = static_cast<std::size_t>(
        std::upper_bound(run->outputLines.begin(), run->outputLines.end(), count,
                         [](std::uint64_t at, const OutputLine& o) { return at < o.step; }) -
        run->outputLines.begin());
    std::vector<Statement> laterStatements;
    std::vector<Event> laterEvents;
    std::vector<OutputLine> laterOutputLines;
    // Nothing may return between here and bringBack, or the later part of the record would be
    // lost. output, outputWrites and the register labels stay whole: the answers reach the output
    // through outputLines and do not read the other two.
    setAside(&run->statements, statements, &laterStatements);
    setAside(&run->events, events, &laterEvents);
    setAside(&run->outputLines, outputLines, &laterOutputLines);
    const Action stopAction = run->stopAction;
    run->stopAction = Action{};
    // The machine has gone on, so COUNT and MACHINE_RUNNING are passed in place of its own state;
    // from the machine itself the answer then takes line addresses alone.
    std::vector<WhyLine> lines = answerLines(run, WhyNow{machine, MACHINE_RUNNING, count}, question);
    run->stopAction = stopAction;
    bringBack(&run->statements, &laterStatements);
    bringBack(&run->events, &laterEvents);
    bringBack(&run->outputLines, &laterOutputLines);
    return lines;
}

// Answers for the record as it stands, so nothing is set aside and the run can be const.
std::string answerWhy(const WhyRun* run, const Machine* machine, std::string_view question) {
    std::string text;
    for (const WhyLine& line : answerLines(run, WhyNow{machine, machineStop(machine), machineCount(machine)}, question))
        text += line.text + "\n";
    return text;
}

std::string answerWhyJson(WhyRun* run, const Machine* machine, std::string_view question, std::uint64_t count) {
    std::string json = "{\"question\":";
    appendJsonString(&json, question);
    json += ",\"lines\":[";
    bool first = true;
    for (const WhyLine& line : answerWhyLines(run, machine, question, count)) {
        json += first ? "{\"text\":" : ",{\"text\":";
        first = false;
        appendJsonString(&json, line.text);
        json += ",\"step\":" + (line.step == 0 ? std::string("null") : std::to_string(line.step));
        json += ",\"line\":" + (line.line == 0 ? std::string("null") : std::to_string(line.line)) + "}";
    }
    return json + "]}";
}

namespace {

// Forgets what was recorded after COUNT.
void cutBack(WhyRun* run, std::uint64_t count) {
    // A statement noted for COUNT + 1 goes too; the noteStatement call that opens the next
    // recordStep puts it back.
    while (!run->statements.empty() && run->statements.back().step > count)
        run->statements.pop_back();
    while (!run->events.empty() && run->events.back().step > count)
        run->events.pop_back();
    while (!run->outputLines.empty() && run->outputLines.back().step > count)
        run->outputLines.pop_back();
    while (!run->outputWrites.empty() && run->outputWrites.back().step > count)
        run->outputWrites.pop_back();
    // The last write left tells how long the output was at COUNT. The line then being written
    // starts after the last LF that remains.
    run->output.resize(run->outputWrites.empty() ? 0 : run->outputWrites.back().size);
    const std::size_t lastFeed = run->output.rfind('\n');
    run->lineStart = lastFeed == std::string::npos ? 0 : lastFeed + 1;
    run->stopAction = Action{};
    // The min is there because cutting at a later count must not claim steps that were not
    // recorded.
    run->recorded = std::min(run->recorded, count);
    for (std::size_t reg = 0; reg < run->registerLabels.size(); ++reg) {
        std::vector<RegisterLabel>& labels = run->registerLabels[reg];
        while (!labels.empty() && labels.back().step > count)
            labels.pop_back();
        run->heldNode[reg] = labels.empty() ? -1 : labels.back().node;
    }
    // pushedAt holds the newest push at a word and not the ones it replaced, so it cannot be
    // undone entry by entry. Replaying the remaining pushes in order lets the last one at an
    // address win.
    std::fill(run->pushedAt.begin(), run->pushedAt.end(), NO_PUSH);
    for (std::size_t k = 0; k < run->events.size(); ++k)
        if (run->events[k].kind == ACT_PUSH)
            run->pushedAt[run->events[k].address >> 1] = static_cast<std::uint32_t>(k);
}

}  // namespace

void rewindWhyRun(WhyRun* run, const Machine* machine) {
    // The machine must already stand at the earlier count, which is where the record is cut.
    cutBack(run, machineCount(machine));
}

namespace {

// How tightly a label binds, for the parentheses of the labels built on it.
enum LabelLevel : int { LEVEL_SUM = 1, LEVEL_PRODUCT = 2, LEVEL_ATOM = 3 };

struct OperatorShape {
    std::string_view kind;
    std::string_view sign;
    int level;
};
// A comparison is shown whole in parentheses, as an operand of any level.
constexpr OperatorShape operatorShapes[] = {
    {"ADD", "+", LEVEL_SUM},   {"SUB", "-", LEVEL_SUM},     {"MUL", "*", LEVEL_PRODUCT},
    {"DIV", "/", LEVEL_PRODUCT}, {"LESS", "<", LEVEL_ATOM}, {"GREATER", ">", LEVEL_ATOM},
};

// Null for leaves, for statements and for operators without an entry, which labelOf then shows as
// source text.
const OperatorShape* shapeOf(const WhyNode& node) {
    for (const OperatorShape& shape : operatorShapes)
        if (node.kind == shape.kind)
            return &shape;
    return nullptr;
}

// Each expression node's operands, in source order: the nodes its span holds
// directly, by a walk over the spans sorted by start (the longer first).
void findOperands(const WhyRun* run) {
    // One entry per node, even where it stays empty: nodeLabel takes equal sizes as the sign that
    // this has run.
    run->operands.assign(run->nodes.size(), {});
    std::vector<int> order;
    std::vector<std::int64_t> start(run->nodes.size()), end(run->nodes.size());
    for (std::size_t n = 0; n < run->nodes.size(); ++n) {
        const WhyNode& node = run->nodes[n];
        if (!isLeaf(node) && shapeOf(node) == nullptr)
            continue;
        start[n] = offsetOf(run, node.line, node.column);
        end[n] = offsetOf(run, node.endLine, node.endColumn);
        order.push_back(static_cast<int>(n));
    }
    // At one start the longer span goes first, so "a - b" comes before its own "a" and can take it
    // as an operand.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const auto x = static_cast<std::size_t>(a), y = static_cast<std::size_t>(b);
        return start[x] != start[y] ? start[x] < start[y] : end[x] > end[y];
    });
    std::vector<int> open;
    // open holds the chain of spans around the current one. Take "a - b" at 0 to 4, a at 0 and b
    // at 4: a becomes the whole's first operand; b ends after a, so a is popped, and b becomes the
    // second.
    for (int n : order) {
        const auto k = static_cast<std::size_t>(n);
        while (!open.empty() && end[static_cast<std::size_t>(open.back())] < end[k])
            open.pop_back();
        if (!open.empty())
            run->operands[static_cast<std::size_t>(open.back())].push_back(n);
        open.push_back(n);
    }
}

// Labels are cut to this many bytes; the panes show them in narrow columns.
constexpr std::size_t LABEL_LIMIT = 120;
// Bounds the recursion of labelOf; deeper parts are shown as their source text.
constexpr int LABEL_DEPTH = 64;

struct Label {
    std::string text;
    int level;
};

// A node's value as the panes label it: its expression with each level's
// grouping to the right made visible, "a - (b - 1)", a comparison in
// parentheses, "(n > 0)".
Label labelOf(const WhyRun* run, int node, int depth) {
    const WhyNode& shown = nodeOf(run, node);
    const OperatorShape* shape = shapeOf(shown);
    const std::vector<int>& operands = run->operands[static_cast<std::size_t>(node)];
    // Leaves, and nodes without exactly two operands found, are shown by their source text and
    // treated as an atom, so no parentheses are added around them.
    if (shape == nullptr || operands.size() != 2 || depth > LABEL_DEPTH)
        return Label{nodeText(run, shown).substr(0, LABEL_LIMIT), LEVEL_ATOM};
    const Label left = labelOf(run, operands[0], depth + 1), right = labelOf(run, operands[1], depth + 1);
    std::string text;
    if (shape->level == LEVEL_ATOM) {
        text = "(" + left.text + " " + std::string(shape->sign) + " " + right.text + ")";
    } else {
        auto operand = [&](const Label& label) {
            // An operand of the same level gets parentheses on either side: "a - b - c" becomes
            // "(a - b) - c". One that binds more tightly does not, like the product in "a + b *
            // 2".
            return label.level > shape->level ? label.text : "(" + label.text + ")";
        };
        text = operand(left) + " " + std::string(shape->sign) + " " + operand(right);
    }
    // 117 bytes and the three dots make up the limit of 120.
    if (text.size() > LABEL_LIMIT)
        text = text.substr(0, LABEL_LIMIT - 3) + "...";
    return Label{std::move(text), shape->level};
}

const std::string& nodeLabel(const WhyRun* run, int node) {
    const auto found = run->labels.find(node);
    if (found != run->labels.end())
        return found->second;
    // Waits until a label is first asked for. The reference returned stays good when more labels
    // are added, since unordered_map does not move its elements.
    if (run->operands.size() != run->nodes.size())
        findOperands(run);
    return run->labels.emplace(node, labelOf(run, node, 0).text).first->second;
}

}  // namespace

std::string whyRegisterLabel(const WhyRun* run, int reg, std::uint64_t count) {
    if (reg < 0 || reg >= LABELLED_REGISTERS)
        return "";
    const std::vector<RegisterLabel>& labels = run->registerLabels[static_cast<std::size_t>(reg)];
    // Takes the last entry at or before COUNT. With node 2 set at step 5 and -1 at step 9, counts
    // 5 to 8 give node 2's label; 4 and 9 give an empty text.
    const auto after = std::upper_bound(labels.begin(), labels.end(), count,
                                        [](std::uint64_t at, const RegisterLabel& label) { return at < label.step; });
    if (after == labels.begin() || (after - 1)->node < 0)
        return "";
    return nodeLabel(run, (after - 1)->node);
}

namespace {

// The text the last call handed out.
std::string& exportedText() {
    static std::string text;
    return text;
}

// The pointer holds until the next call that exports a text, whichever run it is for, because one
// string serves them all; a caller has to copy what it wants to keep.
const char* exported(std::string text) {
    exportedText() = std::move(text);
    return exportedText().c_str();
}

// A null pointer or a size of 0 or less counts as an empty text.
std::string_view bytesOf(const char* text, int size) {
    return text != nullptr && size > 0 ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

}  // namespace

// The three buffers may go once this returns, as the record copies what it keeps. The caller
// releases the run with tern_why_free.
WhyRun* tern_why_create(const char* source, int sourceSize, const char* assembly, int assemblySize,
                        const char* expressionMap, int expressionMapSize) {
    return createWhyRun(bytesOf(source, sourceSize), bytesOf(assembly, assemblySize),
                        bytesOf(expressionMap, expressionMapSize));
}

void tern_why_free(WhyRun* run) {
    freeWhyRun(run);
}

// Records up to COUNT instructions and returns early when the machine stops. A machine that has
// already stopped is left alone and its stop returned.
int tern_why_record(WhyRun* run, Machine* machine, double count) {
    MachineStop stop = machineStop(machine);
    for (double k = 0; k < count && stop == MACHINE_RUNNING; ++k)
        stop = recordStep(run, machine);
    return stop;
}

void tern_why_rewind(WhyRun* run, Machine* machine) {
    rewindWhyRun(run, machine);
}

int tern_why_statement_count(WhyRun* run) {
    return static_cast<int>(run->statements.size());
}

double tern_why_statement_step(WhyRun* run, int statement) {
    return static_cast<double>(whyStatement(run, static_cast<std::size_t>(statement)).step);
}

int tern_why_statement_line(WhyRun* run, int statement) {
    return whyStatement(run, static_cast<std::size_t>(statement)).line;
}

const char* tern_why_evaluation(WhyRun* run, int statement) {
    // A negative index gives an empty text here, and whyStatement gives the same past the end.
    return exported(statement < 0 ? "" : whyStatement(run, static_cast<std::size_t>(statement)).evaluation);
}

const char* tern_why_answer(WhyRun* run, Machine* machine, const char* question) {
    return exported(isWhyQuestion(question) ? answerWhy(run, machine, question) : "");
}

const char* tern_why_answer_json(WhyRun* run, Machine* machine, const char* question, double count) {
    // A refused question gives the JSON value null, so the result parses either way.
    return exported(isWhyQuestion(question)
                        ? answerWhyJson(run, machine, question, static_cast<std::uint64_t>(count))
                        : "null");
}

// Builds an object with the registers that hold a known node's value at COUNT, or {} when none
// does.
const char* tern_why_register_labels(WhyRun* run, double count) {
    constexpr const char* names[LABELLED_REGISTERS] = {"AX", "BX", "CX", "DX"};
    std::string json = "{";
    for (int reg = 0; reg < LABELLED_REGISTERS; ++reg) {
        const std::string label = whyRegisterLabel(run, reg, static_cast<std::uint64_t>(count));
        if (label.empty())
            continue;
        json += json.size() > 1 ? ",\"" : "\"";
        json += std::string(names[reg]) + "\":";
        appendJsonString(&json, label);
    }
    return exported(json + "}");
}

WhyStatement whyStatementAt(const WhyRun* run, std::uint64_t count) {
    // The statement the next instruction belongs to, and its events so far.
    const auto after = std::upper_bound(run->statements.begin(), run->statements.end(), count + 1,
                                        [](std::uint64_t step, const Statement& s) { return step < s.step; });
    // COUNT + 1 is the step of the next instruction. With statements begun at 3 and 8, count 7
    // picks the one at 8, which has no events yet and is shown as its source; count 6 picks the
    // one at 3.
    if (after == run->statements.begin())
        return WhyStatement{0, 0, ""};
    const std::size_t statement = static_cast<std::size_t>(after - run->statements.begin()) - 1;
    const Statement& s = run->statements[statement];
    std::size_t end = s.firstEvent;
    // Stops at the first event after COUNT, so values computed later in the statement do not show.
    while (end < eventsEnd(run, statement) && run->events[end].step <= count)
        ++end;
    return WhyStatement{s.step, s.line, evaluation(run, s.line, s.firstEvent, end, true)};
}

// A double holds whole numbers exactly up to 2 to the 53rd, so counts below that arrive unchanged.
double tern_why_count(WhyRun* run) {
    return static_cast<double>(run->recorded);
}

// Gives 0 before the first statement.
int tern_why_line_at(WhyRun* run, double count) {
    return whyStatementAt(run, static_cast<std::uint64_t>(count)).line;
}

const char* tern_why_evaluation_at(WhyRun* run, double count) {
    return exported(whyStatementAt(run, static_cast<std::uint64_t>(count)).evaluation);
}
