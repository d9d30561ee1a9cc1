#include "pipeline/decode.h"

#include "pipeline/image.h"
#include "pipeline/rounding.h"

#include <QBuffer>
#include <QImageReader>
#include <QPixelFormat>

#include <algorithm>

namespace vuredare {

namespace {

const QString kEmptyReason = QStringLiteral("the file is empty");
const QString kUnknownFormatReason = QStringLiteral("not an image in a known format");
const QString kDamagedReason = QStringLiteral("the image data is damaged or truncated");
const QString kTruncatedReason = QStringLiteral("the image data is truncated");

// The widest pixel a decoder allocates: four 16-bit channels.
constexpr qint64 kMaxBytesPerPixel = 8;
constexpr qint64 kBytesPerMegabyte = 1024 * 1024;
// Enough for one full-size decode of the largest accepted source. Qt's default
// (128 MB) refuses large photos even when a small scaled size is asked for,
// because several handlers decode in full and scale afterwards.
constexpr int kAllocationLimitMb =
    int(qint64(kMaxSourceSide) * kMaxSourceSide * kMaxBytesPerPixel / kBytesPerMegabyte);

// Qt's allocation limit is process-wide, so it is raised once and never lowered.
void allowFullSizeDecodes()
{
    static const bool raised = [] {
        const int current = QImageReader::allocationLimit();
        if (current != 0 && current < kAllocationLimitMb)
            QImageReader::setAllocationLimit(kAllocationLimitMb);
        return true;
    }();
    Q_UNUSED(raised);
}

bool withinSourceLimit(QSize size)
{
    return size.width() <= kMaxSourceSide && size.height() <= kMaxSourceSide;
}

QString tooLargeReason(QSize size)
{
    return QStringLiteral("image is %1 × %2 pixels, larger than the %3 × %3 this tool reads")
        .arg(size.width())
        .arg(size.height())
        .arg(kMaxSourceSide);
}

// Markers that stand alone, without a length field: stuffed zero, fill byte,
// TEM, restart markers and start of image.
bool isStandaloneJpegMarker(uchar marker)
{
    return marker == 0x00 || marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

// libjpeg fills a cut-off scan with grey and only warns, so the decoder reports
// success. Walks the main image's segments and scan data to its end marker;
// bytes after it (such as an appended video) are not looked at.
bool isTruncatedJpeg(const QByteArray& bytes)
{
    constexpr uchar kEndOfImage = 0xD9;
    if (!bytes.startsWith("\xFF\xD8"))
        return false;
    const auto byteAt = [&bytes](qsizetype index) { return uchar(bytes[index]); };
    qsizetype pos = 2;
    while ((pos = bytes.indexOf('\xFF', pos)) >= 0 && pos + 1 < bytes.size()) {
        const uchar marker = byteAt(pos + 1);
        if (marker == kEndOfImage)
            return false;
        if (!isStandaloneJpegMarker(marker) && pos + 3 < bytes.size())
            pos += 2 + (byteAt(pos + 2) << 8 | byteAt(pos + 3));
        else
            pos += 1;
    }
    return true;
}

// A reader over bytes in memory that turns images upright per their
// orientation tag.
struct MemoryReader {
    explicit MemoryReader(const QByteArray& bytes, const QByteArray& format = {})
    {
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setFormat(format);
        reader.setAutoTransform(true);
    }

    QBuffer buffer;
    QImageReader reader;
};

// Qt's content sniffing takes an uncompressed TGA for a Windows icon or
// cursor, and then fails to read it; the TGA reader's own check decides.
QByteArray formatOf(const QByteArray& bytes)
{
    const QByteArray sniffed = MemoryReader(bytes).reader.format();
    if (sniffed == "ico") {
        if (MemoryReader(bytes, "tga").reader.canRead())
            return "tga";
    }
    return sniffed;
}

Result<QImage> readImage(QImageReader& reader)
{
    QImage image;
    // A truncated PNG comes back partly filled, so only read()'s verdict counts.
    if (!reader.read(&image) || image.isNull()) {
        return Result<QImage>::failure(reader.error() == QImageReader::UnsupportedFormatError
                                           ? kUnknownFormatReason
                                           : kDamagedReason);
    }
    return image;
}

bool hasDeepChannels(QImage::Format format)
{
    return keptFormat(format) == QImage::Format_RGBA64;
}

// PNG and JPEG scale row by row while they decode; other handlers, and PNG at
// 16 bits, decode in full and scale afterwards.
bool scalesWhileDecoding(const QImageReader& reader)
{
    return reader.supportsOption(QImageIOHandler::ScaledSize) && !hasDeepChannels(reader.imageFormat());
}

// Smooth scaling works on premultiplied pixels and would convert a copy of the
// full-size image; converting the only copy in place spares that.
QImage scaledToCap(QImage full)
{
    const QSize target = cappedSize(full.size());
    if (target == full.size())
        return full;
    const bool alpha = full.hasAlphaChannel();
    if (hasDeepChannels(full.format()))
        full.convertTo(alpha ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBX64);
    else
        full.convertTo(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return full.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Decodes once at the capped size; `stored` is the size before the orientation
// tag turns the image upright, which is what a scaled size applies to.
Result<QImage> readCapped(QImageReader& reader, QSize stored)
{
    const QSize target = cappedSize(stored);
    if (target == stored)
        return readImage(reader);
    if (scalesWhileDecoding(reader)) {
        reader.setScaledSize(target);
        return readImage(reader);
    }
    Result<QImage> full = readImage(reader);
    if (!full.ok())
        return full;
    return scaledToCap(std::move(full).value());
}

// The header told the size: refuse it or decode once.
Result<QImage> readWithKnownSize(QImageReader& reader, QSize stored)
{
    if (!withinSourceLimit(stored))
        return Result<QImage>::failure(tooLargeReason(stored));
    return readCapped(reader, stored);
}

// The header did not tell the size: decode in full to learn it, then, if it
// is too large, drop that image and decode again at the capped size.
Result<QImage> readWithUnknownSize(QImageReader& reader, const QByteArray& bytes, const QByteArray& format)
{
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    Result<QImage> full = readImage(reader);
    if (!full.ok())
        return full;
    const QSize upright = full.value().size();
    if (!withinSourceLimit(upright))
        return Result<QImage>::failure(tooLargeReason(upright));
    if (cappedSize(upright) == upright)
        return full;
    full.value() = QImage();
    MemoryReader again(bytes, format);
    return readCapped(again.reader, turned ? upright.transposed() : upright);
}

// Straight alpha, 16 bits per channel for deep sources and 8 bits for the rest.
QImage toOutputFormat(QImage image)
{
    const QImage::Format format = keptFormat(image.format());
    return std::move(image).convertToFormat(format);
}

} // namespace

QSize cappedSize(QSize size)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= kMaxImageSide)
        return size;
    const double scale = double(kMaxImageSide) / longer;
    const auto scaledSide = [scale](int side) { return std::max(1, int(roundHalfAway(side * scale))); };
    return {scaledSide(size.width()), scaledSide(size.height())};
}

Result<QImage> decodeImage(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return Result<QImage>::failure(kEmptyReason);
    if (isTruncatedJpeg(bytes))
        return Result<QImage>::failure(kTruncatedReason);
    allowFullSizeDecodes();

    const QByteArray format = formatOf(bytes);
    MemoryReader source(bytes, format);
    if (!source.reader.canRead())
        return Result<QImage>::failure(kUnknownFormatReason);
    const QSize stored = source.reader.size();
    Result<QImage> decoded = stored.isValid() ? readWithKnownSize(source.reader, stored)
                                              : readWithUnknownSize(source.reader, bytes, format);
    if (!decoded.ok())
        return decoded;
    return toOutputFormat(std::move(decoded).value());
}

} // namespace vuredare
