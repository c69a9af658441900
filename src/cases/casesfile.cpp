/*
 * Reads the text of a cases file into a CasesFile and writes one back. parseCases goes through the
 * text line by line and keeps a case's lines as raw views; finishCase decodes them once the next
 * case begins or the text ends, since only then are a part's trailing blank lines known. Setting
 * words from the top of the file, from a '===' line and from applyCaseSetting are all checked by
 * applySetting, and recorded as words only after it accepts them. Parsing stops at the first
 * problem, with its place in CasesError. writeCasesText goes the other way and refuses lines that
 * would read as marks.
 */
#include "cases/casesfile.h"

#include <cstdio>
#include <set>

#include "common/fileio.h"
#include "common/text.h"

namespace {

constexpr std::string_view CASE_MARK = "=== ";

// The parts of a case, in the order a person usually writes them.
enum Part : int { PART_PROGRAM = 0, PART_IN = 1, PART_OUT = 2 };

// One known setting name. applySetting looks a word's key up here first, so a setting needs both a
// row in the table and a branch there.
struct Setting {
    const char* name;
    bool fileWide;  // may stand in the defaults at the top of the file
};
constexpr Setting SETTINGS[] = {
    {"points", true}, {"steps", true}, {"compare", true}, {"hidden", true}, {"input", true},
    {"file", false},  {"nasm", false},  {"output", true},  {"seconds", true}, {"build-seconds", true},
    {"build-memory", true},
};

// The largest budget accepted: a machine running flat out would take days.
constexpr std::uint64_t MAX_STEPS = 1000000000000ULL;
// Fits an int, so applySetting can narrow the parsed number without loss.
constexpr int MAX_POINTS = 1000000;

bool fail(CasesError* error, int line, std::string message) {
    error->line = line;
    error->message = std::move(message);
    return false;
}

// The line of the first byte that is not part of well-formed UTF-8, or 0.
int firstNonUtf8Line(std::string_view text) {
    // Counting from 1 leaves 0 free to mean that the whole text is well formed, which parseCases
    // relies on when it tests the result as a condition.
    int line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = utf8Length(text, i);
        if (length == 0)
            return line;
        line += text[i] == '\n';
        i += length;
    }
    return 0;
}

