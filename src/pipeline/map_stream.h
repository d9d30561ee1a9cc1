#pragma once

#include "pipeline/file_write.h"
#include "pipeline/gpu.h"
#include "pipeline/result.h"

#include <QImage>
#include <QSize>
#include <QString>

namespace vuredare {

// The PNG file of one map, written while the map is rendered: each band of
// rows goes to the encoder as it comes and its bytes to the file as they are
// ready, so the map's pixels and its file bytes are never held whole. The
// file appears at its path only when committed (file_write.h); dropped
// before that, on any thread, it leaves nothing.
class MapPngStream {
public:
    // `normalMap` says which map comes: normal maps are stored as RGB and
    // height maps as grey, each exactly.
    static Result<MapPngStream> open(const QString& path, QSize size, PixelDepth depth, bool normalMap);

    // The next band of rows, top first, in the render's format (RGBA8888 or
    // RGBA64). One call at a time, from any thread.
    Status appendBand(const QImage& band);
    bool complete() const { return rowsDone_ == size_.height(); }
    qint64 bytesWritten() const { return bytesWritten_; }

    // Once complete().
    StreamedFile& file() { return file_; }

private:
    MapPngStream(StreamedFile file, QSize size, PixelDepth depth);

    StreamedFile file_;
    QSize size_;
    PixelDepth depth_;
    int rowsDone_ = 0;
    qint64 bytesWritten_ = 0;
    QImage whole_;
};

} // namespace vuredare
