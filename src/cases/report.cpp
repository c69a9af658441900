#include "cases/report.h"

#include <algorithm>

#include "cases/compare.h"

namespace {

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string field = "\"";
    for (char ch : text) {
        if (ch == '"')
            field += '"';
        field += ch;
    }
    return field + "\"";
}

// XML text and attribute values: well-formed UTF-8 as it is, a byte that is
// not part of one as the character reference of its value (&#xFF;), as
// in JSON; the control bytes and the two characters XML 1.0 cannot hold
// become "?".
std::string xmlText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char ch = text[i];
        unsigned char byte = static_cast<unsigned char>(ch);
        std::size_t length = utf8Length(text, i);
        if (length > 1) {
            // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
            bool held = length == 3 && byte == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                        static_cast<unsigned char>(text[i + 2]) >= 0xBE;
            if (held)
                out += '?';
            else
                out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
        if (length == 0) {
            char reference[8];
            std::snprintf(reference, sizeof reference, "&#x%02X;", byte);
            out += reference;
            continue;
        }
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default: out += byte < 0x20 ? '?' : ch;
        }
    }
    return out;
}

// The first line of a reason, for a one-line message.
std::string firstLine(const std::string& text) {
    std::size_t start = text.find_first_not_of(' ');
    start = start == std::string::npos ? 0 : start;
    std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// JSON strings: well-formed UTF-8 as it is; a byte that is not part of
// one (a Latin-1 name, a program writing 0xFF) stands for the character of
// its value, \u00XX, so the report stays valid and loses no byte.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        char ch = text[i];
        unsigned char byte = static_cast<unsigned char>(ch);
        std::size_t length = utf8Length(text, i);
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || length == 0) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

const char* outcomeName(CaseOutcome outcome) {
    switch (outcome) {
    case OUTCOME_PASS: return "PASS";
    case OUTCOME_FAIL: return "FAIL";
    case OUTCOME_ERROR: return "ERROR";
    }
    return "ERROR";
}

const char* stopName(CaseStop stop) {
    switch (stop) {
    case STOP_NOT_RUN: return "not built";
    case STOP_ENDED: return "ended";
    case STOP_STEPS: return "steps";
    case STOP_TIME: return "time";
    case STOP_OUTPUT: return "output";
    case STOP_DIVIDE: return "divide";
    case STOP_FAULT: return "fault";
    }
    return "fault";
}

Tally tallyResults(const CasesFile* file, const ProgramResult* result) {
    Tally tally;
    for (std::size_t k = 0; k < file->cases.size(); ++k) {
        int points = file->cases[k].settings.points;
        tally.cases += 1;
        tally.maxPoints += points;
        if (k < result->results.size() && result->results[k].outcome == OUTCOME_PASS) {
            tally.passed += 1;
            tally.points += points;
        }
    }
    return tally;
}

std::string summaryLine(const Tally* tally) {
    return std::to_string(tally->passed) + " of " + std::to_string(tally->cases) + " passed, " +
           std::to_string(tally->points) + " of " + std::to_string(tally->maxPoints) + " points";
}

void printCaseLines(std::FILE* out, const CasesFile* file, const ProgramResult* result) {
    if (!result->built)
        std::fprintf(out, "%s\n", result->buildMessage.c_str());
    for (std::size_t k = 0; k < file->cases.size(); ++k) {
        const Case& item = file->cases[k];
        const CaseResult& got = result->results[k];
        switch (got.outcome) {
        case OUTCOME_PASS:
            std::fprintf(out, "PASS  %s\n", item.name.c_str());
            break;
        case OUTCOME_FAIL:
            std::fprintf(out, "FAIL  %s\n%s", item.name.c_str(), got.reason.c_str());
            break;
        case OUTCOME_ERROR:
            std::fprintf(out, "ERROR %s: %s\n", item.name.c_str(), got.reason.c_str());
            break;
        }
    }
    Tally tally = tallyResults(file, result);
    std::fprintf(out, "%s\n", summaryLine(&tally).c_str());
}

void printTable(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results) {
    std::size_t nameWidth = 7;
    for (const ProgramResult& result : results)
        nameWidth = std::max(nameWidth, result.program.size());
    std::vector<std::size_t> widths;
    std::fprintf(out, "%-*s", static_cast<int>(nameWidth), "program");
    for (const Case& item : file->cases) {
        widths.push_back(std::max<std::size_t>(item.name.size(), 5));
        std::fprintf(out, "  %-*s", static_cast<int>(widths.back()), item.name.c_str());
    }
    std::fprintf(out, "  result\n");
    int allPassed = 0;
    for (const ProgramResult& result : results) {
        std::fprintf(out, "%-*s", static_cast<int>(nameWidth), result.program.c_str());
        for (std::size_t k = 0; k < file->cases.size(); ++k)
            std::fprintf(out, "  %-*s", static_cast<int>(widths[k]), outcomeName(result.results[k].outcome));
        Tally tally = tallyResults(file, &result);
        allPassed += tally.passed == tally.cases;
        std::fprintf(out, "  %s%s\n", summaryLine(&tally).c_str(), result.built ? "" : " (did not compile)");
    }
    std::fprintf(out, "%d of %zu programs passed every case\n", allPassed, results.size());
}