// Runs of spaces and tabs separate words and never give empty ones. The words are views into text
// and hold only as long as it does.
std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view trimRight(std::string_view line) {
    std::size_t end = line.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

bool readWholeNumber(std::string_view text, std::uint64_t limit, std::uint64_t* value) {
    // Thirteen digits are enough for the largest limits, 1000000000000 for steps and 1099511627776
    // for output, and cannot overflow 64 bits while the number builds up. Leading zeros count too:
    // fourteen characters are refused whatever their value.
    if (text.empty() || text.size() > 13)
        return false;
    std::uint64_t number = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (number > limit)
        return false;
    *value = number;
    return true;
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Where a path written in the cases file points: relative to the file's folder.
std::string resolvePath(std::string_view casesPath, std::string_view written) {
    // An absolute path stays as it is. Otherwise the folder of the cases file goes in front, slash
    // included: 'hw/a.cases' and 'p.tern' give 'hw/p.tern'. Without a slash in casesPath the
    // written path is kept.
    if (!written.empty() && written[0] == '/')
        return std::string(written);
    std::size_t slash = casesPath.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(written);
    return std::string(casesPath.substr(0, slash + 1)) + std::string(written);
}

// Applies one "key=value" word to settings (and, for a case, its paths).
bool applySetting(std::string_view word, int line, bool fileWide, std::string_view casesPath,
                  CaseSettings* settings, Case* item, CasesError* error) {
    // Split at the first '=', so a value may itself contain one, as a path can.
    std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return fail(error, line, "expecting a setting such as points=2, not " + quoted(word));
    std::string_view key = word.substr(0, equals);
    std::string_view value = word.substr(equals + 1);
    const Setting* known = nullptr;
    for (const Setting& setting : SETTINGS)
        if (key == setting.name)
            known = &setting;
    if (known == nullptr)
        return fail(error, line,
                    "unknown setting " + quoted(key) +
                        " (points, steps, compare, hidden, input, file, nasm, output, seconds, build-seconds or "
                        "build-memory)");
    // Because of this check the file= and nasm= branch below is never reached for file-wide words,
    // for which item is only a throwaway Case.
    if (fileWide && !known->fileWide)
        return fail(error, line, quoted(key) + " belongs on a case's '===' line");
    std::uint64_t number = 0;
    if (key == "points") {
        if (!readWholeNumber(value, MAX_POINTS, &number))
            return fail(error, line, "points must be a whole number from 0 to 1000000, not " + quoted(value));
        settings->points = static_cast<int>(number);
    } else if (key == "steps") {
        // readWholeNumber lets 0 through, which is right for points but not for a budget of steps.
        if (!readWholeNumber(value, MAX_STEPS, &number) || number == 0)
            return fail(error, line,
                        "steps must be a whole number from 1 to 1000000000000, not " + quoted(value));
        settings->steps = number;
    } else if (std::string message; key == "output" || key == "seconds" || key == "build-seconds" ||
                                     key == "build-memory") {
        if (!applyLimitSetting(key, value, settings, &message))
            return fail(error, line, message);
    } else if (key == "compare") {
        if (value == "numbers")
            settings->compare = COMPARE_NUMBERS;
        else if (value == "lines")
            settings->compare = COMPARE_LINES;
        else if (value == "exact")
            settings->compare = COMPARE_EXACT;
        else if (value == "bytes")
            settings->compare = COMPARE_BYTES;
        else
            return fail(error, line, "compare must be numbers, lines, exact or bytes, not " + quoted(value));
    } else if (key == "hidden") {
        if (value != "yes" && value != "no")
            return fail(error, line, "hidden must be yes or no, not " + quoted(value));
        settings->hidden = value == "yes";
    } else if (key == "input") {
        if (value != "strict" && value != "lenient")
            return fail(error, line, "input must be strict or lenient, not " + quoted(value));
        settings->strictInput = value == "strict";
    } else {
        if (value.empty())
            return fail(error, line, quoted(key) + " needs a path");
        // Looks at both paths, so 'file=a nasm=b' fails just as 'file=a file=b' does.
        if (!item->file.empty() || !item->nasm.empty())
            return fail(error, line, "a case takes one program: file= or nasm=, once");
        (key == "file" ? item->file : item->nasm) = resolvePath(casesPath, value);
    }
    return true;
}

std::string_view settingName(std::string_view word) {
    return word.substr(0, word.find('='));
}

// Keeps word among words, in place of an earlier setting of its name.
void recordSetting(std::vector<std::string>* words, std::string_view word) {
    for (std::string& kept : *words)
        if (settingName(kept) == settingName(word)) {
            // Replaced in place, so the words keep the order in which their names first came:
            // points=1 compare=lines followed by points=2 gives points=2 compare=lines.
            kept = std::string(word);
            return;
        }
    words->emplace_back(word);
}

// A case's setting as it applies: a program path as resolved.
void recordCaseSetting(Case* item, std::string_view word) {
    // Must run after applySetting has accepted the word, because the resolved path is read back
    // from item. A word recorded with its resolved path can be applied again without knowing the
    // folder of the cases file.
    std::string_view name = settingName(word);
    if (name == "file" || name == "nasm")
        recordSetting(&item->settingWords, std::string(name) + "=" + (name == "file" ? item->file : item->nasm));
    else
        recordSetting(&item->settingWords, word);
}

// Turns the lines of an "in" or "out" part into bytes: each line ends in
// lineEnd unless it ends in "\c"; "\t", "\r", "\n", "\z" (^Z) and "\\" stand
// for those bytes; a line that is only "\" is an empty line that counts.
bool decodePart(const std::vector<std::string_view>& lines, int firstLine, std::string_view lineEnd,
                std::string* bytes, CasesError* error) {
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string_view line = lines[k];
        int number = firstLine + static_cast<int>(k);
        std::string_view end = lineEnd;
        // Tested before the escapes, where a backslash with nothing after it is an error.
        // dropBlankEnd does not take this line for a blank one, so it is the way to end a part in
        // an empty line.
        if (line == "\\") {
            bytes->append(end);
            continue;
        }
        // With the end emptied, a last line 'abc\c' gives just the three bytes abc.
        if (line.size() >= 2 && line.substr(line.size() - 2) == "\\c") {
            line.remove_suffix(2);
            end = "";
        }
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '\\') {
                bytes->push_back(line[i]);
                continue;
            }
            // The '\0' stands for "no next character" and cannot be mistaken for one from the
            // text, as parseCases has refused NUL bytes.
            char next = i + 1 < line.size() ? line[i + 1] : '\0';
            switch (next) {
            case 't': bytes->push_back('\t'); break;
            case 'r': bytes->push_back('\r'); break;
            case 'n': bytes->push_back('\n'); break;
            case 'z': bytes->push_back('\x1a'); break;
            case '\\': bytes->push_back('\\'); break;
            default:
                return fail(error, number,
                            "unknown escape " + quoted(line.substr(i, next == '\0' ? 1 : 2)) +
                                " (\\t \\r \\n \\z \\\\, \\c at the end of a line, or \\ alone)");
            }
            ++i;
        }
        bytes->append(end);
    }
    return true;
}

