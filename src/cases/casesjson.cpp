/*
 * Converts cases to JSON and back. Writing builds the text directly from a Case, taking its
 * settings from settingWords. Reading has two steps: readJson checks the whole text and builds a
 * tree of JsonValue, then caseFromValue maps an object's members onto a Case and passes settings
 * to applyCaseSetting, so they obey the rules of a cases file. Texts travel with LF line ends; the
 * exact DOS bytes go along only where the LF text could not give them back. Functions that can
 * fail return false and leave a message.
 */
#include "cases/casesjson.h"

#include <utility>
#include <vector>

#include "cases/compare.h"
#include "cases/report.h"

namespace {

// The fields of a case's object that are not settings.
constexpr std::string_view NAME = "name";
constexpr std::string_view INPUT = "input";
constexpr std::string_view EXPECTED = "expected";
constexpr std::string_view INPUT_DOS = "inputDos";
constexpr std::string_view EXPECTED_DOS = "expectedDos";
constexpr std::string_view PROGRAM = "program";
// The input= setting, whose name the input's text has taken.
constexpr std::string_view INPUT_RULE = "inputRule";
// A hidden case of an exercise: its expected output only as a salted hash.
constexpr std::string_view SALT = "salt";
constexpr std::string_view HASH = "hash";
// The page's mark on an exercise's own cases (shown read-only); no setting.
constexpr std::string_view TEACHER = "teacher";

// A case is a flat object; deeper nesting is refused before it can use up the stack.
constexpr int MAX_DEPTH = 32;

enum JsonKind : int { JSON_NULL = 1, JSON_BOOL = 2, JSON_NUMBER = 3, JSON_STRING = 4, JSON_ARRAY = 5, JSON_OBJECT = 6 };

// An object's member is declared after the value it holds: a std::pair of
// a type still incomplete is refused by some standard libraries.
struct JsonMember;

// One parsed value; kind says which of the other fields counts. An object's members keep the order
// of the text, repeated keys included.
struct JsonValue {
    JsonKind kind = JSON_NULL;
    bool flag = false;
    std::string text;  // a string's value, or a number as written
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// The state of one parse, shared by the read functions. at is the next byte to read and never
// passes the end of text, which the substr calls need in order not to throw.
struct JsonReader {
    std::string_view text;
    std::size_t at = 0;
    std::string problem;
};

// Keeps only the first problem, the one closest to the cause. Bytes are counted from 1 in the
// message.
bool refuse(JsonReader* reader, const char* what) {
    if (reader->problem.empty())
        reader->problem = std::string(what) + (reader->at >= reader->text.size()
                                                   ? std::string(" at the end")
                                                   : " at byte " + std::to_string(reader->at + 1));
    return false;
}

void skipSpace(JsonReader* reader) {
    while (reader->at < reader->text.size()) {
        char ch = reader->text[reader->at];
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r')
            break;
        ++reader->at;
    }
}

// Looks at the word alone, not at what follows: 'nullx' succeeds here, and the caller then finds
// the x where a comma, a bracket or the end belongs.
bool readWord(JsonReader* reader, std::string_view word) {
    if (reader->text.substr(reader->at, word.size()) != word)
        return refuse(reader, "not JSON");
    reader->at += word.size();
    return true;
}

// code must be no surrogate and at most 10FFFF, which readString sees to. Bytes after the first
// carry six bits each: 20AC becomes E2 82 AC.
void appendUtf8(std::string* out, unsigned code) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool readHex4(JsonReader* reader, unsigned* code) {
    // Checked once for all four digits, so the loop can index without a test of its own.
    if (reader->at + 4 > reader->text.size())
        return refuse(reader, "a \\u escape cut short");
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
        char ch = reader->text[reader->at++];
        value <<= 4;
        if (ch >= '0' && ch <= '9')
            value |= static_cast<unsigned>(ch - '0');
        else if (ch >= 'a' && ch <= 'f')
            value |= static_cast<unsigned>(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F')
            value |= static_cast<unsigned>(ch - 'A' + 10);
        else
            return refuse(reader, "a bad \\u escape");
    }
    *code = value;
    return true;
}

// After the opening quote. A surrogate without its pair becomes U+FFFD.
bool readString(JsonReader* reader, std::string* out) {
    for (;;) {
        if (reader->at >= reader->text.size())
            return refuse(reader, "a string without its closing quote");
        char ch = reader->text[reader->at];
        // The cast matters where char is signed: UTF-8 bytes from 80 up would be negative there
        // and pass for control characters.
        if (static_cast<unsigned char>(ch) < 0x20)
            return refuse(reader, "a control character in a string");
        ++reader->at;
        if (ch == '"')
            return true;
        if (ch != '\\') {
            out->push_back(ch);
            continue;
        }
        if (reader->at >= reader->text.size())
            return refuse(reader, "a string without its closing quote");
        char escape = reader->text[reader->at++];
        switch (escape) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
            unsigned code = 0;
            if (!readHex4(reader, &code))
                return false;
            if (code >= 0xD800 && code <= 0xDBFF && reader->text.substr(reader->at, 2) == "\\u") {
                std::size_t back = reader->at;
                reader->at += 2;
                unsigned low = 0;
                if (!readHex4(reader, &low))
                    return false;
                // Each half carries ten bits: D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600,
                // all in hexadecimal.
                if (low >= 0xDC00 && low <= 0xDFFF)
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                else
                    reader->at = back;
            }
            appendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
            break;
        }
        default: return refuse(reader, "an unknown escape in a string");
        }
    }
}

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Checks the form but keeps the number as text, so no digit is lost to a floating-point type and
// the setting's own rules can judge it later.
bool readNumber(JsonReader* reader, std::string* out) {
    std::string_view text = reader->text;
    std::size_t start = reader->at;
    std::size_t i = start;
    if (i < text.size() && text[i] == '-')
        ++i;
    // A leading 0 stands alone: in 012 the number ends after the 0, and the caller refuses the 1
    // that follows.
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (i < text.size() && isDigit(text[i])) {
        while (i < text.size() && isDigit(text[i]))
            ++i;
    } else {
        return refuse(reader, "not JSON");
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (i >= text.size() || !isDigit(text[i]))
            return refuse(reader, "a number cut short");
        while (i < text.size() && isDigit(text[i]))
            ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (i >= text.size() || !isDigit(text[i]))
            return refuse(reader, "a number cut short");
        while (i < text.size() && isDigit(text[i]))
            ++i;
    }
    *out = std::string(text.substr(start, i - start));
    // Moved only on success, so a refused number is reported at its first byte.
    reader->at = i;
    return true;
}

