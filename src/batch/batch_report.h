#pragma once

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

// What became of one input.
struct FileReport {
    QString input;
    QSize sourceSize; // once decoded
    std::vector<WrittenMap> written;
    std::optional<QString> error;
    QStringList notes; // what the user should know though nothing failed
    qint64 milliseconds = 0;
};

enum ExitCode { kAllConverted = 0, kSomeFailed = 1, kBadUsage = 2 };

int exitCodeFor(const std::vector<FileReport>& reports);

// One JSON object: per input the source's size once decoded, the maps
// written (path, bytes, pixels) or the error, and the time taken; then the
// totals.
QByteArray jsonReport(const std::vector<FileReport>& reports, qint64 totalMilliseconds);

// A few lines for a person: each failure, then the totals.
QString humanSummary(const std::vector<FileReport>& reports, qint64 totalMilliseconds);

} // namespace vuredare::batch
