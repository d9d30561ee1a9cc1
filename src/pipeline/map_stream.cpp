#include "pipeline/map_stream.h"

#include "pipeline/map_export.h"

namespace vuredare {

Result<MapPngStream> MapPngStream::open(const QString& path, QSize size, PixelDepth depth, bool normalMap)
{
    Result<StreamedFile> file = StreamedFile::open(path);
    if (!file.ok())
        return Result<MapPngStream>::failure(file.error());
    return MapPngStream(std::make_unique<StreamedFile>(std::move(file).value()), size, depth, normalMap);
}

MapPngStream::MapPngStream(std::unique_ptr<StreamedFile> file, QSize size, PixelDepth depth, bool normalMap)
    : file_(std::move(file)),
      bytesWritten_(std::make_unique<qint64>(0)),
      encoder_(size, depth, mapColour(normalMap), [file = file_.get(), written = bytesWritten_.get()](QByteArrayView bytes) {
          *written += bytes.size();
          return file->append(bytes);
      })
{
}

Status MapPngStream::appendBand(const QImage& band)
{
    return encoder_.addRows(band);
}

} // namespace vuredare