// Needs a freshly made value, since 'false' sets no flag and items and members are appended. It
// calls itself for what an array or object holds, with depth one higher; the outermost value has
// depth 0.
bool readValue(JsonReader* reader, JsonValue* value, int depth) {
    if (depth > MAX_DEPTH)
        return refuse(reader, "nested too deeply");
    skipSpace(reader);
    if (reader->at >= reader->text.size())
        return refuse(reader, "the end of the text where a value belongs");
    char ch = reader->text[reader->at];
    switch (ch) {
    case 'n': value->kind = JSON_NULL; return readWord(reader, "null");
    case 't': value->kind = JSON_BOOL; value->flag = true; return readWord(reader, "true");
    case 'f': value->kind = JSON_BOOL; return readWord(reader, "false");
    case '"': value->kind = JSON_STRING; ++reader->at; return readString(reader, &value->text);
    case '[':
    case '{': {
        bool object = ch == '{';
        value->kind = object ? JSON_OBJECT : JSON_ARRAY;
        char close = object ? '}' : ']';
        ++reader->at;
        skipSpace(reader);
        // Empty brackets are accepted only here. Inside the loop a value or key must come next, so
        // a comma just before the closing bracket is refused.
        if (reader->at < reader->text.size() && reader->text[reader->at] == close) {
            ++reader->at;
            return true;
        }
        for (;;) {
            skipSpace(reader);
            if (object) {
                std::string key;
                if (reader->at >= reader->text.size() || reader->text[reader->at] != '"')
                    return refuse(reader, "an object key that is not a string");
                ++reader->at;
                if (!readString(reader, &key))
                    return false;
                skipSpace(reader);
                if (!readWord(reader, ":"))
                    return false;
                // Added first and then filled in place. The reference stays good because the call
                // below appends only to that value's own lists.
                value->members.push_back(JsonMember{std::move(key), JsonValue{}});
                if (!readValue(reader, &value->members.back().value, depth + 1))
                    return false;
            } else {
                value->items.emplace_back();
                if (!readValue(reader, &value->items.back(), depth + 1))
                    return false;
            }
            skipSpace(reader);
            if (reader->at < reader->text.size() && reader->text[reader->at] == ',') {
                ++reader->at;
                continue;
            }
            if (reader->at < reader->text.size() && reader->text[reader->at] == close) {
                ++reader->at;
                return true;
            }
            return refuse(reader, object ? "an object without its closing brace" : "an array without its closing bracket");
        }
    }
    // Any other character lands here too, and readNumber refuses it as not JSON.
    default: value->kind = JSON_NUMBER; return readNumber(reader, &value->text);
    }
}

