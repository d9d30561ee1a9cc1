#include "batch/batch_report.h"

#include "batch/batch_options.h"
#include "pipeline/export_names.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace vuredare::batch {

namespace {

qsizetype failureCount(const std::vector<FileReport>& reports)
{
    return std::count_if(reports.begin(), reports.end(), [](const FileReport& report) { return report.error.has_value(); });
}

QJsonObject mapObject(const WrittenMap& map)
{
    return {
        {QStringLiteral("map"), mapWord(map.normal)},
        {QStringLiteral("path"), map.path},
        {QStringLiteral("bytes"), map.bytes},
        {QStringLiteral("width"), map.pixels.width()},
        {QStringLiteral("height"), map.pixels.height()},
    };
}

QJsonObject fileObject(const FileReport& report)
{
    QJsonArray written;
    for (const WrittenMap& map : report.written)
        written.append(mapObject(map));
    QJsonObject file{
        {QStringLiteral("input"), report.input},
        {QStringLiteral("ok"), !report.error},
        {QStringLiteral("outputs"), written},
        {QStringLiteral("timeMs"), report.milliseconds},
    };
    if (report.sourceSize.isValid())
        file.insert(QStringLiteral("source"), QJsonObject{{QStringLiteral("width"), report.sourceSize.width()},
                                                          {QStringLiteral("height"), report.sourceSize.height()}});
    if (report.error)
        file.insert(QStringLiteral("error"), *report.error);
    if (!report.notes.isEmpty())
        file.insert(QStringLiteral("notes"), QJsonArray::fromStringList(report.notes));
    return file;
}

qsizetype mapCount(const std::vector<FileReport>& reports)
{
    qsizetype count = 0;
    for (const FileReport& report : reports)
        count += qsizetype(report.written.size());
    return count;
}

} // namespace

int exitCodeFor(const std::vector<FileReport>& reports)
{
    return failureCount(reports) > 0 ? kSomeFailed : kAllConverted;
}

QByteArray jsonReport(const std::vector<FileReport>& reports, qint64 totalMilliseconds)
{
    QJsonArray files;
    for (const FileReport& report : reports)
        files.append(fileObject(report));
    const qsizetype failed = failureCount(reports);
    const QJsonObject root{
        {QStringLiteral("files"), files},
        {QStringLiteral("converted"), qint64(reports.size()) - failed},
        {QStringLiteral("failed"), qint64(failed)},
        {QStringLiteral("mapsWritten"), qint64(mapCount(reports))},
        {QStringLiteral("timeMs"), totalMilliseconds},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString humanSummary(const std::vector<FileReport>& reports, qint64 totalMilliseconds)
{
    QString summary;
    const auto line = [](const QString& input, const QString& text) {
        return QStringLiteral("%1: %2: %3\n").arg(QLatin1String(kToolName), input, text);
    };
    for (const FileReport& report : reports) {
        for (const QString& note : report.notes)
            summary += line(report.input, note);
        if (report.error)
            summary += line(report.input, *report.error);
    }
    const qsizetype failed = failureCount(reports);
    summary += QStringLiteral("Converted %1 of %2 inputs (%3 maps written) in %4 s")
                   .arg(qsizetype(reports.size()) - failed)
                   .arg(reports.size())
                   .arg(mapCount(reports))
                   .arg(double(totalMilliseconds) / 1000.0, 0, 'f', 1);
    summary += failed > 0 ? QStringLiteral("; %1 failed.\n").arg(failed) : QStringLiteral(".\n");
    return summary;
}

} // namespace vuredare::batch
