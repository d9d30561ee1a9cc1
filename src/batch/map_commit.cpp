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
        if (Status made = mkpathFor(file.path); !made.ok())
            return made;
    // The file system decides: a map may have appeared since the batch began.
    Status saved = writeFilesTogether(files, force ? ExistingFile::Replace : ExistingFile::Refuse);
    for (const FileToWrite& file : files)
        if (!saved.ok() && saved.error() == alreadyExistsError(file.path))
            return Status::failure(saved.error() + QStringLiteral("; use --force to replace it"));
    return saved;
}

} // namespace

Result<std::vector<EncodedMap>> encodeMaps(const std::vector<RenderedMap>& maps)
{
    std::vector<EncodedMap> encoded;
    for (const RenderedMap& map : maps) {
        Result<QByteArray> png = encodeMap(map.pixels);
        if (!png.ok())
            return Result<std::vector<EncodedMap>>::failure(png.error());
        encoded.push_back({map.output, std::move(png).value(), map.pixels.size()});
    }
    return encoded;
}

qint64 encodedBytes(const std::vector<EncodedMap>& maps)
{
    qint64 bytes = 0;
    for (const EncodedMap& map : maps)
        bytes += map.png.size();
    return bytes;
}

Result<std::vector<WrittenMap>> commitMaps(const std::vector<EncodedMap>& maps, bool force)
{
    using Written = Result<std::vector<WrittenMap>>;
    std::vector<FileToWrite> files;
    std::vector<WrittenMap> written;
    for (const EncodedMap& map : maps) {
        const PlannedOutput& output = map.output;
        if (output.toStandardOutput) {
            if (const Status sent = writeToStandardOutput(map.png); !sent.ok())
                return Written::failure(sent.error());
        } else {
            files.push_back({output.path, map.png});
        }
        written.push_back({output.normal, output.path, map.png.size(), map.pixels});
    }
    if (!files.empty())
        if (const Status saved = writeMapFiles(files, force); !saved.ok())
            return Written::failure(saved.error());
    return written;
}

} // namespace vuredare::batch
