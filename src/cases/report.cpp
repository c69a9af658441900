/*
 * Formats the results of programs run against a cases file: lines for one program, a table for
 * several, CSV, JSON, JUnit XML, and feedback as plain text or Markdown. Results and cases are
 * paired by index, so entry k of a program's results must belong to case k of the file. The totals
 * come from tallyResults, computed afresh from the outcomes in each report, which keeps the
 * reports in agreement. CSV, XML and JSON each have their own escaping function, and the writers
 * print to the caller's stream without closing it.
 */
#include "cases/report.h"

#include <algorithm>

#include "cases/compare.h"

namespace {

// Quotes are added only where a comma, a quote or a line end would break the row. Inside them a
// quote is doubled: a"b becomes "a""b".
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
        // A sequence of several bytes is copied or replaced whole, so the escapes below only see
        // single bytes.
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
            // Six characters such as &#xFF; and the closing zero take 7 of the 8 bytes.
            char reference[8];
            std::snprintf(reference, sizeof reference, "&#x%02X;", byte);
            out += reference;
            continue;
        }
        // The same text may land in an attribute, where an XML parser turns a raw tab or line end
        // into a space, and a raw CR is changed even in element text. As character references they
        // survive reading.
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
    // Leading spaces are skipped, but not line ends: a text that begins with a line end gives an
    // empty message. With nothing but spaces, or nothing at all, the search starts at 0 and the
    // text comes back as it is.
    std::size_t start = text.find_first_not_of(' ');
    start = start == std::string::npos ? 0 : start;
    std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The lines of text each with two spaces before it.
std::string indentedLines(const std::string& text, const char* indent = "  ") {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // end is moved past the line end, so each piece carries its own. "a\nb" becomes "  a\n
        // b\n": the last line gains a line end, while an empty text stays empty.
        end = end == std::string::npos ? text.size() : end + 1;
        out += indent + text.substr(start, end - start);
        start = end;
    }
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

// What a stopped program had written, for its ERROR line.
std::string outputSoFar(const CaseResult* got) {
    return "  output so far: \"" + visibleText(got->output, 200) + "\"\n";
}

void printNotes(std::FILE* out, const CaseResult* got) {
    for (const std::string& note : got->notes)
        std::fprintf(out, "  note: %s\n", note.c_str());
}

std::string diagnosticsJson(const ProgramResult* result) {
    std::string json = "[";
    // One flag serves both texts, so the comma is right even when the build message holds no
    // placed message and the first entry comes from the warnings.
    bool first = true;
    for (const std::string* text : {&result->buildMessage, &result->warnings})
        for (const PlacedMessage& message : placedMessages(*text)) {
            json += std::string(first ? "" : ", ") + "{\"line\": " + std::to_string(message.line) +
                    ", \"column\": " + std::to_string(message.column) + ", \"kind\": \"" + message.kind +
                    "\", \"text\": " + jsonString(message.text) + "}";
            first = false;
        }
    return json + "]";
}

