/*
 * Encodes a map to PNG band by band, one sink passing the encoder's bytes to a file or, when the
 * constructor gets a null file, to a memory buffer.
 */
#include "pipeline/map_stream.h"

#include "pipeline/map_export.h"

namespace vuredare {

Result<MapPngStream> MapPngStream::open(const QString& path, QSize size, PixelDepth depth, bool normalMap,
                                        const QString& record)
{
    Result<StreamedFile> file = StreamedFile::open(path);
    if (!file.ok())
        return Result<MapPngStream>::failure(file.error());
    return MapPngStream(std::make_unique<StreamedFile>(std::move(file).value()), size, depth, normalMap, record);
}

MapPngStream MapPngStream::inMemory(QSize size, PixelDepth depth, bool normalMap, const QString& record)
{
    return MapPngStream(nullptr, size, depth, normalMap, record);
}

// file_, memory_ and bytesWritten_ must stay declared before encoder_, since its sink takes their
// raw pointers during initialisation.
MapPngStream::MapPngStream(std::unique_ptr<StreamedFile> file, QSize size, PixelDepth depth, bool normalMap,
                           const QString& record)
    : file_(std::move(file)),
      memory_(file_ ? nullptr : std::make_unique<QByteArray>()),
      bytesWritten_(std::make_unique<qint64>(0)),
      encoder_(
          size, depth, mapColour(normalMap),
          [file = file_.get(), memory = memory_.get(), written = bytesWritten_.get()](QByteArrayView bytes) {
              *written += bytes.size();
              // The count already includes these bytes, even if appending them then fails.
              if (file)
                  return file->append(bytes);
              // Growing the buffer can throw; the encoder gets that as a failed Status instead.
              return catchingFailures([&] {
                  memory->append(bytes);
                  return success();
              });
          },
          PngTexts{{QLatin1String(kMapRecordKey), record}})
{
}

Status MapPngStream::appendBand(const QImage& band)
{
    return encoder_.addRows(band);
}

} // namespace vuredare
