/*
 * Turns the inputs of a batch run into a list of images, each with the paths of its maps or the
 * reason it is refused. planBatch() drives the work: a Gatherer expands files, folders and
 * standard input into Entry values, and later passes drop, refuse or mark them. An Entry carries
 * the keys those passes compare by, and only its PlannedInput leaves. The passes rely on their
 * order, since each works on what the earlier ones left. A refused input stays in the list with an
 * error and no outputs. prepareInputs() belongs before planBatch(), which does not read the
 * --files-from list itself.
 */
#include "batch/batch_plan.h"

#include "batch/batch_sources.h"
#include "pipeline/export_names.h"
#include "pipeline/map_export.h"
#include "pipeline/png_text.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vuredare::batch {

namespace fs = std::filesystem;

namespace {

const QString kStandardInputPath = QLatin1String(kStandardInputArgument);
// What the maps of an image from standard input are named after.
const QString kStandardInputName = QStringLiteral("stdin");

// What no file name may hold here (every POSIX file system): the separator
// and NUL. Every other character is the user's, spaces and scripts alike.
const QString kForbiddenInFileNames = QStringLiteral("/") + QChar(u'\0');

// An input with what its maps are named after and the folder they go to.
struct Entry {
    PlannedInput planned;
    // Left empty, like the folder, by refused(), so planned.error has to be checked before a map
    // path is built from them.
    QString nameForMaps;
    QString outputFolder;
    QByteArray sortKey;   // its name's bytes
    std::string identity; // the file it is, whatever links and dots lead there
    // Stays false for a file named outright, which is then kept even if it is named like another
    // input's map.
    bool foundInFolder = false;
};

struct FoundFile {
    fs::path path;
    // In a search of "photos", a file directly in it has "." here and one in "photos/sub" has
    // "sub".
    fs::path subfolder; // its folder, relative to the searched one
};

QString systemMessage(const std::error_code& error)
{
    return QString::fromStdString(error.message());
}

// The absolute path, without "." and ".." parts, that a file is compared by.
std::string absoluteKey(const fs::path& path)
{
    // Works on the text of the path, so maps not yet written can be compared too: "./a.png" and
    // "x/../a.png" give one key. Links are not resolved. If no absolute path can be made, the path
    // is compared as given.
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal().native();
}

// canonical() resolves links but needs the file to exist. A missing path falls back to its
// absolute form, so two spellings of it still count as one input.
std::string identityOf(const fs::path& path)
{
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? absoluteKey(path) : canonical.native();
}

// Built on the first call and then kept, in lower case and without the dot, which is the form
// readsAsImage() looks up.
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

bool isHidden(const fs::path& path)
{
    return path.filename().native().starts_with('.');
}

bool readsAsImage(const fs::path& file)
{
    // The name alone decides, not the contents: ".PNG" is looked up as "png". A size of 1 is the
    // bare dot of a name like "scan.", which counts as no extension.
    const QString extension = fromLocalPath(file.extension());
    return extension.size() > 1 && imageSuffixes().contains(extension.mid(1).toLower());
}

// Links to files are followed, links to folders are not: a link cannot lead
// the search in a circle.
Result<std::vector<FoundFile>> imageFilesIn(const fs::path& folder, bool recursive)
{
    std::vector<FoundFile> files;
    try {
        // The plain search uses the recursive iterator too and stops it from entering each
        // subfolder. Stepping the iterator throws when a folder cannot be read, and that fails the
        // whole search instead of returning part of the list.
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            std::error_code unreadable; // a broken link: not an image
            if (isHidden(it->path()) || (!recursive && it->is_directory(unreadable)))
                it.disable_recursion_pending();
            else if (it->is_regular_file(unreadable) && readsAsImage(it->path()))
                files.push_back({it->path().lexically_normal(), it->path().parent_path().lexically_relative(folder)});
        }
    } catch (const fs::filesystem_error& error) {
        return Result<std::vector<FoundFile>>::failure(
            QStringLiteral("cannot read the folder %1: %2")
                .arg(readableName(fromLocalPath(error.path1())), systemMessage(error.code())));
    }
    // The order in which a folder is read is unspecified, yet it would decide which of two
    // clashing inputs wins, so it is fixed here by the bytes of the path.
    std::sort(files.begin(), files.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.path.native() < b.path.native(); });
    return files;
}