void writeJsonFor(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results,
                  bool forStudent) {
    std::fprintf(out, "{\n  \"cases\": [");
    for (std::size_t k = 0; k < file->cases.size(); ++k) {
        const Case& item = file->cases[k];
        // A held case still shows its name, points, steps, compare mode and hidden flag; only its
        // input and expected output are left out.
        bool held = forStudent && item.settings.hidden;
        std::fprintf(out, "%s\n    {\"name\": %s, \"points\": %d, \"steps\": %llu, \"compare\": \"%s\", "
                     "\"hidden\": %s",
                     k ? "," : "", jsonString(item.name).c_str(), item.settings.points,
                     static_cast<unsigned long long>(item.settings.steps), compareModeName(item.settings.compare),
                     item.settings.hidden ? "true" : "false");
        if (!held)
            std::fprintf(out, ", \"input\": %s, \"expected\": %s", jsonString(item.input).c_str(),
                         jsonString(item.expected).c_str());
        std::fprintf(out, "}");
    }
    std::fprintf(out, "\n  ],\n  \"programs\": [");
    for (std::size_t p = 0; p < results.size(); ++p) {
        const ProgramResult& result = results[p];
        Tally tally = tallyResults(file, &result);
        std::fprintf(out,
                     "%s\n    {\"program\": %s, \"compiled\": %s, \"messages\": %s, \"warnings\": %s, "
                     "\"diagnostics\": %s, \"passed\": %d, \"cases\": %d, \"points\": %d, \"max_points\": %d, "
                     "\"results\": [",
                     p ? "," : "", jsonString(result.program).c_str(), result.built ? "true" : "false",
                     jsonString(result.buildMessage).c_str(), jsonString(result.warnings).c_str(),
                     diagnosticsJson(&result).c_str(), tally.passed, tally.cases, tally.points, tally.maxPoints);
        // This loop runs over the results but looks up the case by the same index, so a program
        // may not have more results than the file has cases.
        for (std::size_t k = 0; k < result.results.size(); ++k) {
            const CaseResult& got = result.results[k];
            const Case& item = file->cases[k];
            int points = got.outcome == OUTCOME_PASS ? item.settings.points : 0;
            std::fprintf(out, "%s\n      {\"case\": %s, \"result\": \"%s\", \"points\": %d", k ? "," : "",
                         jsonString(item.name).c_str(), outcomeName(got.outcome), points);
            // The same rule as for the list of cases: the reason, output and notes of a hidden
            // case could tell what was expected, so a student's report gives only its result and
            // points.
            if (!(forStudent && item.settings.hidden)) {
                std::string notes = "[";
                for (std::size_t n = 0; n < got.notes.size(); ++n)
                    notes += (n ? ", " : "") + jsonString(got.notes[n]);
                std::fprintf(out,
                             ", \"stop\": \"%s\", \"reason\": %s, \"output\": %s, \"output_bytes\": %llu, "
                             "\"notes\": %s, \"steps\": %llu",
                             stopName(got.stop), jsonString(got.reason).c_str(), jsonString(got.output).c_str(),
                             static_cast<unsigned long long>(got.outputSize), (notes + "]").c_str(),
                             static_cast<unsigned long long>(got.steps));
            }
            std::fprintf(out, "}");
        }
        std::fprintf(out, "\n    ]}");
    }
    std::fprintf(out, "\n  ]\n}\n");
}

}  // namespace