// The text must hold one value and nothing else but white space. *problem is empty on success.
bool readJson(std::string_view text, JsonValue* value, std::string* problem) {
    JsonReader reader{text, 0, ""};
    bool ok = readValue(&reader, value, 0);
    skipSpace(&reader);
    if (ok && reader.at != text.size())
        ok = refuse(&reader, "text after the value");
    *problem = reader.problem;
    return ok;
}

// The line ends of the page's texts as DOS has them.
std::string withDosLineEnds(std::string_view text) {
    // Each LF gets a CR, even one that already has it: CR LF would become CR CR LF, so the text
    // should have plain LF ends.
    std::string dos;
    dos.reserve(text.size() + text.size() / 8);
    for (char ch : text) {
        if (ch == '\n')
            dos.push_back('\r');
        dos.push_back(ch);
    }
    return dos;
}

// The text with every CR just before an LF dropped, runs of them too: what
// a text and its DOS form have in common however their line ends were made.
std::string withoutCrBeforeLf(std::string_view text) {
    // CRs are taken back off the result when an LF arrives, so a whole run goes, while a CR before
    // anything else stays: a CR CR LF b CR gives a LF b CR.
    std::string plain;
    plain.reserve(text.size());
    for (char ch : text) {
        if (ch == '\n')
            while (!plain.empty() && plain.back() == '\r')
                plain.pop_back();
        plain.push_back(ch);
    }
    return plain;
}

bool isWholeNumber(std::string_view text) {
    if (text.empty())
        return false;
    for (char ch : text)
        if (!isDigit(ch))
            return false;
    return true;
}

// value must already be JSON; only the key is quoted here. The leading comma requires a member
// before it, in caseJson the name.
void appendMember(std::string* out, std::string_view key, const std::string& value) {
    *out += ", " + jsonString(key) + ": " + value;
}

}  // namespace

// Writes one flat object. The case's settingWords already include the file's defaults, so the
// object needs nothing from the file around it.
std::string caseJson(const Case* item) {
    std::string out = "{" + jsonString(NAME) + ": " + jsonString(item->name);
    // The input as the page shows it, LF line ends.
    std::string input = withoutDosLineEnds(item->input);
    appendMember(&out, INPUT, jsonString(input));
    appendMember(&out, EXPECTED, jsonString(item->expected));
    for (const std::string& word : item->settingWords) {
        std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            appendMember(&out, word, "true");
            continue;
        }
        std::string_view value = std::string_view(word).substr(equals + 1);
        std::string_view key = std::string_view(word).substr(0, equals);
        if (key == "hidden") {
            appendMember(&out, key, value == "yes" ? "true" : "false");
            continue;
        }
        // The key 'input' is taken by the input's text, so input=strict goes out as inputRule.
        if (key == INPUT) {
            appendMember(&out, INPUT_RULE, jsonString(value));
            continue;
        }
        // Leading zeros are not JSON: "007" stays text, which reads back the same.
        bool number = isWholeNumber(value) && (value.size() == 1 || value[0] != '0');
        appendMember(&out, word.substr(0, equals), number ? std::string(value) : jsonString(value));
    }
    // Added only if putting a CR before each LF does not restore the bytes. In the same way below,
    // expected a LF b LF with the DOS form a LF b CR LF would come back as a CR LF b CR LF.
    if (withDosLineEnds(input) != item->input)
        appendMember(&out, INPUT_DOS, jsonString(item->input));
    if (withDosLineEnds(item->expected) != item->expectedDos)
        appendMember(&out, EXPECTED_DOS, jsonString(item->expectedDos));
    if (!item->program.empty())
        appendMember(&out, PROGRAM, jsonString(item->program));
    return out + "}";
}

namespace {

bool failCase(CasesError* error, std::string message) {
    error->line = 0;
    error->message = std::move(message);
    return false;
}

// Nothing is converted: a number where text belongs is refused, and *text is left as it was.
bool textMember(const JsonValue& value, std::string_view key, std::string* text, CasesError* error) {
    if (value.kind != JSON_STRING)
        return failCase(error, "the case's " + std::string(key) + " is not text");
    *text = value.text;
    return true;
}

}  // namespace

std::string casesJson(const CasesFile* file) {
    std::string out = "{\"cases\": [";
    // The comma goes before each case but the first, so no cases give an empty array.
    for (std::size_t k = 0; k < file->cases.size(); ++k)
        out += (k ? ",\n  " : "\n  ") + caseJson(&file->cases[k]);
    out += "\n]";
    // An exercise's task and starting program, when the file has them.
    if (!file->task.empty())
        out += ", \"task\": " + jsonString(file->task);
    if (!file->start.empty())
        out += ", \"start\": " + jsonString(file->start);
    return out + "}\n";
}

// The message can quote the user's own text, so it needs jsonString's escaping.
std::string casesErrorJson(const CasesError* error) {
    return "{\"error\": {\"line\": " + std::to_string(error->line) + ", \"message\": " + jsonString(error->message) +
           "}}\n";
}