void noteForeignBytes(PlannedInput& planned)
{
    if (hasForeignBytes(planned.source))
        planned.notes << QStringLiteral("its name is not valid UTF-8 (%1); the file is read by that name, but "
                                        "shown and its maps named with each such byte read as Latin-1")
                             .arg(escapedName(planned.source));
}

// Sets what a refused entry needs as well: with its identity filled in, dropRepeatedInputs() can
// also merge a missing path that was given twice.
Entry entryFor(const QString& source)
{
    Entry entry;
    entry.planned.source = source;
    entry.planned.path = readableName(source);
    entry.sortKey = toLocalName(source);
    entry.identity = identityOf(localPath(source));
    noteForeignBytes(entry.planned);
    return entry;
}

Entry refused(const QString& input, const QString& why)
{
    Entry entry = entryFor(input);
    entry.planned.error = why;
    return entry;
}

// Keeps a reference to the options, which must outlive it, and gives its list away in gather(), so
// one object serves one call.
class Gatherer {
public:
    explicit Gatherer(const BatchOptions& options) : options_(options) {}

    std::vector<Entry> gather()
    {
        for (const QString& input : options_.inputs) {
            if (input == kStandardInputPath) {
                addStandardInput();
                continue;
            }
            const fs::path local = localPath(input);
            std::error_code error;
            const fs::file_status status = fs::status(local, error);
            // Tested before the error, because status() may set one for a missing path as well.
            if (status.type() == fs::file_type::not_found)
                entries_.push_back(refused(input, QStringLiteral("no such file or folder")));
            else if (error)
                entries_.push_back(refused(input, QStringLiteral("cannot reach it: ") + systemMessage(error)));
            else if (fs::is_directory(status))
                addFolder(input, local);
            else
                addFile(local, std::nullopt);
        }
        // A plain return would copy a member; the explicit move hands the list over.
        return std::move(entries_);
    }

private:
    // The fixed identity makes standard input named twice a single entry. There is no file to put
    // its maps beside, so without --out they go to the current folder.
    void addStandardInput()
    {
        Entry entry;
        entry.identity = kStandardInputPath.toStdString(); // a file's is an absolute path
        entry.planned.path = kStandardInputPath;
        entry.planned.fromStandardInput = true;
        entry.nameForMaps = kStandardInputName;
        entry.outputFolder = options_.outDir.value_or(QStringLiteral("."));
        entry.sortKey = kStandardInputPath.toUtf8();
        entries_.push_back(std::move(entry));
    }

    // An unreadable folder, or one without images, becomes one refused entry under the folder's
    // own name, so it does not vanish from the plan.
    void addFolder(const QString& input, const fs::path& folder)
    {
        const Result<std::vector<FoundFile>> files = imageFilesIn(folder, options_.recursive);
        if (!files.ok())
            entries_.push_back(refused(input, files.error()));
        else if (files.value().empty())
            entries_.push_back(refused(input, QStringLiteral("no image files in this folder")));
        else
            for (const FoundFile& file : files.value())
                addFile(file.path, file.subfolder);
    }

    // The subfolder is set only for files a folder search found. A file named outright comes
    // without it, and its extension is not checked.
    void addFile(const fs::path& file, const std::optional<fs::path>& subfolder)
    {
        Entry entry = entryFor(fromLocalPath(file));
        entry.nameForMaps = readableName(fromLocalPath(file.filename()));
        entry.foundInFolder = subfolder.has_value();
        placeMaps(entry, file, subfolder);
        entries_.push_back(std::move(entry));
    }