// The lines of one case as read, before they are decoded.
struct RawCase {
    // Indexed by Part. The views point into the text given to parseCases, which must stay alive
    // until finishCase has copied the bytes out.
    std::vector<std::string_view> parts[3];
    int firstLine[3] = {0, 0, 0};
    // The program's lines follow the '===' line without a mark of their own, so that part counts
    // as seen from the start.
    bool seen[3] = {true, false, false};
};

// Only the end is trimmed; blank lines before or between others stay and count. The empty line
// usually left before the next '===' thus does not become part of the case.
void dropBlankEnd(std::vector<std::string_view>* lines) {
    while (!lines->empty() && isBlank(lines->back()))
        lines->pop_back();
}

// Turns the collected lines into the case's program, input and expected output. A missing '--- in'
// leaves the input empty, but '--- out' must be there, even if nothing follows it.
bool finishCase(RawCase* raw, Case* item, CasesError* error) {
    if (!raw->seen[PART_OUT])
        return fail(error, item->line, "case " + item->name + " has no '--- out'");
    for (auto& lines : raw->parts)
        dropBlankEnd(&lines);
    bool hasText = !raw->parts[PART_PROGRAM].empty();
    if (hasText && (!item->file.empty() || !item->nasm.empty()))
        return fail(error, raw->firstLine[PART_PROGRAM],
                    "case " + item->name + " has both program text and a program file");
    // Program text is copied as written, with no escapes, so a backslash in it needs no doubling.
    for (std::string_view line : raw->parts[PART_PROGRAM]) {
        item->program.append(line);
        item->program.push_back('\n');
    }
    // The output is decoded twice because one form cannot be made from the other afterwards. The
    // line 'a\nb' gives a LF b LF in expected but a LF b CR LF in expectedDos: an escaped LF stays
    // bare in both.
    return decodePart(raw->parts[PART_IN], raw->firstLine[PART_IN], "\r\n", &item->input, error) &&
           decodePart(raw->parts[PART_OUT], raw->firstLine[PART_OUT], "\n", &item->expected, error) &&
           decodePart(raw->parts[PART_OUT], raw->firstLine[PART_OUT], "\r\n", &item->expectedDos, error);
}

}  // namespace

// Needs at < text.size(). The first byte tells how many bytes follow and the smallest code that
// needs that length; the code is then rebuilt to catch what the byte patterns alone would let
// through.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80)
        return 1;
    std::size_t more;
    unsigned least;
    if (byte >= 0xC2 && byte <= 0xDF) {
        more = 1;
        least = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        more = 2;
        least = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        more = 3;
        least = 0x10000;
    } else {
        return 0;
    }
    // The sequence takes more + 1 bytes. With two bytes left and more = 2 it is cut off, and the
    // loop below would read past the end.
    if (text.size() - at <= more)
        return 0;
    // The first byte holds 5, 4 or 3 bits of the code when 1, 2 or 3 bytes follow, so the mask is
    // 1F, 0F or 07. In hexadecimal, E2 82 AC gives 2, then 82, then 20AC.
    unsigned code = byte & (0x3F >> more);
    for (std::size_t k = 1; k <= more; ++k) {
        unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // The first test catches overlong forms: E0 80 80 decodes to 0, below 800. The others drop
    // codes past the end of Unicode, which F4 can reach, and the surrogates.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return more + 1;
}

