#include "pipeline/map_stream.h"

#include "pipeline/png_encoder.h"

#include <cstring>

namespace vuredare {

Result<MapPngStream> MapPngStream::open(const QString& path, QSize size, PixelDepth depth, bool normalMap)
{
    Q_UNUSED(normalMap);
    Result<StreamedFile> file = StreamedFile::open(path);
    if (!file.ok())
        return Result<MapPngStream>::failure(file.error());
    return MapPngStream(std::move(file).value(), size, depth);
}

MapPngStream::MapPngStream(StreamedFile file, QSize size, PixelDepth depth)
    : file_(std::move(file)), size_(size), depth_(depth)
{
}

Status MapPngStream::appendBand(const QImage& band)
{
    if (whole_.isNull()) {
        whole_ = QImage(size_, depth_ == PixelDepth::Bits16 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
        if (whole_.isNull())
            return Status::failure(QStringLiteral("not enough memory for this image"));
    }
    for (int y = 0; y < band.height(); ++y)
        std::memcpy(whole_.scanLine(rowsDone_ + y), band.constScanLine(y), size_t(band.bytesPerLine()));
    rowsDone_ += band.height();
    if (!complete())
        return success();
    const QByteArray png = encodePng(whole_);
    whole_ = QImage();
    if (png.isEmpty())
        return Status::failure(QStringLiteral("PNG encoding failed"));
    bytesWritten_ += png.size();
    return file_.append(png);
}

} // namespace vuredare