    void placeMaps(Entry& entry, const fs::path& file, const std::optional<fs::path>& subfolder) const
    {
        if (options_.outDir) {
            // cleanPath() removes the "." of a file directly in the searched folder, so "out/."
            // becomes "out". A file from "sub" goes to "out/sub", which keeps equal names in
            // different subfolders apart.
            entry.outputFolder = subfolder ? QDir::cleanPath(*options_.outDir + QLatin1Char('/')
                                                             + readableName(fromLocalPath(*subfolder)))
                                           : *options_.outDir;
            return;
        }
        const QString folder = fromLocalPath(file.parent_path());
        // The file writer takes text, so it cannot reach such a folder.
        if (hasForeignBytes(folder))
            entry.planned.error = QStringLiteral("its folder's name is not valid UTF-8, so its maps cannot be "
                                                 "written beside it; choose a folder with --out");
        // A bare file name has no parent path; its maps go to the current folder.
        entry.outputFolder = folder.isEmpty() ? QStringLiteral(".") : folder;
    }

    const BatchOptions& options_;
    std::vector<Entry> entries_;
};

// Keeps the first input of each file (of each missing path, each folder).
void dropRepeatedInputs(std::vector<Entry>& entries)
{
    // insert() reports false for an identity seen before. A link and its target share one, as do a
    // file found in a folder and the same file named outright.
    std::unordered_set<std::string> seen;
    std::erase_if(entries, [&](const Entry& entry) { return !seen.insert(entry.identity).second; });
}

QString mapPath(const Entry& entry, bool normal)
{
    return QDir::cleanPath(QDir(entry.outputFolder).filePath(mapFileName(entry.nameForMaps, normal)));
}

// The normal map comes first, so when both maps would clash it is the one the refusal names.
void addOutputs(Entry& entry, const BatchOptions& options)
{
    for (const bool normal : {true, false}) {
        if (!(normal ? options.writeNormal : options.writeHeight))
            continue;
        if (options.toStandardOutput)
            entry.planned.outputs.push_back({normal, QLatin1String(kStandardInputArgument), true});
        else
            entry.planned.outputs.push_back({normal, mapPath(entry, normal)});
    }
}

// The absolute path and not the identity, because it has to match keys that absoluteKey() makes
// from map paths, which may not exist yet.
std::string inputKey(const Entry& entry)
{
    return entry.planned.fromStandardInput ? std::string() : absoluteKey(localPath(entry.planned.source));
}

// Drops the files found in folders that are named as a map of another input,
// of either kind, whichever maps this run writes.
void dropMapsOfOtherInputs(std::vector<Entry>& entries)
{
    // All map paths are collected before anything is dropped. In a folder with a.png, a_normal.png
    // and a_height.png the last two go; with no input that would make it, a_normal.png is an input
    // like any other.
    std::unordered_set<std::string> maps;
    for (const Entry& entry : entries)
        if (!entry.planned.error)
            for (const bool normal : {true, false})
                maps.insert(absoluteKey(localPath(mapPath(entry, normal))));
    std::erase_if(entries, [&](const Entry& entry) { return entry.foundInFolder && maps.contains(inputKey(entry)); });
}

// Clearing the outputs keeps a refused input from claiming map paths and from being checked
// against existing files later.
void refuse(PlannedInput& planned, const QString& why)
{
    planned.error = why;
    planned.outputs.clear();
}

// Refuses inputs whose maps would land on an input or on another input's map.
// Earlier inputs win.
void refuseClashesWithinBatch(std::vector<Entry>& entries)
{
    // Collected in full first, so that a map cannot replace an input that comes later in the list
    // either.
    std::unordered_set<std::string> inputs;
    for (const Entry& entry : entries)
        if (!entry.planned.error && !entry.planned.fromStandardInput)
            inputs.insert(inputKey(entry));
    std::unordered_map<std::string, QString> claimed; // map -> the input it is made from
    for (Entry& entry : entries) {
        PlannedInput& planned = entry.planned;
        for (const PlannedOutput& output : planned.outputs) {
            const std::string target = absoluteKey(localPath(output.path));
            if (inputs.contains(target))
                refuse(planned, QStringLiteral("its %1 map %2 would replace an input of this batch")
                                    .arg(mapWord(output.normal), output.path));
            else if (const auto owner = claimed.find(target); owner != claimed.end())
                refuse(planned, QStringLiteral("its %1 map %2 is also the map of %3")
                                    .arg(mapWord(output.normal), output.path, owner->second));
            // refuse() has emptied the vector this loop walks, so the loop must end before its
            // next step.
            if (planned.error)
                break;
        }
        // Paths are claimed only once all of them have passed, and a refused input has none left,
        // so it blocks nobody. Given a.png and then a.jpg in one folder, both want a_normal.png
        // and a.jpg is refused.
        for (const PlannedOutput& output : planned.outputs)
            claimed.emplace(absoluteKey(localPath(output.path)), planned.path);
    }
}