bool applyLimitSetting(std::string_view name, std::string_view value, CaseSettings* settings, std::string* message) {
    // The largest of each: a day, and a terabyte.
    struct Limit {
        std::string_view name;
        std::uint64_t most;
        const char* what;
    };
    // No largest value may have more than thirteen digits, the most that readWholeNumber takes.
    constexpr Limit limits[] = {
        {"output", 1ULL << 40, "bytes"},
        {"seconds", 86400, "seconds"},
        {"build-seconds", 86400, "seconds"},
        {"build-memory", 1ULL << 20, "MiB"},
    };
    for (const Limit& limit : limits) {
        if (name != limit.name)
            continue;
        std::uint64_t number = 0;
        if (!readWholeNumber(value, limit.most, &number) || number == 0) {
            *message = std::string(name) + " must be a whole number of " + limit.what + " from 1 to " +
                       std::to_string(limit.most) + ", not " + quoted(value);
            return false;
        }
        if (name == "output")
            settings->outputLimit = number;
        else if (name == "seconds")
            settings->seconds = static_cast<unsigned>(number);
        else if (name == "build-seconds")
            settings->buildSeconds = static_cast<unsigned>(number);
        else
            settings->buildMegabytes = number;
        return true;
    }
    *message = "unknown limit " + quoted(name);
    return false;
}

// Works on views into text, but what ends up in *file is copied. After a failure *file may hold
// the cases read so far, the last of them not yet decoded.
bool parseCases(std::string_view text, std::string_view path, CasesFile* file, CasesError* error) {
    file->path = std::string(path);
    file->cases.clear();
    file->defaults = CaseSettings{};
    file->defaultWords.clear();
    if (int bad = firstNonUtf8Line(text))
        return fail(error, bad, "not UTF-8 text");
    if (text.find('\0') != std::string_view::npos) {
        int line = 1;
        for (std::size_t i = 0; i < text.find('\0'); ++i)
            line += text[i] == '\n';
        return fail(error, line, "a NUL byte: not a text file");
    }
    // Grows in step with file->cases, one entry for each '===' line, so the last entries of the
    // two belong to the same case.
    std::vector<RawCase> raws;
    std::set<std::string, std::less<>> names;
    // Before the first case: the task's lines, then the starting program's.
    std::vector<std::string_view> preamble[2];
    int preamblePart = -1;
    int part = PART_PROGRAM;
    int number = 0;
    std::size_t start = 0;
    std::string_view line;
    while (nextLine(text, &start, &line)) {
        ++number;

        // Tested before anything else, so a case can begin whichever part the lines above belong
        // to.
        if (line.substr(0, CASE_MARK.size()) == CASE_MARK || trimRight(line) == "===") {
            // The name is the words before the first setting, one space between them.
            std::vector<std::string_view> words = splitWords(line.substr(3));
            std::size_t named = 0;
            // '=== a b points=2' gives named = 2. Each word from there on must be a setting, so
            // the name cannot go on after the first one.
            while (named < words.size() && words[named].find('=') == std::string_view::npos)
                ++named;
            if (named == 0)
                return fail(error, number, "a case needs a name: '=== NAME'");
            // The previous case is finished before the new one is added, while back() is still its
            // entry in both vectors. A problem inside it therefore shows up only here, but carries
            // its own line number.
            if (!raws.empty() && !finishCase(&raws.back(), &file->cases.back(), error))
                return false;
            Case item;
            for (std::size_t k = 0; k < named; ++k)
                item.name += (k ? " " : "") + std::string(words[k]);
            item.line = number;
            // The defaults are final by now: no line after the first '===' is read as file-wide
            // settings.
            item.settings = file->defaults;
            item.settingWords = file->defaultWords;
            // The name already has single spaces here, so 'a  b' and 'a b' clash.
            if (!names.insert(item.name).second)
                return fail(error, number, "a second case named " + item.name);
            for (std::size_t k = named; k < words.size(); ++k) {
                if (!applySetting(words[k], number, false, path, &item.settings, &item, error))
                    return false;
                recordCaseSetting(&item, words[k]);
            }
            file->cases.push_back(std::move(item));
            raws.emplace_back();
            raws.back().firstLine[PART_PROGRAM] = number + 1;
            part = PART_PROGRAM;
            continue;
        }
        std::string_view trimmed = trimRight(line);
        if (trimmed == "--- in" || trimmed == "--- out") {
            if (raws.empty())
                return fail(error, number, quoted(trimmed) + " before the first case");
            int which = trimmed == "--- in" ? PART_IN : PART_OUT;
            RawCase& raw = raws.back();
            // A case's '--- in' and '--- out' may come in either order, but each only once.
            if (raw.seen[which])
                return fail(error, number, "a second " + quoted(trimmed) + " in case " + file->cases.back().name);
            raw.seen[which] = true;
            raw.firstLine[which] = number + 1;
            part = which;
            continue;
        }
        if (raws.empty() && (trimmed == "--- task" || trimmed == "--- start")) {
            int which = trimmed == "--- task" ? 0 : 1;
            // With the task as 0 and the start as 1, one comparison covers both mistakes: a second
            // start gives 1 <= 1, a task after the start 0 <= 1. A start without a task passes.
            if (which <= preamblePart)
                return fail(error, number, "'--- task' and '--- start' come once each, the task first");
            preamblePart = which;
            continue;
        }
        // This also refuses '--- task' and '--- start' after the first case. A bare '---' has lost
        // any space after it in trimming and stays ordinary text.
        if (trimmed.substr(0, 4) == "--- ")
            return fail(error, number, "unknown part " + quoted(trimmed) + " ('--- in' or '--- out')");
        // Comes before the test for comments and defaults, so a '#' line or 'points=2' inside the
        // task or the starting program is kept as text.
        if (raws.empty() && preamblePart >= 0) {
            preamble[preamblePart].push_back(line);
            continue;
        }
        if (raws.empty()) {
            // Before the first case: blank lines, comments and the file's defaults.
            if (isBlank(line) || line[0] == '#')
                continue;
            for (std::string_view word : splitWords(line)) {
                Case unused;
                if (word.find('=') == std::string_view::npos)
                    return fail(error, number, "text before the first case (a case begins '=== NAME')");
                if (!applySetting(word, number, true, path, &file->defaults, &unused, error))
                    return false;
                recordSetting(&file->defaultWords, word);
            }
            continue;
        }
        raws.back().parts[part].push_back(line);
    }
    if (raws.empty())
        return fail(error, 0, "no cases (a case begins '=== NAME')");
    for (auto& lines : preamble)
        dropBlankEnd(&lines);
    file->task.clear();
    file->start.clear();
    for (std::size_t k = 0; k < preamble[0].size(); ++k)
        file->task += (k ? "\n" : "") + std::string(preamble[0][k]);
    for (std::string_view row : preamble[1])
        file->start += std::string(row) + "\n";
    // No '===' line follows the last case, so it has to be finished here.
    return finishCase(&raws.back(), &file->cases.back(), error);
}

