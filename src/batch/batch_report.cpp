/*
 * Turns the outcome of a run into an exit code, a JSON report or a short text for a person.
 * statusOf() reduces each FileReport to one status, and the exit code, the JSON entries and the
 * totals all go through it, so they cannot disagree. The JSON is built from small objects for
 * maps, sources, files and settings, which jsonReport() joins under a head it shares with
 * jsonUsageError(). The functions keep no state and write nothing themselves; they return their
 * result to the caller.
 */
#include "batch/batch_report.h"

#include "pipeline/export_names.h"
#include "vuredare_build_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace vuredare::batch {

namespace {

// Raised when a key changes meaning or goes away; new keys do not raise it.
constexpr int kReportVersion = 1;

// An input has exactly one of these, so the four totals add up to the number of inputs.
enum class FileStatus { converted, upToDate, failed, interrupted };

// The order of the tests is the rule: an error outranks an interruption, and both outrank up to
// date. Converted is what remains, so whoever fills a report must set the error or the interrupted
// flag for an input that was not done.
FileStatus statusOf(const FileReport& report)
{
    if (report.error)
        return FileStatus::failed;
    if (report.interrupted)
        return FileStatus::interrupted;
    return report.upToDate ? FileStatus::upToDate : FileStatus::converted;
}

QString statusWord(FileStatus status)
{
    switch (status) {
    case FileStatus::converted:
        return QStringLiteral("converted");
    case FileStatus::upToDate:
        return QStringLiteral("up to date");
    case FileStatus::failed:
        return QStringLiteral("failed");
    case FileStatus::interrupted:
        return QStringLiteral("interrupted");
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new status lacks its word.
    return {};
}

qsizetype countOf(const std::vector<FileReport>& reports, FileStatus status)
{
    return std::count_if(reports.begin(), reports.end(),
                         [status](const FileReport& report) { return statusOf(report) == status; });
}

// Counts the maps listed as written whatever the status, so an input that failed after its first
// map still adds one.
qsizetype mapCount(const std::vector<FileReport>& reports)
{
    qsizetype count = 0;
    for (const FileReport& report : reports)
        count += qsizetype(report.written.size());
    return count;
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

QJsonObject sourceObject(const SourceFacts& source)
{
    QJsonObject object{{QStringLiteral("bytes"), source.bytes}};
    // A default QSize is -1 by -1 and not valid. Unknown dimensions are left out instead of being
    // reported as -1.
    if (source.pixels.isValid()) {
        object.insert(QStringLiteral("width"), source.pixels.width());
        object.insert(QStringLiteral("height"), source.pixels.height());
    }
    return object;
}

QJsonObject fileObject(const FileReport& report)
{
    QJsonArray written;
    for (const WrittenMap& map : report.written)
        written.append(mapObject(map));
    // An input that is up to date counts as ok too, though it may list no outputs from this run.
    const FileStatus status = statusOf(report);
    QJsonObject file{
        {QStringLiteral("input"), report.input},
        {QStringLiteral("status"), statusWord(status)},
        {QStringLiteral("ok"), status == FileStatus::converted || status == FileStatus::upToDate},
        {QStringLiteral("outputs"), written},
        {QStringLiteral("timeMs"), report.milliseconds},
    };
    // Keys that do not apply are absent, not null, so a reader has to test for them.
    if (report.source)
        file.insert(QStringLiteral("source"), sourceObject(*report.source));
    if (report.error)
        file.insert(QStringLiteral("error"), *report.error);
    if (!report.notes.isEmpty())
        file.insert(QStringLiteral("notes"), QJsonArray::fromStringList(report.notes));
    return file;
}

// Every setting arrives as a double, and its control decides the JSON type: a slider gives a
// number, a choice its word, a switch true or false.
QJsonValue settingJson(const SettingRow& row, Settings& settings)
{
    const SettingInfo& info = *row.info;
    const double value = settingValue(row, settings);
    switch (info.control) {
    case SettingControl::slider:
        return value;
    case SettingControl::dropDown:
    case SettingControl::chips:
        for (const SettingChoice& choice : info.choices)
            if (choice.value == value)
                return QString::fromLatin1(choice.word);
        // A value that matches none of the choices is reported as the bare number, so it is not
        // lost.
        return value;
    case SettingControl::switchRow:
        break;
    }
    return value != 0;
}

// What the maps were made with, by the names of the command line's options.
QJsonObject settingsObject(const BatchOptions& options)
{
    // A copy, because settingJson() takes the settings by non-const reference and the options are
    // const here.
    Settings settings = options.settings;
    QJsonArray maps;
    for (const bool normal : {true, false})
        if (normal ? options.writeNormal : options.writeHeight)
            maps.append(mapWord(normal));
    // The depth is a word or a number: "auto" when none was chosen, else 16 or 8.
    QJsonObject object{
        {QStringLiteral("maps"), maps},
        {QStringLiteral("depth"), !options.depth                         ? QJsonValue(QStringLiteral("auto"))
                                  : *options.depth == PixelDepth::Bits16 ? QJsonValue(16)
                                                                         : QJsonValue(8)},
        {QStringLiteral("maxSize"), options.maxSize},
    };
    // A row without an option has no name to serve as its key and is skipped.
    for (const SettingRow& row : kSettingTable)
        if (row.info->option)
            object.insert(QString::fromLatin1(row.info->option), settingJson(row, settings));
    return object;
}

// Shared by both kinds of report, so a reader can check the version, status and exit code before
// knowing which kind it has.
QJsonObject reportHead(const QString& status, int exitCode)
{
    return {
        {QStringLiteral("version"), kReportVersion},
        {QStringLiteral("tool"), QLatin1String(kToolName)},
        {QStringLiteral("toolVersion"), QLatin1String(kVersion)},
        {QStringLiteral("status"), status},
        {QStringLiteral("exitCode"), exitCode},
    };
}

// QJsonObject keeps its keys sorted, so the order of the insert() calls does not show in the text.
QByteArray document(const QJsonObject& root)
{
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace

int exitCodeFor(const RunOutcome& outcome)
{
    // Tested first, so an interrupted run gives 130 even when some inputs failed. Inputs that are
    // up to date do not count as failures, and a run without files gives 0.
    if (outcome.interrupted)
        return kInterrupted;
    return countOf(outcome.files, FileStatus::failed) > 0 ? kSomeFailed : kAllConverted;
}

QByteArray jsonReport(const RunOutcome& outcome, const BatchOptions& options)
{
    QJsonArray files;
    for (const FileReport& report : outcome.files)
        files.append(fileObject(report));
    // "finished" says only that the run was not interrupted; failures show in the exit code and
    // the totals.
    QJsonObject root = reportHead(outcome.interrupted ? QStringLiteral("interrupted") : QStringLiteral("finished"),
                                  exitCodeFor(outcome));
    root.insert(QStringLiteral("settings"), settingsObject(options));
    root.insert(QStringLiteral("memory"), QJsonObject{{QStringLiteral("budgetBytes"), options.memoryBudget},
                                                      {QStringLiteral("mostHeldBytes"), outcome.mostMemoryHeld}});
    if (!outcome.notes.isEmpty())
        root.insert(QStringLiteral("notes"), QJsonArray::fromStringList(outcome.notes));
    root.insert(QStringLiteral("files"), files);
    // With one input converted to both maps, one up to date and one failed, these three counts are
    // 1 each, interrupted is 0 and mapsWritten is 2.
    root.insert(QStringLiteral("converted"), qint64(countOf(outcome.files, FileStatus::converted)));
    root.insert(QStringLiteral("upToDate"), qint64(countOf(outcome.files, FileStatus::upToDate)));
    root.insert(QStringLiteral("failed"), qint64(countOf(outcome.files, FileStatus::failed)));
    root.insert(QStringLiteral("interrupted"), qint64(countOf(outcome.files, FileStatus::interrupted)));
    root.insert(QStringLiteral("mapsWritten"), qint64(mapCount(outcome.files)));
    root.insert(QStringLiteral("timeMs"), outcome.milliseconds);
    return document(root);
}

QByteArray jsonUsageError(const QString& why)
{
    // Has no settings, files or totals, so a reader must look at the status before expecting them.
    QJsonObject root = reportHead(QStringLiteral("usage error"), kBadUsage);
    root.insert(QStringLiteral("error"), why);
    return document(root);
}

QString humanSummary(const RunOutcome& outcome)
{
    const std::vector<FileReport>& reports = outcome.files;
    QString summary;
    // The texts go into one arg() call, which replaces all places at once. With chained calls, a
    // "%2" inside a file name would be taken for a place to fill.
    const auto line = [](const QString& input, const QString& text) {
        return QStringLiteral("%1: %2: %3\n").arg(QLatin1String(kToolName), input, text);
    };
    for (const QString& note : outcome.notes)
        summary += QStringLiteral("%1: %2\n").arg(QLatin1String(kToolName), note);
    for (const FileReport& report : reports) {
        for (const QString& note : report.notes)
            summary += line(report.input, note);
        if (report.error)
            summary += line(report.input, *report.error);
    }
    const qsizetype converted = countOf(reports, FileStatus::converted);
    const qsizetype upToDate = countOf(reports, FileStatus::upToDate);
    const qsizetype failed = countOf(reports, FileStatus::failed);
    const qsizetype interrupted = countOf(reports, FileStatus::interrupted);
    if (outcome.interrupted)
        summary += QStringLiteral("Interrupted: ");
    // Chained calls are fine here because only numbers are filled in. Two of three inputs
    // converted to both maps in 4200 ms read "Converted 2 of 3 inputs (4 maps written) in 4.2 s".
    summary += QStringLiteral("Converted %1 of %2 inputs (%3 maps written) in %4 s")
                   .arg(converted)
                   .arg(reports.size())
                   .arg(mapCount(reports))
                   .arg(double(outcome.milliseconds) / 1000.0, 0, 'f', 1);
    // The remaining counts appear only when they are not zero, so a run without trouble ends after
    // the seconds.
    if (upToDate > 0)
        summary += QStringLiteral("; %1 up to date").arg(upToDate);
    if (failed > 0)
        summary += QStringLiteral("; %1 failed").arg(failed);
    if (interrupted > 0)
        summary += QStringLiteral("; %1 not done").arg(interrupted);
    return summary + QStringLiteral(".\n");
}

} // namespace vuredare::batch