// Well-formed UTF-8 as it is; a byte that is not part of one (a Latin-1
// name, a program writing 0xFF) stands for the character of its value,
// \u00XX, so the report stays valid and loses no byte.
std::string jsonString(std::string_view text) {
    // The quotes around the string are part of the result, so callers must not add their own.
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

std::vector<PlacedMessage> placedMessages(const std::string& toolText) {
    std::vector<PlacedMessage> messages;
    std::size_t start = 0;
    while (start < toolText.size()) {
        std::size_t end = toolText.find('\n', start);
        end = end == std::string::npos ? toolText.size() : end;
        std::string line = toolText.substr(start, end - start);
        // After a last line without a line end this is one past the size, which ends the loop.
        start = end + 1;
        // FILE:LINE:COL: KIND: TEXT; the file name may itself hold colons.
        for (const char* kind : {"error", "warning", "help"}) {
            std::string mark = std::string(": ") + kind + ": ";
            std::size_t at = line.find(mark);
            if (at == std::string::npos)
                continue;
            // The two numbers are found backwards from the mark, so colons earlier in the file
            // name do no harm: first the colon before the column, then the one before the line.
            std::size_t colon2 = line.rfind(':', at - 1);
            // With colon2 at 0, colon2 - 1 would wrap around to npos and rfind would search the
            // whole line again.
            std::size_t colon1 = colon2 == std::string::npos || colon2 == 0 ? std::string::npos
                                                                           : line.rfind(':', colon2 - 1);
            if (colon1 == std::string::npos)
                continue;
            std::string lineText = line.substr(colon1 + 1, colon2 - colon1 - 1);
            std::string columnText = line.substr(colon2 + 1, at - colon2 - 1);
            // std::stoi throws on an empty text and on a number too large for int. Nine digits are
            // at most 999999999, which fits. A line that fails here is still tried with the next
            // kind.
            if (lineText.empty() || columnText.empty() ||
                lineText.find_first_not_of("0123456789") != std::string::npos ||
                columnText.find_first_not_of("0123456789") != std::string::npos || lineText.size() > 9 ||
                columnText.size() > 9)
                continue;
            messages.push_back({std::stoi(lineText), std::stoi(columnText), kind, line.substr(at + mark.size())});
            break;
        }
    }
    return messages;
}

// These words appear in the table, the CSV, JSON and feedback reports and the module's verdicts,
// so changing one changes those formats. The return after the switch covers a value outside the
// enumeration.
const char* outcomeName(CaseOutcome outcome) {
    switch (outcome) {
    case OUTCOME_PASS: return "PASS";
    case OUTCOME_FAIL: return "FAIL";
    case OUTCOME_ERROR: return "ERROR";
    }
    return "ERROR";
}

// The JSON reports carry these words in "stop". STOP_NOT_RUN reads "not built", and a value
// outside the enumeration reads as a fault.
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

// Goes by the file's cases, not by the results, so a case without a result still counts towards
// the maximum. With cases worth 2 and 3 points and only the first passed, it gives 1 of 2 cases
// and 2 of 5 points; there is no part credit within a case.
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

// Needs one result for each case even when the program was not built, since results[k] is read
// without a check.
void printCaseLines(std::FILE* out, const CasesFile* file, const ProgramResult* result) {
    if (!result->built)
        std::fprintf(out, "%s\n", result->buildMessage.c_str());
    // indentedLines ends its text with a line end, so the format adds none.
    if (!result->warnings.empty())
        std::fprintf(out, "%s: warnings:\n%s", result->program.c_str(), indentedLines(result->warnings).c_str());
    for (std::size_t k = 0; k < file->cases.size(); ++k) {
        const Case& item = file->cases[k];
        const CaseResult& got = result->results[k];
        switch (got.outcome) {
        case OUTCOME_PASS:
            std::fprintf(out, "PASS  %s\n", item.name.c_str());
            break;
        // The format puts no line end after a FAIL reason, so the reason must bring its own; the
        // ERROR line below adds one.
        case OUTCOME_FAIL:
            std::fprintf(out, "FAIL  %s\n%s", item.name.c_str(), got.reason.c_str());
            break;
        case OUTCOME_ERROR:
            std::fprintf(out, "ERROR %s: %s\n", item.name.c_str(), got.reason.c_str());
            if (!got.output.empty())
                std::fputs(outputSoFar(&got).c_str(), out);
            break;
        }
        printNotes(out, &got);
    }
    Tally tally = tallyResults(file, result);
    std::fprintf(out, "%s\n", summaryLine(&tally).c_str());
}

void printTable(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results) {
    // 7 is the length of the heading "program", so the column never gets narrower than its title.
    std::size_t nameWidth = 7;
    for (const ProgramResult& result : results)
        nameWidth = std::max(nameWidth, result.program.size());
    std::vector<std::size_t> widths;
    std::fprintf(out, "%-*s", static_cast<int>(nameWidth), "program");
    for (const Case& item : file->cases) {
        // At least 5, the length of "ERROR", the longest outcome: a case named "a" gets 5 columns,
        // one named "rounding" gets 8. Widths count bytes, so a name with multi-byte characters is
        // padded less than it looks.
        widths.push_back(std::max<std::size_t>(item.name.size(), 5));
        std::fprintf(out, "  %-*s", static_cast<int>(widths.back()), item.name.c_str());
    }
    std::fprintf(out, "  result\n");
    int allPassed = 0;
    for (const ProgramResult& result : results) {
        std::fprintf(out, "%-*s", static_cast<int>(nameWidth), result.program.c_str());
        // Goes by the file's cases to match the header, so each program needs a result for every
        // one of them.
        for (std::size_t k = 0; k < file->cases.size(); ++k)
            std::fprintf(out, "  %-*s", static_cast<int>(widths[k]), outcomeName(result.results[k].outcome));
        Tally tally = tallyResults(file, &result);
        // Adds 1 when the comparison holds. With a file of no cases, 0 equals 0 and each program
        // counts as having passed.
        allPassed += tally.passed == tally.cases;
        std::fprintf(out, "  %s%s\n", summaryLine(&tally).c_str(), result.built ? "" : " (did not compile)");
    }
    std::fprintf(out, "%d of %zu programs passed every case\n", allPassed, results.size());
}

void writeCsv(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results) {
    // Six fixed columns, then one for each case. The rows below write one field for each result,
    // so they line up with this header only if a program has as many results as there are cases.
    std::fprintf(out, "program,compiled,passed,cases,points,max_points");
    for (const Case& item : file->cases)
        std::fprintf(out, ",%s", csvField(item.name).c_str());
    // Rows end in CR LF, the usual line end of CSV, whatever the platform; a stream opened in text
    // mode on Windows would add another CR.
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
    writeJsonFor(out, file, results, false);
}

// The flag only affects hidden cases. The program's build messages, warnings and totals are the
// same in both JSON reports.
void writeStudentJson(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results) {
    writeJsonFor(out, file, results, true);
}

void writeJunit(std::FILE* out, const CasesFile* file, const std::vector<ProgramResult>& results) {
    // The totals are attributes of the root element, which is written before any suite, so they
    // need a pass of their own over all results.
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
        // Counted before the suite's tag is printed for the same reason; the suite's time is the
        // sum of its cases' seconds.
        int suiteFailures = 0;
        int suiteErrors = 0;
        double seconds = 0;
        for (const CaseResult& got : result.results) {
            suiteFailures += got.outcome == OUTCOME_FAIL;
            suiteErrors += got.outcome == OUTCOME_ERROR;
            seconds += got.seconds;
        }
        Tally tally = tallyResults(file, &result);
        std::fprintf(out, "  <testsuite name=\"%s\" tests=\"%zu\" failures=\"%d\" errors=\"%d\" time=\"%.6f\">\n",
                     xmlText(result.program).c_str(), result.results.size(), suiteFailures, suiteErrors, seconds);
        std::fprintf(out,
                     "    <properties>\n      <property name=\"points\" value=\"%d\"/>\n"
                     "      <property name=\"max_points\" value=\"%d\"/>\n    </properties>\n",
                     tally.points, tally.maxPoints);
        // As in the JSON report, the case is looked up by the result's index, so there may not be
        // more results than cases.
        for (std::size_t k = 0; k < result.results.size(); ++k) {
            const CaseResult& got = result.results[k];
            int points = file->cases[k].settings.points;
            std::fprintf(out, "    <testcase name=\"%s\" classname=\"%s\" time=\"%.6f\">\n",
                         xmlText(file->cases[k].name).c_str(), xmlText(result.program).c_str(), got.seconds);
            std::fprintf(out,
                         "      <properties>\n        <property name=\"points\" value=\"%d\"/>\n"
                         "        <property name=\"max_points\" value=\"%d\"/>\n      </properties>\n",
                         got.outcome == OUTCOME_PASS ? points : 0, points);
            // A passed case gets neither element, which is how JUnit readers recognise it. FAIL
            // becomes <failure>, a wrong answer, and any other outcome <error>, a run that gave no
            // verdict.
            if (got.outcome != OUTCOME_PASS) {
                const char* element = got.outcome == OUTCOME_FAIL ? "failure" : "error";
                // For a program that was not built, the element's body holds the full build
                // message, while the attribute keeps the first line of the case's own reason.
                std::string detail = got.outcome == OUTCOME_ERROR && !result.built ? result.buildMessage : got.reason;
                std::fprintf(out, "      <%s message=\"%s\">%s</%s>\n", element,
                             xmlText(firstLine(got.reason)).c_str(), xmlText(detail).c_str(), element);
            }
            if (!got.output.empty())
                std::fprintf(out, "      <system-out>%s</system-out>\n", xmlText(got.output).c_str());
            // Notes are gathered into one text, so a case has at most one system-err element, and
            // none when there are no notes.
            std::string notes;
            for (const std::string& note : got.notes)
                notes += "note: " + note + "\n";
            if (!notes.empty())
                std::fprintf(out, "      <system-err>%s</system-err>\n", xmlText(notes).c_str());
            std::fprintf(out, "    </testcase>\n");
        }
        // What concerns the whole program goes at the end of the suite. Warnings are written
        // whether or not it was built; the build message only when it was not.
        std::string messages = result.built ? "" : result.buildMessage + "\n";
        messages += result.warnings.empty() ? "" : result.warnings + "\n";
        if (!messages.empty())
            std::fprintf(out, "    <system-err>%s</system-err>\n", xmlText(messages).c_str());
        std::fprintf(out, "  </testsuite>\n");
    }
    std::fprintf(out, "</testsuites>\n");
}