// Whether the map at `path` is a regular file no older than the input and
// records `record`.
bool isUpToDateMap(const QString& path, fs::file_time_type inputTime, const QString& record)
{
    // Equal times count as up to date. The error code is tested last because the calls before it
    // set it, and any doubt means the map is not up to date.
    std::error_code unknown;
    const fs::path map = localPath(path);
    if (!fs::is_regular_file(map, unknown) || fs::last_write_time(map, unknown) < inputTime || unknown)
        return false;
    // The recorded settings are read only after the cheaper check of the times has passed.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && readTextChunk(file, kMapRecordKey) == record;
}

bool isUpToDate(const PlannedInput& planned, const BatchOptions& options)
{
    // all_of() is true for an empty list, so an input without outputs has to be turned away here.
    // Standard input has no file time to compare.
    if (planned.error || planned.fromStandardInput || planned.outputs.empty())
        return false;
    std::error_code unknown;
    const fs::file_time_type inputTime = fs::last_write_time(localPath(planned.source), unknown);
    if (unknown)
        return false;
    // One missing or outdated map is enough for the whole input not to count as up to date.
    return std::all_of(planned.outputs.begin(), planned.outputs.end(), [&](const PlannedOutput& output) {
        return isUpToDateMap(output.path, inputTime,
                             mapRecord(options.settings, output.normal, options.depth, options.maxSize));
    });
}

void markUpToDate(std::vector<Entry>& entries, const BatchOptions& options)
{
    for (Entry& entry : entries)
        entry.planned.upToDate = isUpToDate(entry.planned, options);
}

void refuseExistingMaps(std::vector<Entry>& entries)
{
    for (Entry& entry : entries) {
        PlannedInput& planned = entry.planned;
        // markUpToDate() must have run before this. With --skip-existing, a map that is there but
        // outdated is still refused below, unless --force skips this pass.
        if (planned.upToDate)
            continue;
        for (const PlannedOutput& output : planned.outputs) {
            std::error_code unknown; // then the writer finds out
            if (fs::exists(localPath(output.path), unknown)) {
                refuse(planned, QStringLiteral("%1 already exists; use --force to replace it").arg(output.path));
                break;
            }
        }
    }
}

// The index counts from 1, and the count must be at least 1 or the loop would not advance. Shard 2
// of 3 takes positions 1, 4, 7 and so on, counted from 0.
void keepShard(std::vector<Entry>& entries, const Shard& shard)
{
    std::vector<Entry> part;
    for (size_t i = size_t(shard.index - 1); i < entries.size(); i += size_t(shard.count))
        part.push_back(std::move(entries[i]));
    entries = std::move(part);
}

