/*
 * Takes the finished maps of an input to where they were planned. openMapOutput() comes first and
 * picks the kind of stream, in memory for standard output or beside the target path for a file;
 * once the PNG has been streamed in full, commitMaps() sends or places it. Errors come back as
 * results, with text meant for the user.
 */
#include "batch/map_commit.h"

#include "pipeline/export_names.h"
#include "pipeline/file_write.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vuredare::batch {

namespace {

constexpr int kStandardOutput = 1;

// A pipe may take only part of the bytes at a time: of 100000 it might accept 65536, and the next
// round sends the remaining 34464 from there. A write interrupted by a signal before it moved
// anything is simply tried again.
Status writeToStandardOutput(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(kStandardOutput, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return Status::failure(QStringLiteral("cannot write to standard output: ")
                                   + QString::fromLocal8Bit(std::strerror(errno)));
        done += written;
    }
    return success();
}

// For "out/a/map.png" this makes "out/a", with any missing parents; a bare file name gives ".",
// which is already there.
Status mkpathFor(const QString& path)
{
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return Status::failure(QStringLiteral("cannot make the folder %1").arg(folder));
    return success();
}

// Both maps of the input are complete before either replaces a file, so an
// input is all new or all as it was.
Status commitMapFiles(const std::vector<StreamedFile*>& files, bool force)
{
    // The file system decides: a map may have appeared since the batch began.
    Status placed = StreamedFile::commitTogether(files, force ? ExistingFile::Replace : ExistingFile::Refuse);
    // The joint commit returns one error for the whole group, so its text is compared with each
    // file's own message to tell whether an existing file was the cause. Only then does the
    // --force hint help; other errors pass through unchanged.
    for (const StreamedFile* file : files)
        if (!placed.ok() && placed.error() == alreadyExistsError(file->path()))
            return Status::failure(placed.error() + QStringLiteral("; use --force to replace it"));
    return placed;
}

} // namespace

Result<MapOutput> openMapOutput(const PlannedOutput& output, const MapRequest& request)
{
    const QSize size(request.height->width(), request.height->height());
    const QString record = mapRecord(request);
    if (output.toStandardOutput)
        return MapOutput{
            output, size,
            std::make_shared<MapPngStream>(MapPngStream::inMemory(size, request.depth, request.normal, record))};
    if (const Status made = mkpathFor(output.path); !made.ok())
        return Result<MapOutput>::failure(made.error());
    Result<MapPngStream> stream = MapPngStream::open(output.path, size, request.depth, request.normal, record);
    if (!stream.ok())
        return Result<MapOutput>::failure(stream.error());
    // The stream is held by shared pointer, so copies of a MapOutput refer to the same one.
    return MapOutput{output, size, std::make_shared<MapPngStream>(std::move(stream).value())};
}

Result<std::vector<WrittenMap>> commitMaps(const std::vector<MapOutput>& maps, bool force)
{
    using Written = Result<std::vector<WrittenMap>>;
    // Borrowed from the streams, which the caller's maps keep alive throughout the call.
    std::vector<StreamedFile*> files;
    std::vector<WrittenMap> written;
    for (const MapOutput& map : maps) {
        if (!map.stream->complete())
            return Written::failure(QStringLiteral("the %1 map is not complete").arg(mapWord(map.output.normal)));
        if (!map.stream->toFile()) {
            if (const Status sent = writeToStandardOutput(map.stream->bytes()); !sent.ok())
                return Written::failure(sent.error());
        } else {
            // Only collected here and placed after the loop, so an incomplete second map is found
            // before the first has replaced anything.
            files.push_back(&map.stream->file());
        }
        written.push_back({map.output.normal, map.output.path, map.stream->bytesWritten(), map.pixels});
    }
    if (!files.empty())
        if (const Status saved = commitMapFiles(files, force); !saved.ok())
            return Written::failure(saved.error());
    // Reached only once the commit has succeeded, so the list never reports a file that was not
    // put in place.
    return written;
}

} // namespace vuredare::batch