bool readCasesFile(const char* path, CasesFile* file, CasesError* error) {
    std::string text;
    bool opened = false;
    if (!readWholeFile(path, &text, &opened))
        return fail(error, 0, opened ? "cannot read the cases file (is it a folder?)" : "cannot open the cases file");
    return parseCases(text, path, file, error);
}

bool applyCaseSetting(std::string_view word, Case* item, CasesError* error) {
    // The empty path leaves a relative file= or nasm= as given.
    if (!applySetting(word, 0, false, "", &item->settings, item, error))
        return false;
    recordCaseSetting(item, word);
    return true;
}

bool caseHasProgram(const Case* item) {
    return !item->program.empty() || !item->file.empty() || !item->nasm.empty();
}

const char* compareModeName(CompareMode mode) {
    switch (mode) {
    case COMPARE_NUMBERS: return "numbers";
    case COMPARE_LINES: return "lines";
    case COMPARE_EXACT: return "exact";
    case COMPARE_BYTES: return "bytes";
    }
    // Reached only by a value that is none of the enum's, such as one cast from an int.
    return "numbers";
}

namespace {

// The settings words of settings that differ from base's.
std::string settingsText(const CaseSettings& settings, const CaseSettings& base) {
    // Comparing with base instead of fixed defaults lets a case switch a file-wide setting back:
    // hidden on in base and off in settings gives hidden=no.
    std::string words;
    auto add = [&words](const std::string& word) { words += (words.empty() ? "" : " ") + word; };
    if (settings.points != base.points)
        add("points=" + std::to_string(settings.points));
    if (settings.steps != base.steps)
        add("steps=" + std::to_string(settings.steps));
    if (settings.compare != base.compare)
        add(std::string("compare=") + compareModeName(settings.compare));
    if (settings.hidden != base.hidden)
        add(settings.hidden ? "hidden=yes" : "hidden=no");
    if (settings.strictInput != base.strictInput)
        add(settings.strictInput ? "input=strict" : "input=lenient");
    return words;
}

// Has to cover the marks that parseCases looks for; a new one there must be refused here as well.
bool readsAsMark(std::string_view line) {
    return line.substr(0, 4) == "=== " || trimRight(line) == "===" || line.substr(0, 4) == "--- ";
}

// Each line of text (lines ending in LF; the last may not) as it stands;
// false for a line that would read as a "===" or "---" line.
bool plainLines(std::string_view body, std::string* text, CasesError* error) {
    std::size_t start = 0;
    // A final LF adds no empty line: 'a' LF 'b' is written as the same two lines with or without
    // an LF at its end.
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (readsAsMark(line))
            return fail(error, 0, "a line '" + std::string(line) + "' would read as the start of a part or a case");
        *text += std::string(line) + "\n";
        start = end == std::string_view::npos ? body.size() : end + 1;
    }
    return true;
}