// Why the maps cannot go into this folder, judged by the nearest part of its
// path that exists.
std::optional<QString> outputFolderProblem(const QString& outDir)
{
    if (hasForeignBytes(outDir))
        return QStringLiteral("--out: the folder's name is not valid UTF-8 (%1); choose another folder")
            .arg(escapedName(outDir));
    fs::path folder = localPath(outDir).lexically_normal();
    if (folder.filename().empty() && folder.has_parent_path())
        folder = folder.parent_path(); // "maps/"
    // Walks up to the first part that exists: for "maps/new" it asks about "maps/new", then
    // "maps". A relative path that runs out of parts lies in the current folder and is no problem.
    for (fs::path part = folder; !part.empty(); part = part.parent_path()) {
        std::error_code error;
        const fs::file_status status = fs::status(part, error);
        if (fs::is_directory(status))
            return std::nullopt;
        if (status.type() == fs::file_type::not_found) {
            // The root is its own parent, so going on from it would never end.
            if (part == part.parent_path())
                break;
            continue;
        }
        if (error)
            return QStringLiteral("--out: cannot reach %1: %2").arg(fromLocalPath(part), systemMessage(error));
        if (part == folder)
            return QStringLiteral("--out: %1 is a file, not a folder").arg(outDir);
        return QStringLiteral("--out: the folder %1 cannot be made: %2 is a file").arg(outDir, fromLocalPath(part));
    }
    return std::nullopt;
}

} // namespace

// Opens the source and not the path, which is the form for display and can differ from the real
// name.
Result<QByteArray> readInput(const PlannedInput& input)
{
    return input.fromStandardInput ? readStandardInput() : readLocalFile(input.source);
}

QString mapFileName(const QString& inputFileName, bool normal)
{
    // Without a dot lastIndexOf() gives -1, for which left() returns the whole name, so "stdin"
    // stays as it is. "scan.v2.png" loses only its last part and becomes "scan.v2_normal.png".
    QString stem = inputFileName.left(inputFileName.lastIndexOf(QLatin1Char('.')));
    for (const QChar forbidden : kForbiddenInFileNames)
        stem.replace(forbidden, QLatin1Char('_'));
    return stem + QLatin1Char('_') + mapWord(normal) + QStringLiteral(".png");
}

// Gives the plain result of the search: maps of earlier runs are still in it, and a folder without
// images gives an empty list, not an error.
Result<QStringList> imageFilesInFolder(const QString& folder, bool recursive)
{
    const Result<std::vector<FoundFile>> files = imageFilesIn(localPath(folder), recursive);
    if (!files.ok())
        return Result<QStringList>::failure(files.error());
    QStringList names;
    for (const FoundFile& file : files.value())
        names << fromLocalPath(file.path);
    return names;
}

std::optional<QString> prepareInputs(BatchOptions& options)
{
    if (options.outDir)
        if (std::optional<QString> problem = outputFolderProblem(*options.outDir))
            return problem;
    if (options.filesFrom) {
        const Result<QStringList> listed = readPathList(*options.filesFrom);
        if (!listed.ok())
            return QStringLiteral("--files-from %1: %2").arg(readableName(*options.filesFrom), listed.error());
        // Listed paths follow those of the command line, which therefore win a clash unless
        // --shard sorts the inputs.
        options.inputs += listed.value();
    }
    return std::nullopt;
}

std::vector<PlannedInput> planBatch(const BatchOptions& options)
{
    std::vector<Entry> entries = Gatherer(options).gather();
    // Every shard plans the whole list in the same order, whatever order it
    // was given in, so that all agree on which input wins.
    if (options.shard)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.sortKey < b.sortKey; });
    // Has to come before the clash check, or a file given twice would be refused for wanting its
    // own maps.
    dropRepeatedInputs(entries);
    // Also before the clash check: on a second run over a folder, a.png would otherwise be refused
    // because its a_normal.png is an input too.
    dropMapsOfOtherInputs(entries);
    for (Entry& entry : entries)
        if (!entry.planned.error)
            addOutputs(entry, options);
    refuseClashesWithinBatch(entries);
    // Cut only after clashes are settled on the whole list, since a shard no longer sees the
    // inputs of the others. The checks of existing maps below then touch only its own part.
    if (options.shard)
        keepShard(entries, *options.shard);
    if (options.skipExisting)
        markUpToDate(entries, options);
    if (!options.force && !options.toStandardOutput)
        refuseExistingMaps(entries);
    std::vector<PlannedInput> planned;
    planned.reserve(entries.size());
    for (Entry& entry : entries)
        planned.push_back(std::move(entry.planned));
    return planned;
}

} // namespace vuredare::batch
