/*
 * Turns a grid of results, students by exercises, into a padded table for reading or a CSV file.
 * Both writers take each student's sum from gradebookTotal, so their totals agree. cells is
 * indexed by student first and exercise second, and needs an entry for every pair; maxPoints runs
 * parallel to exercises.
 */
#include "cases/gradebook.h"

#include <algorithm>

namespace {

// A missing cell returns before built or the tally is looked at, so those matter only for work
// that is present.
std::string cellText(const GradebookCell* cell, int maxPoints) {
    if (!cell->present)
        return "missing";
    std::string text = std::to_string(cell->tally.points) + "/" + std::to_string(maxPoints);
    return cell->built ? text : text + " (did not compile)";
}

std::string csvField(const std::string& text) {
    // Quotes a field only when it holds a comma, quote or line break, and doubles the quotes
    // inside: a,"b" becomes "a,""b""".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string field = "\"";
    for (char ch : text)
        field += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return field + "\"";
}

}  // namespace

Tally gradebookTotal(const Gradebook* book, std::size_t student) {
    Tally total;
    for (std::size_t e = 0; e < book->exercises.size(); ++e) {
        const GradebookCell& cell = book->cells[student][e];
        // Added for missing work too, so it lowers the result: 8 of 10 on one exercise and nothing
        // for another worth 5 gives 8 of 15.
        total.maxPoints += book->maxPoints[e];
        if (cell.present) {
            total.points += cell.tally.points;
            total.passed += cell.tally.passed;
            total.cases += cell.tally.cases;
        }
    }
    return total;
}

void printGradebook(std::FILE* out, const Gradebook* book) {
    std::size_t nameWidth = 7;
    for (const std::string& student : book->students)
        nameWidth = std::max(nameWidth, student.size());
    std::vector<std::size_t> widths;
    for (std::size_t e = 0; e < book->exercises.size(); ++e) {
        // Cells are formatted once here to measure them and again below to print them, so both
        // calls must produce the same text or the columns shift.
        std::size_t width = std::max<std::size_t>(book->exercises[e].size(), 7);
        for (std::size_t s = 0; s < book->students.size(); ++s)
            width = std::max(width, cellText(&book->cells[s][e], book->maxPoints[e]).size());
        widths.push_back(width);
    }
    std::fprintf(out, "%-*s", static_cast<int>(nameWidth), "student");
    for (std::size_t e = 0; e < book->exercises.size(); ++e)
        std::fprintf(out, "  %-*s", static_cast<int>(widths[e]), book->exercises[e].c_str());
    std::fprintf(out, "  total\n");
    for (std::size_t s = 0; s < book->students.size(); ++s) {
        std::fprintf(out, "%-*s", static_cast<int>(nameWidth), book->students[s].c_str());
        for (std::size_t e = 0; e < book->exercises.size(); ++e)
            std::fprintf(out, "  %-*s", static_cast<int>(widths[e]),
                         cellText(&book->cells[s][e], book->maxPoints[e]).c_str());
        Tally total = gradebookTotal(book, s);
        std::fprintf(out, "  %d of %d points\n", total.points, total.maxPoints);
    }
    std::fprintf(out, "%zu students, %zu exercises\n", book->students.size(), book->exercises.size());
}

void writeGradebookCsv(std::FILE* out, const Gradebook* book) {
    std::fprintf(out, "student");
    for (const std::string& exercise : book->exercises)
        std::fprintf(out, ",%s", csvField(exercise).c_str());
    std::fprintf(out, ",points,max_points,missing\r\n");
    for (std::size_t s = 0; s < book->students.size(); ++s) {
        std::fprintf(out, "%s", csvField(book->students[s]).c_str());
        std::string missing;
        for (std::size_t e = 0; e < book->exercises.size(); ++e) {
            const GradebookCell& cell = book->cells[s][e];
            // Missing work is written as 0, just like work that earned nothing; the last column
            // names the missing exercises to tell them apart.
            std::fprintf(out, ",%d", cell.present ? cell.tally.points : 0);
            if (!cell.present)
                missing += (missing.empty() ? "" : " ") + book->exercises[e];
        }
        Tally total = gradebookTotal(book, s);
        std::fprintf(out, ",%d,%d,%s\r\n", total.points, total.maxPoints, csvField(missing).c_str());
    }
}
