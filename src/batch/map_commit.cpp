#include "batch/map_commit.h"

#include "pipeline/file_write.h"
#include "pipeline/map_export.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vuredare::batch {

namespace {

constexpr int kStandardOutput = 1;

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

Status mkpathFor(const QString& path)
{
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return Status::failure(QStringLiteral("cannot make the folder %1").arg(folder));
    return success();
}

// Both maps of the input are complete before either replaces a file, so an
// input is all new or all as it was.
Status writeMapFiles(const std::vector<FileToWrite>& files, bool force)
{
    for (const FileToWrite& file : files)
        if (const Status made = mkpathFor(file.path); !made.ok())
            return made;
    // The file system decides: a map may have appeared since the batch began.
    const Status saved = writeFilesTogether(files, force ? ExistingFile::Replace : ExistingFile::Refuse);
    for (const FileToWrite& file : files)
        if (!saved.ok() && saved.error() == alreadyExistsError(file.path))
            return Status::failure(saved.error() + QStringLiteral("; use --force to replace it"));
    return saved;
}

} // namespace

Status commitMaps(const std::vector<RenderedMap>& maps, bool force, std::vector<WrittenMap>& written)
{
    std::vector<FileToWrite> files;
    std::vector<WrittenMap> encoded;
    for (const RenderedMap& map : maps) {
        const Result<QByteArray> png = encodeMap(map.pixels);
        if (!png.ok())
            return Status::failure(png.error());
        const PlannedOutput& output = map.output;
        if (output.toStandardOutput) {
            if (const Status sent = writeToStandardOutput(png.value()); !sent.ok())
                return sent;
            written.push_back({output.normal, output.path, png.value().size(), map.pixels.size()});
            continue;
        }
        files.push_back({output.path, png.value()});
        encoded.push_back({output.normal, output.path, png.value().size(), map.pixels.size()});
    }
    if (files.empty())
        return success();
    if (const Status saved = writeMapFiles(files, force); !saved.ok())
        return saved;
    written.insert(written.end(), encoded.begin(), encoded.end());
    return success();
}

} // namespace vuredare::batch
