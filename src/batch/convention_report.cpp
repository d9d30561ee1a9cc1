#include "batch/convention_report.h"

#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "batch/batch_report.h"
#include "pipeline/decode.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <new>

namespace vuredare::batch {

namespace {

Result<ConventionCheck> checkFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<ConventionCheck>::failure(QStringLiteral("cannot open the file: ") + file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Result<ConventionCheck>::failure(QStringLiteral("cannot read the file: ") + file.errorString());
    const Result<QImage> decoded = decodeImage(bytes);
    if (!decoded.ok())
        return Result<ConventionCheck>::failure(decoded.error());
    return checkGreenConvention(decoded.value());
}

void check(CheckedMap& map)
{
    try {
        map.outcome = checkFile(map.input);
    } catch (const std::bad_alloc&) {
        map.outcome = Result<ConventionCheck>::failure(QStringLiteral("not enough memory for this image"));
    }
}

std::vector<CheckedMap> gather(const QStringList& inputs, bool recursive)
{
    std::vector<CheckedMap> maps;
    for (const QString& input : inputs) {
        if (!QFileInfo(input).isDir()) {
            maps.push_back({input, std::nullopt});
            continue;
        }
        const QStringList files = imageFilesIn(input, recursive);
        if (files.isEmpty())
            maps.push_back({input, Result<ConventionCheck>::failure(QStringLiteral("no image files in this folder"))});
        for (const QString& file : files)
            maps.push_back({file, std::nullopt});
    }
    return maps;
}

QJsonObject fileObject(const CheckedMap& map)
{
    QJsonObject file{{QStringLiteral("input"), map.input}, {QStringLiteral("ok"), !map.failed()}};
    if (map.failed()) {
        file.insert(QStringLiteral("error"), map.outcome ? map.outcome->error() : QString());
        return file;
    }
    const ConventionCheck& check = map.outcome->value();
    file.insert(QStringLiteral("verdict"), verdictWord(check.verdict));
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
    for (const CheckedMap& map : maps)
        if (!map.failed())
            lines += QStringLiteral("%1: %2\n").arg(map.input, conventionText(map.outcome->value()));
    return lines;
}

QString conventionFailures(const std::vector<CheckedMap>& maps)
{
    QString lines;
    for (const CheckedMap& map : maps)
        if (map.failed())
            lines += QStringLiteral("%1: %2: %3\n")
                         .arg(QLatin1String(kToolName), map.input, map.outcome ? map.outcome->error() : QString());
    return lines;
}

QByteArray conventionJson(const std::vector<CheckedMap>& maps)
{
    QJsonArray files;
    for (const CheckedMap& map : maps)
        files.append(fileObject(map));
    const qsizetype failed = failureCount(maps);
    const QJsonObject root{
        {QStringLiteral("files"), files},
        {QStringLiteral("checked"), qint64(maps.size()) - failed},
        {QStringLiteral("failed"), qint64(failed)},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

int conventionExitCode(const std::vector<CheckedMap>& maps)
{
    return failureCount(maps) > 0 ? kSomeFailed : kAllConverted;
}

} // namespace vuredare::batch