void writeCsv(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results) {
    std::fprintf(out, "program,compiled,passed,cases,points,max_points");
    for (const Case& item : file->cases)
        std::fprintf(out, ",%s", csvField(item.name).c_str());
    std::fprintf(out, "\r\n");
    for (const ProgramResult& result : results) {
        Tally tally = tallyResults(file, &result);
        std::fprintf(out, "%s,%s,%d,%d,%d,%d", csvField(result.program).c_str(), result.built ? "yes" : "no",
                     tally.passed, tally.cases, tally.points, tally.maxPoints);
        for (const CaseResult& got : result.results)
            std::fprintf(out, ",%s", outcomeName(got.outcome));
        std::fprintf(out, "\r\n");
    }
}

void writeJson(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results) {
    std::fprintf(out, "{\n  \"cases\": [");
    for (std::size_t k = 0; k < file->cases.size(); ++k) {
        const Case& item = file->cases[k];
        std::fprintf(out, "%s\n    {\"name\": %s, \"points\": %d, \"steps\": %llu, \"compare\": \"%s\"}",
                     k ? "," : "", jsonString(item.name).c_str(), item.settings.points,
                     static_cast<unsigned long long>(item.settings.steps), compareModeName(item.settings.compare));
    }
    std::fprintf(out, "\n  ],\n  \"programs\": [");
    for (std::size_t p = 0; p < results.size(); ++p) {
        const ProgramResult& result = results[p];
        Tally tally = tallyResults(file, &result);
        std::fprintf(out,
                     "%s\n    {\"program\": %s, \"compiled\": %s, \"messages\": %s, \"passed\": %d, \"cases\": %d, "
                     "\"points\": %d, \"max_points\": %d, \"results\": [",
                     p ? "," : "", jsonString(result.program).c_str(), result.built ? "true" : "false",
                     jsonString(result.buildMessage).c_str(), tally.passed, tally.cases, tally.points,
                     tally.maxPoints);
        for (std::size_t k = 0; k < result.results.size(); ++k) {
            const CaseResult& got = result.results[k];
            std::fprintf(out,
                         "%s\n      {\"case\": %s, \"result\": \"%s\", \"stop\": \"%s\", \"reason\": %s, "
                         "\"output\": %s, \"output_bytes\": %llu, \"steps\": %llu}",
                         k ? "," : "", jsonString(file->cases[k].name).c_str(), outcomeName(got.outcome),
                         stopName(got.stop), jsonString(got.reason).c_str(), jsonString(got.output).c_str(),
                         static_cast<unsigned long long>(got.outputSize), static_cast<unsigned long long>(got.steps));
        }
        std::fprintf(out, "\n    ]}");
    }
    std::fprintf(out, "\n  ]\n}\n");
}

void writeJunit(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results) {
    int tests = 0;
    int failures = 0;
    int errors = 0;
    for (const ProgramResult& result : results)
        for (const CaseResult& got : result.results) {
            ++tests;
            failures += got.outcome == OUTCOME_FAIL;
            errors += got.outcome == OUTCOME_ERROR;
        }
    std::fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(out, "<testsuites name=\"%s\" tests=\"%d\" failures=\"%d\" errors=\"%d\">\n",
                 xmlText(file->path).c_str(), tests, failures, errors);
    for (const ProgramResult& result : results) {
        int suiteFailures = 0;
        int suiteErrors = 0;
        double seconds = 0;
        for (const CaseResult& got : result.results) {
            suiteFailures += got.outcome == OUTCOME_FAIL;
            suiteErrors += got.outcome == OUTCOME_ERROR;
            seconds += got.seconds;
        }
        std::fprintf(out, "  <testsuite name=\"%s\" tests=\"%zu\" failures=\"%d\" errors=\"%d\" time=\"%.6f\">\n",
                     xmlText(result.program).c_str(), result.results.size(), suiteFailures, suiteErrors, seconds);
        for (std::size_t k = 0; k < result.results.size(); ++k) {
            const CaseResult& got = result.results[k];
            std::fprintf(out, "    <testcase name=\"%s\" classname=\"%s\" time=\"%.6f\"",
                         xmlText(file->cases[k].name).c_str(), xmlText(result.program).c_str(), got.seconds);
            if (got.outcome == OUTCOME_PASS) {
                std::fprintf(out, "/>\n");
                continue;
            }
            const char* element = got.outcome == OUTCOME_FAIL ? "failure" : "error";
            std::string detail = got.outcome == OUTCOME_ERROR && !result.built ? result.buildMessage : got.reason;
            std::fprintf(out, ">\n      <%s message=\"%s\">%s</%s>\n", element, xmlText(firstLine(got.reason)).c_str(),
                         xmlText(detail).c_str(), element);
            if (!got.output.empty())
                std::fprintf(out, "      <system-out>%s</system-out>\n", xmlText(got.output).c_str());
            std::fprintf(out, "    </testcase>\n");
        }
        std::fprintf(out, "  </testsuite>\n");
    }
    std::fprintf(out, "</testsuites>\n");
}
