/*
 * Checks the green convention of a set of images and turns the results into text, JSON and an exit
 * status. The inputs are first expanded into one entry per image, in the order given; entries
 * without an outcome are then read, decoded and checked in parallel, each result landing in its
 * own entry. An input that cannot be checked stays in the list with its error, so one bad file
 * does not stop the others. The report functions only read the finished list, and split it by
 * whether an entry failed.
 */
#include "batch/convention_report.h"

#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "batch/batch_sources.h"
#include "batch/tool_messages.h"
#include "pipeline/decode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <filesystem>
#include <new>

namespace vuredare::batch {

namespace {

// Hands on the first error met, from reading or from decoding, so the report names the step that
// failed.
Result<ConventionCheck> checkBytes(const Result<QByteArray>& bytes)
{
    if (!bytes.ok())
        return Result<ConventionCheck>::failure(bytes.error());
    const Result<QImage> decoded = decodeImage(bytes.value());
    if (!decoded.ok())
        return Result<ConventionCheck>::failure(decoded.error());
    return checkGreenConvention(decoded.value());
}

void check(CheckedMap& map)
{
    // A verdict does not rest on what the decoder complains of, and a file it
    // cannot read is reported by its error: its messages would only be noise.
    QStringList decoderMessages;
    const FileMessages quiet(decoderMessages);
    try {
        // Caught inside the worker, because an exception that left it would cut short the parallel
        // run for the other maps too. Here it costs only this one its verdict.
        map.outcome = checkBytes(readInput(map.input));
    } catch (const std::bad_alloc&) {
        map.outcome = Result<ConventionCheck>::failure(QStringLiteral("not enough memory for this image"));
    }
}

// Keeps two forms of the name: the source retains the exact bytes for opening the file, the path
// is the readable form for reports and may not lead back to the file.
CheckedMap fileNamed(const QString& source)
{
    CheckedMap map;
    map.input.source = source;
    map.input.path = readableName(source);
    return map;
}

// Sets the outcome in advance, which is what makes checkConventions() pass over this entry while
// the reports still list it.
CheckedMap refused(const QString& source, const QString& why)
{
    CheckedMap map = fileNamed(source);
    map.outcome = Result<ConventionCheck>::failure(why);
    return map;
}

// Each input yields at least one entry: a folder with three images gives three, while an empty or
// unreadable one gives a single failed entry under the folder's own name. Nothing is merged, so a
// file named twice is checked twice.
std::vector<CheckedMap> gather(const QStringList& inputs, bool recursive)
{
    std::vector<CheckedMap> maps;
    for (const QString& input : inputs) {
        if (input == QLatin1String(kStandardInputArgument)) {
            CheckedMap map;
            map.input.path = input;
            map.input.fromStandardInput = true;
            maps.push_back(map);
            continue;
        }
        std::error_code unknown; // then reading the file says why
        if (!std::filesystem::is_directory(localPath(input), unknown)) {
            maps.push_back(fileNamed(input));
            continue;
        }
        const Result<QStringList> files = imageFilesInFolder(input, recursive);
        if (!files.ok())
            maps.push_back(refused(input, files.error()));
        else if (files.value().isEmpty())
            maps.push_back(refused(input, QStringLiteral("no image files in this folder")));
        else
            for (const QString& file : files.value())
                maps.push_back(fileNamed(file));
    }
    return maps;
}

QJsonObject fileObject(const CheckedMap& map)
{
    QJsonObject file{{QStringLiteral("input"), map.input.path}, {QStringLiteral("ok"), !map.failed()}};
    if (map.failed()) {
        file.insert(QStringLiteral("error"), map.outcome ? map.outcome->error() : QString());
        return file;
    }
    const ConventionCheck& check = map.outcome->value();
    file.insert(QStringLiteral("verdict"), verdictWord(check.verdict));
    // Null when the check names no convention, so that a reader does not take a number for
    // confidence in a verdict that was not reached.
    file.insert(QStringLiteral("confidence"), check.named() ? QJsonValue(check.confidence) : QJsonValue());
    file.insert(QStringLiteral("text"), conventionText(check));
    return file;
}

qsizetype failureCount(const std::vector<CheckedMap>& maps)
{
    return std::count_if(maps.begin(), maps.end(), [](const CheckedMap& map) { return map.failed(); });
}

} // namespace

std::vector<CheckedMap> checkConventions(const QStringList& inputs, bool recursive)
{
    std::vector<CheckedMap> maps = gather(inputs, recursive);
    // These pointers lead into the vector, so it must not grow or shrink until the parallel run is
    // over. Each worker writes to a different entry, which is why no lock is needed, and the order
    // of the list does not depend on which finishes first.
    std::vector<CheckedMap*> unchecked;
    for (CheckedMap& map : maps)
        if (!map.outcome)
            unchecked.push_back(&map);
    QtConcurrent::blockingMap(unchecked, [](CheckedMap* map) { check(*map); });
    return maps;
}

QString conventionLines(const std::vector<CheckedMap>& maps)
{
    QString lines;
    // Path and text are filled in together, so a file name containing "%2" is left intact.
    for (const CheckedMap& map : maps)
        if (!map.failed())
            lines += QStringLiteral("%1: %2\n").arg(map.input.path, conventionText(map.outcome->value()));
    return lines;
}

QString conventionFailures(const std::vector<CheckedMap>& maps)
{
    QString lines;
    for (const CheckedMap& map : maps)
        if (map.failed())
            lines += QStringLiteral("%1: %2: %3\n")
                         .arg(QLatin1String(kToolName), map.input.path, map.outcome ? map.outcome->error() : QString());
    return lines;
}

QByteArray conventionJson(const std::vector<CheckedMap>& maps)
{
    QJsonArray files;
    for (const CheckedMap& map : maps)
        files.append(fileObject(map));
    const qsizetype failed = failureCount(maps);
    // The two totals add up to the number of entries: five maps with two failures give 3 checked
    // and 2 failed.
    const QJsonObject root{
        {QStringLiteral("files"), files},
        {QStringLiteral("checked"), qint64(maps.size()) - failed},
        {QStringLiteral("failed"), qint64(failed)},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// An empty list has no failures and so counts as success.
int conventionExitCode(const std::vector<CheckedMap>& maps)
{
    return failureCount(maps) > 0 ? kSomeFailed : kAllConverted;
}

} // namespace vuredare::batch
