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

Status writeMapFile(const QString& path, const QByteArray& png, bool force)
{
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return Status::failure(QStringLiteral("cannot make the folder %1").arg(folder));
    // Checked again here: the file may have appeared since the batch began.
    if (!force && QFileInfo::exists(path))
        return Status::failure(QStringLiteral("%1 already exists; use --force to replace it").arg(path));
    return writeFileAtomically(path, png);
}

} // namespace

Status commitMaps(const std::vector<RenderedMap>& maps, bool force, std::vector<WrittenMap>& written)
{
    for (const RenderedMap& map : maps) {
        const Result<QByteArray> png = encodeMap(map.pixels);
        if (!png.ok())
            return Status::failure(png.error());
        const PlannedOutput& output = map.output;
        const Status saved = output.toStandardOutput ? writeToStandardOutput(png.value())
                                                     : writeMapFile(output.path, png.value(), force);
        if (!saved.ok())
            return saved;
        written.push_back({output.normal, output.path, png.value().size(), map.pixels.size()});
    }
    return success();
}

} // namespace vuredare::batch