namespace {

// Members with a fixed name fill fields of *item; other keys are tried as settings, so an unknown
// name or a bad value is refused by applyCaseSetting with the message a cases file would give.
bool caseFromValue(const JsonValue& value, Case* item, CasesError* error) {
    *item = Case{};
    if (value.kind != JSON_OBJECT)
        return failCase(error, "the case is not a JSON object");
    // The DOS forms wait here until all members are read, because they are checked against the
    // plain texts and members may come in any order.
    std::string inputDos;
    std::string expectedDos;
    bool hasInputDos = false;
    bool hasExpectedDos = false;
    for (const auto& [key, member] : value.members) {
        bool ok = true;
        if (key == NAME) {
            ok = textMember(member, key, &item->name, error);
        } else if (key == INPUT) {
            ok = textMember(member, key, &item->input, error);
        } else if (key == EXPECTED) {
            ok = textMember(member, key, &item->expected, error);
        } else if (key == INPUT_DOS) {
            ok = hasInputDos = textMember(member, key, &inputDos, error);
        } else if (key == EXPECTED_DOS) {
            ok = hasExpectedDos = textMember(member, key, &expectedDos, error);
        } else if (key == PROGRAM) {
            ok = textMember(member, key, &item->program, error);
        } else if (key == SALT) {
            ok = textMember(member, key, &item->salt, error);
        } else if (key == HASH) {
            ok = textMember(member, key, &item->hash, error);
        } else if (key == TEACHER && member.kind == JSON_BOOL) {
            // Accepted and ignored. With a number or text instead of true or false, the key goes
            // on to the settings, where it is unknown.
            ok = true;
        } else if (key == INPUT_RULE && member.kind == JSON_STRING) {
            ok = applyCaseSetting("input=" + member.text, item, error);
        } else if (member.kind == JSON_NUMBER || member.kind == JSON_STRING) {
            // Numbers and strings both keep their characters in member.text, so 2 and "2" for
            // points each become points=2. 1.5 is good JSON but fails the whole-number check.
            ok = applyCaseSetting(key + "=" + member.text, item, error);
        } else if (member.kind == JSON_BOOL) {
            // hidden: true or false, as the page's case editor sets it.
            ok = applyCaseSetting(key + (member.flag ? "=yes" : "=no"), item, error);
        } else {
            ok = failCase(error, "the setting '" + key + "' is neither a number nor text");
        }
        if (!ok)
            return false;
    }
    // The plain text decides. A DOS form is used only if it matches once CRs before LFs are
    // dropped; otherwise the text has changed since and the bytes are made anew. With inputDos a
    // LF b CR LF, the input a LF b LF keeps it, while a LF c LF becomes a CR LF c CR LF.
    std::string shown = item->input;
    item->input = hasInputDos && withoutCrBeforeLf(inputDos) == withoutCrBeforeLf(shown) ? inputDos
                                                                                          : withDosLineEnds(shown);
    item->expectedDos = hasExpectedDos && withoutCrBeforeLf(expectedDos) == withoutCrBeforeLf(item->expected)
                            ? expectedDos
                            : withDosLineEnds(item->expected);
    return true;
}

}  // namespace

bool caseFromJson(std::string_view json, Case* item, CasesError* error) {
    JsonValue value;
    std::string problem;
    if (!readJson(json, &value, &problem))
        return failCase(error, "the case is not JSON: " + problem);
    return caseFromValue(value, item, error);
}

bool casesFileFromJson(std::string_view json, CasesFile* file, CasesError* error) {
    *file = CasesFile{};
    JsonValue value;
    std::string problem;
    if (!readJson(json, &value, &problem))
        return failCase(error, "the cases are not JSON: " + problem);
    if (value.kind != JSON_OBJECT)
        return failCase(error, "the cases are not a JSON object");
    // The members may come in any order and each may be left out; an empty object gives a file
    // without cases.
    for (const auto& [key, member] : value.members) {
        if (key == "task" || key == "start") {
            if (!textMember(member, key, key == "task" ? &file->task : &file->start, error))
                return false;
        } else if (key == "cases" && member.kind == JSON_ARRAY) {
            for (const JsonValue& entry : member.items) {
                // Added before it is read, so the count in the message below already includes it
                // and the first case is called case 1.
                file->cases.emplace_back();
                if (!caseFromValue(entry, &file->cases.back(), error)) {
                    error->message = "case " + std::to_string(file->cases.size()) + ": " + error->message;
                    return false;
                }
            }
        } else {
            // A 'cases' member that is not an array ends up here as well.
            return failCase(error, "unknown member '" + key + "' (cases, task, start)");
        }
    }
    return true;
}
