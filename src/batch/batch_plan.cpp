#include "batch/batch_plan.h"

#include "pipeline/export_names.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QSet>

namespace vuredare::batch {

namespace {

// An input with the folder its maps go to.
struct Entry {
    PlannedInput planned;
    QString outputFolder;
    bool foundInFolder = false;
};

QString absolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

const QSet<QString>& imageSuffixes()
{
    static const QSet<QString> suffixes = [] {
        QSet<QString> known;
        for (const QByteArray& format : QImageReader::supportedImageFormats())
            known.insert(QString::fromLatin1(format).toLower());
        return known;
    }();
    return suffixes;
}

Entry refused(const QString& path, const QString& why)
{
    Entry entry;
    entry.planned.path = path;
    entry.planned.error = why;
    return entry;
}

QString outputFolderFor(const QString& file, const BatchOptions& options, const QString& searchedFolder)
{
    const QString folder = QFileInfo(file).path();
    if (!options.outDir)
        return folder;
    if (searchedFolder.isEmpty())
        return *options.outDir;
    // Subfolders of a searched folder are kept below the output folder.
    return QDir::cleanPath(QDir(*options.outDir).filePath(QDir(searchedFolder).relativeFilePath(folder)));
}

std::vector<Entry> gather(const BatchOptions& options)
{
    std::vector<Entry> entries;
    QSet<QString> seen;
    auto addFile = [&](const QString& file, const QString& searchedFolder) {
        const QString canonical = QFileInfo(file).canonicalFilePath();
        const QString identity = canonical.isEmpty() ? absolute(file) : canonical;
        if (seen.contains(identity))
            return;
        seen.insert(identity);
        Entry entry;
        entry.planned.path = file;
        entry.outputFolder = outputFolderFor(file, options, searchedFolder);
        entry.foundInFolder = !searchedFolder.isEmpty();
        entries.push_back(entry);
    };
    for (const QString& input : options.inputs) {
        const QFileInfo info(input);
        if (info.isDir()) {
            const QString folder = QDir::cleanPath(input);
            const QStringList files = imageFilesIn(folder, options.recursive);
            if (files.isEmpty())
                entries.push_back(refused(input, QStringLiteral("no image files in this folder")));
            for (const QString& file : files)
                addFile(file, folder);
        } else if (info.exists()) {
            addFile(input, QString());
        } else {
            entries.push_back(refused(input, QStringLiteral("no such file or folder")));
        }
    }
    return entries;
}

QString mapPath(const Entry& entry, bool normal)
{
    // The app names its exports after the picked file's name, extension included.
    const QString name = QFileInfo(entry.planned.path).fileName();
    return QDir::cleanPath(QDir(entry.outputFolder).filePath(exportFileName(name, normal)));
}

void addOutputs(Entry& entry, const BatchOptions& options)
{
    for (const bool normal : {true, false}) {
        if (normal ? options.writeNormal : options.writeHeight)
            entry.planned.outputs.push_back({normal, mapPath(entry, normal)});
    }
}

// Drops the files found in folders that are named as a map of another input,
// of either kind, whichever maps this run writes.
void dropMapsOfOtherInputs(std::vector<Entry>& entries)
{
    QSet<QString> maps;
    for (const Entry& entry : entries)
        if (!entry.planned.error)
            for (const bool normal : {true, false})
                maps.insert(absolute(mapPath(entry, normal)));
    std::erase_if(entries, [&](const Entry& entry) {
        return entry.foundInFolder && maps.contains(absolute(entry.planned.path));
    });
}

// Refuses inputs whose maps would land on an input, on another input's map or,
// unless forced, on an existing file. Earlier inputs win.
void refuseClashes(std::vector<Entry>& entries, bool force)
{
    QSet<QString> inputs;
    for (const Entry& entry : entries)
        if (!entry.planned.error)
            inputs.insert(absolute(entry.planned.path));
    QHash<QString, QString> claimed;  // map path -> the input it is made from
    for (Entry& entry : entries) {
        PlannedInput& planned = entry.planned;
        for (const PlannedOutput& output : planned.outputs) {
            const QString target = absolute(output.path);
            if (inputs.contains(target))
                planned.error = QStringLiteral("its %1 map %2 would replace an input of this batch")
                                    .arg(mapWord(output.normal), output.path);
            else if (claimed.contains(target))
                planned.error = QStringLiteral("its %1 map %2 is also the map of %3")
                                    .arg(mapWord(output.normal), output.path, claimed.value(target));
            else if (!force && QFileInfo::exists(target))
                planned.error = QStringLiteral("%1 already exists; use --force to replace it").arg(output.path);
            if (planned.error)
                break;
        }
        if (planned.error) {
            planned.outputs.clear();
            continue;
        }
        for (const PlannedOutput& output : planned.outputs)
            claimed.insert(absolute(output.path), planned.path);
    }
}

} // namespace

QStringList imageFilesIn(const QString& folder, bool recursive)
{
    QDirIterator it(folder, QDir::Files, recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    QStringList files;
    while (it.hasNext()) {
        const QString file = it.next();
        if (imageSuffixes().contains(QFileInfo(file).suffix().toLower()))
            files << file;
    }
    files.sort();
    return files;
}

std::vector<PlannedInput> planBatch(const BatchOptions& options)
{
    std::vector<Entry> entries = gather(options);
    dropMapsOfOtherInputs(entries);
    for (Entry& entry : entries)
        if (!entry.planned.error)
            addOutputs(entry, options);
    refuseClashes(entries, options.force);
    std::vector<PlannedInput> planned;
    for (Entry& entry : entries)
        planned.push_back(std::move(entry.planned));
    return planned;
}

} // namespace vuredare::batch
