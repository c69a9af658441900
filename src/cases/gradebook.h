// A course's gradebook: a student on each row, an exercise in each column,
// the points of each and a total; a missing program scores 0.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cases/report.h"

struct GradebookCell {
    bool present = false;  // false: the student's folder has no program for the exercise
    bool built = true;
    Tally tally;
};

struct Gradebook {
    std::vector<std::string> exercises;  // names, without .cases
    std::vector<int> maxPoints;          // of each exercise
    std::vector<std::string> students;   // folder names
    std::vector<std::vector<GradebookCell>> cells;  // [student][exercise]
};

// The points a student has over all exercises, and could have.
Tally gradebookTotal(const Gradebook* book, std::size_t student);

void printGradebook(std::FILE* out, const Gradebook* book);
void writeGradebookCsv(std::FILE* out, const Gradebook* book);
