// The cases reader on any text, then each case's output compared and every
// report written of results that carry the input's bytes; the JSON report
// must come out as UTF-8 whatever the bytes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cases/casesfile.h"
#include "cases/compare.h"
#include "cases/report.h"
#include "harness.h"

namespace {

// Advances by the length utf8Length reports at each position, where 0 means no valid sequence
// starts there; empty text passes.
bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8Length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Runs a report writer against an in-memory stream and returns what it wrote.
std::string written(void (*write)(std::FILE*, const CasesFile*, const std::vector<ProgramResult>&),
                    const CasesFile* file, const std::vector<ProgramResult>& rows) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    write(out, file, rows);
    // Closing flushes the stream and settles buffer and size, so the copy must come after it; the
    // buffer is then ours to free.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CasesFile file;
    CasesError error;
    if (!parseCases(text, "fuzz/g.cases", &file, &error))
        return 0;
    std::vector<ProgramResult> rows(2);
    rows[0].program = std::string(text.substr(0, 40));
    rows[1].program = "b.tern";
    rows[1].built = false;
    // The second half of the input, so 11 bytes give the six from offset 5; a size of 0 or 1 is
    // fine too.
    rows[1].buildMessage = std::string(text.substr(text.size() / 2));
    for (ProgramResult& row : rows) {
        for (const Case& item : file.cases) {
            CaseResult result;
            // The case's own input plays the program's output, which carries arbitrary bytes into
            // the reports.
            std::string_view got = item.input;
            result.outcome = compareOutput(&item, got, &result.reason) ? OUTCOME_PASS : OUTCOME_FAIL;
            // Only the reason is shared with this second comparison; the outcome stays that of the
            // first.
            compareOutput(&item, item.expectedDos, &result.reason);
            result.output = std::string(got);
            result.stop = STOP_ENDED;
            row.results.push_back(result);
        }
    }
    // Static, so repeated calls in one process share a single open stream.
    static std::FILE* lines = std::fopen("/dev/null", "w");
    printCaseLines(lines, &file, &rows[0]);
    printTable(lines, &file, rows);
    std::string json = written(writeJson, &file, rows);
    std::string junit = written(writeJunit, &file, rows);
    written(writeCsv, &file, rows);
    if (!isUtf8(json) || !isUtf8(junit))
        std::abort();
    return 0;
}
