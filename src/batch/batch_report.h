#pragma once

#include "batch/batch_options.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vuredare::batch {

struct WrittenMap {
    bool normal; // the normal map, else the height map
    QString path;
    qint64 bytes = 0;
    QSize pixels;
};

// The encoded image an input was read as.
struct SourceFacts {
    qint64 bytes = 0;
    QSize pixels; // as its header declares it
};

// What became of one input.
struct FileReport {
    QString input;
    std::optional<SourceFacts> source; // once it was read
    std::vector<WrittenMap> written;
    std::optional<QString> error;
    QStringList notes; // what the user should know though nothing failed
    // --skip-existing found its maps made from it as this run would make them.
    bool upToDate = false;
    // The run was interrupted before this input was done.
    bool interrupted = false;
    qint64 milliseconds = 0;
};

// An interrupted run ends as the shell reports a process that Ctrl+C ended.
enum ExitCode { kAllConverted = 0, kSomeFailed = 1, kBadUsage = 2, kInterrupted = 130 };

// How the run ended, for its exit status and its report.
struct RunOutcome {
    std::vector<FileReport> files;
    QStringList notes; // about the run as a whole
    bool interrupted = false;
    // The most memory counted at once for the images in flight, as estimated
    // from their headers (memory_budget.h).
    qint64 mostMemoryHeld = 0;
    qint64 milliseconds = 0;
};

int exitCodeFor(const RunOutcome& outcome);

// The JSON report (docs/batch-report.md): the tool and its version, the
// settings the maps were made with, per input its status, source and the maps
// written, then the totals.
QByteArray jsonReport(const RunOutcome& outcome, const BatchOptions& options);

// The JSON report of a command line that was refused: nothing was done.
QByteArray jsonUsageError(const QString& why);

// A few lines for a person: each note and failure, then the totals.
QString humanSummary(const RunOutcome& outcome);

} // namespace vuredare::batch