// The lines of a part whose bytes end their lines in lineEnd: escapes for
// "\", a CR, a lone LF and a ^Z; "\c" on a last line without its end; "\"
// for an empty line at the end, which would otherwise only separate.
bool encodePart(std::string_view bytes, std::string_view lineEnd, std::string* text, CasesError* error) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        // Cutting at the whole lineEnd leaves only stray CRs and LFs inside a line. In an input,
        // CR LF ends the line, while a lone LF is written as an escape.
        std::size_t end = bytes.find(lineEnd, start);
        bool ended = end != std::string_view::npos;
        std::string line;
        for (char ch : bytes.substr(start, ended ? end - start : std::string_view::npos)) {
            switch (ch) {
            case '\\': line += "\\\\"; break;
            case '\r': line += "\\r"; break;
            case '\n': line += "\\n"; break;
            case '\x1a': line += "\\z"; break;
            default: line += ch;
            }
        }
        if (!ended)
            line += "\\c";
        if (readsAsMark(line))
            return fail(error, 0, "a line '" + line + "' would read as the start of a part or a case");
        lines.push_back(line);
        start = ended ? end + lineEnd.size() : bytes.size();
    }
    // Walks back over the blank lines at the end, which dropBlankEnd would remove on reading. With
    // LF line ends, x LF LF gives the lines 'x' and '', written as 'x' and '\'. The walk stops at
    // the first line that is not blank.
    for (std::size_t k = lines.size(); k-- > 0 && isBlank(lines[k]);) {
        if (!lines[k].empty())
            return fail(error, 0, "a line of only spaces at the end of a part cannot be written");
        lines[k] = "\\";
    }
    for (const std::string& line : lines)
        *text += line + "\n";
    return true;
}

}  // namespace

bool writeCasesText(const CasesFile* file, std::string* text, CasesError* error) {
    text->clear();
    // The file's settings are measured against a fresh CaseSettings and each case's against the
    // file's, the same way parseCases hands them down.
    std::string defaults = settingsText(file->defaults, CaseSettings{});
    if (!defaults.empty())
        *text += defaults + "\n";
    // The task's last line has no line end; plainLines ends every line.
    if (!file->task.empty()) {
        *text += "--- task\n";
        if (!plainLines(file->task, text, error))
            return false;
    }
    if (!file->start.empty()) {
        *text += "--- start\n";
        if (!plainLines(file->start, text, error))
            return false;
    }
    for (const Case& item : file->cases) {
        std::string name;
        // Splitting and joining gives the name the single spaces it would have after reading. A
        // '=' in it would make the reader take that word for a setting.
        for (std::string_view word : splitWords(item.name))
            name += (name.empty() ? "" : " ") + std::string(word);
        if (name.empty() || name.find('=') != std::string::npos)
            return fail(error, 0, "a case's name must be words without '=', not '" + item.name + "'");
        if (!item.file.empty() || !item.nasm.empty())
            return fail(error, 0, "case " + name + " names a program file, which is not written");
        // The blank line written ahead of '===' falls to the part above and is dropped on reading.
        std::string settings = settingsText(item.settings, file->defaults);
        *text += "\n=== " + name + (settings.empty() ? "" : " " + settings) + "\n";
        if (!plainLines(item.program, text, error))
            return false;
        // An empty input can go without its part, while '--- out' is written even when empty
        // because finishCase insists on it.
        if (!item.input.empty()) {
            *text += "--- in\n";
            if (!encodePart(item.input, "\r\n", text, error))
                return false;
        }
        *text += "--- out\n";
        if (!encodePart(item.expected, "\n", text, error))
            return false;
    }
    return true;
}