void writeFeedback(std::FILE* out, const CasesFile* file, const ProgramResult* result, bool markdown) {
    Tally tally = tallyResults(file, result);
    // Markdown shows the program's texts in fenced blocks; plain text indents them.
    auto block = [&](const char* title, const std::string& dosText) {
        // CR LF is reduced before either layout is chosen, so no stray CR ends up in the feedback.
        std::string text = withoutDosLineEnds(dosText);
        // The closing fence must start a line of its own, so a text without a final line end gets
        // one. An empty text needs none, as the opening fence has already ended its line.
        if (markdown)
            std::fprintf(out, "%s:\n\n```\n%s%s```\n\n", title, text.c_str(),
                         text.empty() || text.back() == '\n' ? "" : "\n");
        else
            std::fprintf(out, "  %s:\n%s", title, text.empty() ? "    (nothing)\n" : indentedLines(text, "    ").c_str());
    };
    // Both formats take the same two strings in the same order; a change to one must keep the
    // arguments fitting the other. The case headings and notes below work the same way.
    std::fprintf(out, markdown ? "# %s\n\n%s\n\n" : "%s\n%s\n\n", result->program.c_str(), summaryLine(&tally).c_str());
    if (!result->built)
        block("It was not built", result->buildMessage);
    if (!result->warnings.empty())
        block("Warnings", result->warnings);
    for (std::size_t k = 0; k < file->cases.size(); ++k) {
        const Case& item = file->cases[k];
        const CaseResult& got = result->results[k];
        int points = got.outcome == OUTCOME_PASS ? item.settings.points : 0;
        std::fprintf(out, markdown ? "## %s %s (%d of %d points)%s\n\n" : "%s %s (%d of %d points)%s\n",
                     outcomeName(got.outcome), item.name.c_str(), points, item.settings.points,
                     item.settings.hidden ? ", a hidden case" : "");
        // For a hidden case the heading, with its outcome and points, is all the student gets: the
        // reason, notes, input and outputs below are skipped, even when it failed.
        if (item.settings.hidden)
            continue;
        // When the program was not built, the build message has already been shown at the top, so
        // the reason is not repeated under each case.
        if (got.outcome != OUTCOME_PASS && !(got.outcome == OUTCOME_ERROR && !result->built))
            block(got.outcome == OUTCOME_FAIL ? "What differs" : "Why", got.reason);
        for (const std::string& note : got.notes)
            std::fprintf(out, markdown ? "Note: %s\n\n" : "  note: %s\n", note.c_str());
        // A passed case may still have notes, so this comes after them; its input and outputs are
        // not shown.
        if (got.outcome == OUTCOME_PASS)
            continue;
        block("Input", item.input);
        block("Expected output", item.expected);
        // After an ERROR the output may have been cut short, and the title says so. An empty one
        // still gets its block, so the student sees that nothing was written.
        block(got.outcome == OUTCOME_ERROR ? "Output so far" : "Output", got.output);
        if (!markdown)
            std::fprintf(out, "\n");
    }
}
