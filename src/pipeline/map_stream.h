#pragma once

#include "base/result.h"
#include "pipeline/file_write.h"
#include "pipeline/gpu.h"
#include "pipeline/png_encoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

namespace vuredare {

// The PNG file of one map, written while the map is rendered: each band of
// rows goes to the encoder as it comes and its bytes to the file as they are
// ready, so the map's pixels and its file bytes are never held whole. The
// bytes are those of encodeMap() on the whole map. The file appears at its
// path only when committed (file_write.h); dropped before that, on any
// thread, it leaves nothing.
class MapPngStream {
public:
    // `record` is written as the map's record (mapRecord(), kMapRecordKey).
    static Result<MapPngStream> open(const QString& path, QSize size, PixelDepth depth, bool normalMap,
                                     const QString& record);
    // The same, with the bytes kept in memory instead of a file: for a
    // destination that cannot take a file whole at the end (a pipe).
    static MapPngStream inMemory(QSize size, PixelDepth depth, bool normalMap, const QString& record);

    // The next band of rows, top first, in the render's format (RGBA8888 or
    // RGBA64). One call at a time, from any thread.
    Status appendBand(const QImage& band);
    bool complete() const { return encoder_.finished(); }
    qint64 bytesWritten() const { return *bytesWritten_; }

    // Once complete(): the file of one opened at a path, or the bytes of one
    // kept in memory.
    bool toFile() const { return file_ != nullptr; }
    StreamedFile& file() { return *file_; }
    const QByteArray& bytes() const { return *memory_; }

private:
    MapPngStream(std::unique_ptr<StreamedFile> file, QSize size, PixelDepth depth, bool normalMap, const QString& record);

    // Held apart, so that the encoder's sink keeps pointing at them when the
    // stream moves.
    std::unique_ptr<StreamedFile> file_;
    std::unique_ptr<QByteArray> memory_;
    std::unique_ptr<qint64> bytesWritten_;
    PngStreamEncoder encoder_;
};

} // namespace vuredare
