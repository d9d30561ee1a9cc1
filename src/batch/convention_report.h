#pragma once

#include "batch/batch_plan.h"
#include "pipeline/convention_check.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vuredare::batch {

// The green-convention check of one input file.
struct CheckedMap {
    PlannedInput input;                             // its path as reports show it, and its source
    std::optional<Result<ConventionCheck>> outcome; // set once checked

    bool failed() const { return !outcome || !outcome->ok(); }
};

// Reads, decodes (capped at 2048 pixels, as the app keeps images) and checks
// every input, several at once: files, the image files of folders (as the
// conversion finds them) and "-" for standard input, named byte for byte
// (batch_sources.h). In the order given. Needs a QCoreApplication.
std::vector<CheckedMap> checkConventions(const QStringList& inputs, bool recursive);

// One line per checked file, "path: Looks like OpenGL (Y+) · 97 %"; failures
// are left to conventionFailures.
QString conventionLines(const std::vector<CheckedMap>& maps);

// One line per file that could not be checked, with the reason.
QString conventionFailures(const std::vector<CheckedMap>& maps);

// One JSON object: per input its verdict, confidence and text, or its error;
// then the totals.
QByteArray conventionJson(const std::vector<CheckedMap>& maps);

// 0 when every input was checked (whatever the verdicts), else 1.
int conventionExitCode(const std::vector<CheckedMap>& maps);

} // namespace vuredare::batch
