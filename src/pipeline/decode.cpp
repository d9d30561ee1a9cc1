#include "pipeline/decode.h"

#include "base/rounding.h"
#include "pipeline/capped_rows.h"
#include "pipeline/decode_internal.h"
#include "pipeline/image.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cstring>

namespace vuredare {

namespace detail {

QString damagedReason()
{
    return QStringLiteral("the image data is damaged or truncated");
}

QString notEnoughMemoryReason(QSize size)
{
    if (size.isEmpty())
        return QStringLiteral("not enough memory to decode this image");
    return QStringLiteral("not enough memory to decode a %1 × %2 image").arg(size.width()).arg(size.height());
}

QString tooLargeReason(QSize size)
{
    return QStringLiteral("image is %1 × %2 pixels, larger than the %3 × %3 this tool reads")
        .arg(size.width())
        .arg(size.height())
        .arg(kMaxSourceSide);
}

Status checkSourceSize(QSize size)
{
    if (size.width() > kMaxSourceSide || size.height() > kMaxSourceSide)
        return Status::failure(tooLargeReason(size));
    return success();
}

} // namespace detail

namespace {

using detail::damagedReason;
using detail::DecodeRun;
using detail::notEnoughMemoryReason;

const QString kEmptyReason = QStringLiteral("the file is empty");
const QString kUnknownFormatReason = QStringLiteral("not an image in a known format");

// The widest pixel a decoder allocates: four 16-bit channels.
constexpr qint64 kMaxBytesPerPixel = 8;
// The kept pixel of an 8-bit source: four 8-bit channels.
constexpr qint64 kShallowPixelBytes = 4;
// Kept as one channel, a pixel holds a quarter as much.
constexpr qint64 kChannelsWidened = 4;
constexpr qint64 kBytesPerMegabyte = qint64(1024) * 1024;
// Enough for one full-size decode of the largest accepted source. Qt's default
// (128 MB) refuses large images even when a small scaled size is asked for,
// because its handlers decode in full and scale afterwards.
constexpr int kAllocationLimitMb = int(qint64(kMaxSourceSide) * kMaxSourceSide * kMaxBytesPerPixel / kBytesPerMegabyte);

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

// Who decodes a file: a library used directly where Qt's plugin would let
// damage through, else Qt's plugin for the format it names.
enum class Codec { Png, Jpeg, Gif, Tga, Qt, Unknown };

struct Sniffed {
    Codec codec;
    QByteArray qtFormat;
};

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

// TGA has no signature at its start; Qt's content sniffing takes one for a
// Windows icon or cursor, or for nothing. MNG is refused: its plugin shows a
// cut animation as whole.
Sniffed sniff(const QByteArray& bytes)
{
    static const QByteArray kTgaFooter("TRUEVISION-XFILE.\0", 18);
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return {Codec::Png, {}};
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return {Codec::Jpeg, {}};
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return {Codec::Gif, {}};
    if (bytes.endsWith(kTgaFooter))
        return {Codec::Tga, {}};
    MemoryReader probe(bytes);
    // Empty when a plugin recognises the content without naming its format.
    const QByteArray format = probe.reader.format();
    if ((format.isEmpty() || format == "ico" || format == "cur") && detail::looksLikeTga(bytes))
        return {Codec::Tga, {}};
    if (format == "mng" || !probe.reader.canRead())
        return {Codec::Unknown, {}};
    return {Codec::Qt, format};
}

Status checkLength(const QByteArray& bytes, const QByteArray& format)
{
    if (format == "bmp")
        return detail::checkBmpLength(bytes);
    if (format == "xbm")
        return detail::checkXbmLength(bytes);
    return success();
}

Result<QImage> readImage(QImageReader& reader)
{
    const QSize declared = reader.size();
    QImage image;
    // A cut file may come back partly filled, so only read()'s verdict counts.
    if (reader.read(&image) && !image.isNull())
        return image;
    if (reader.error() == QImageReader::UnsupportedFormatError)
        return Result<QImage>::failure(kUnknownFormatReason);
    // Qt's handlers report a failed allocation as bad data.
    if (declared.isValid() && QImage(declared, QImage::Format_ARGB32).isNull())
        return Result<QImage>::failure(notEnoughMemoryReason(declared));
    return Result<QImage>::failure(damagedReason());
}

bool hasDeepChannels(QImage::Format format)
{
    return keptFormat(format) == QImage::Format_RGBA64;
}

// Some handlers (SVG, and third-party ones) render or decode straight at a
// scaled size; others decode in full and let Qt scale at 8 bits.
bool scalesWhileDecoding(const QImageReader& reader)
{
    return reader.supportsOption(QImageIOHandler::ScaledSize) && !hasDeepChannels(reader.imageFormat());
}

// Straight alpha, 16 bits per channel for deep sources and 8 bits for the
// rest, at the capped size. Rows are converted one at a time, so no second
// full-size copy is made.
Result<QImage> keptFrom(const QImage& decoded, int longestSide)
{
    const QImage::Format format = keptFormat(decoded.format());
    if (cappedSize(decoded.size(), longestSide) == decoded.size()) {
        QImage kept = decoded.convertToFormat(format);
        if (kept.isNull())
            return Result<QImage>::failure(notEnoughMemoryReason(decoded.size()));
        return kept;
    }
    Result<CappedRows> started = CappedRows::start(decoded.size(), format, longestSide);
    if (!started.ok())
        return Result<QImage>::failure(started.error());
    CappedRows& rows = started.value();
    const QList<QRgb> colours = decoded.colorTable();
    for (int y = 0; y < decoded.height(); ++y) {
        QImage source(decoded.constScanLine(y), decoded.width(), 1, decoded.bytesPerLine(), decoded.format());
        source.setColorTable(colours);
        const QImage row = source.convertToFormat(format);
        if (row.isNull())
            return Result<QImage>::failure(notEnoughMemoryReason(decoded.size()));
        std::memcpy(rows.row(), row.constBits(), size_t(row.bytesPerLine()));
        rows.rowDone();
    }
    return rows.finish();
}

// Decodes once at the capped size; `stored` is the size before the orientation
// tag turns the image upright, which is what a scaled size applies to.
Result<QImage> readCapped(QImageReader& reader, QSize stored, int longestSide)
{
    const QSize target = cappedSize(stored, longestSide);
    if (target != stored && scalesWhileDecoding(reader))
        reader.setScaledSize(target);
    Result<QImage> decoded = readImage(reader);
    if (!decoded.ok())
        return decoded;
    return keptFrom(decoded.value(), longestSide);
}

bool turnsQuarter(const QImageReader& reader)
{
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
}

// The header told the size: refuse it or decode once.
Result<QImage> readWithKnownSize(QImageReader& reader, QSize stored, DecodeRun& run)
{
    if (const Status size = detail::checkSourceSize(stored); !size.ok())
        return Result<QImage>::failure(size.error());
    run.sourceSize = turnsQuarter(reader) ? stored.transposed() : stored;
    return readCapped(reader, stored, run.longestSide);
}

// The header did not tell the size: decode in full to learn it, then, if it
// is too large, drop that image and decode again at the capped size.
Result<QImage> readWithUnknownSize(QImageReader& reader, const QByteArray& bytes, const QByteArray& format, DecodeRun& run)
{
    const bool turned = turnsQuarter(reader);
    Result<QImage> full = readImage(reader);
    if (!full.ok())
        return full;
    const QSize upright = full.value().size();
    if (const Status size = detail::checkSourceSize(upright); !size.ok())
        return Result<QImage>::failure(size.error());
    run.sourceSize = upright;
    if (cappedSize(upright, run.longestSide) == upright)
        return keptFrom(full.value(), run.longestSide);
    full.value() = QImage();
    MemoryReader again(bytes, format);
    return readCapped(again.reader, turned ? upright.transposed() : upright, run.longestSide);
}

Result<QImage> decodeWithQt(const QByteArray& bytes, const QByteArray& format, DecodeRun& run)
{
    allowFullSizeDecodes();
    if (const Status length = checkLength(bytes, format); !length.ok())
        return Result<QImage>::failure(length.error());
    MemoryReader source(bytes, format);
    if (!source.reader.canRead())
        return Result<QImage>::failure(kUnknownFormatReason);
    const QSize stored = source.reader.size();
    return stored.isValid() ? readWithKnownSize(source.reader, stored, run)
                            : readWithUnknownSize(source.reader, bytes, format, run);
}

} // namespace

QSize cappedSize(QSize size, int longestSide)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= longestSide)
        return size;
    const double scale = double(longestSide) / longer;
    const auto scaledSide = [scale](int side) { return std::max(1, int(roundHalfAway(side * scale))); };
    return {scaledSide(size.width()), scaledSide(size.height())};
}

namespace {

qint64 keptBytesPerPixel(bool deep, bool oneChannel)
{
    const qint64 widened = deep ? kMaxBytesPerPixel : kShallowPixelBytes;
    return oneChannel ? widened / kChannelsWidened : widened;
}

// What a Qt plugin decodes: the whole image in the format it names.
detail::HeaderEstimate estimateQtHeader(const QByteArray& bytes, const QByteArray& format)
{
    MemoryReader reader(bytes, format);
    const QSize size = reader.reader.size();
    const QImage::Format decoded = reader.reader.imageFormat();
    const qint64 pixelBytes = decoded == QImage::Format_Invalid
                                ? kMaxBytesPerPixel
                                : std::max(1, QImage::toPixelFormat(decoded).bitsPerPixel() / 8);
    const bool deep = decoded == QImage::Format_Invalid || hasDeepChannels(decoded);
    return {size, deep, qint64(size.width()) * size.height() * pixelBytes};
}

std::optional<detail::HeaderEstimate> estimateHeader(const QByteArray& bytes)
{
    const Sniffed sniffed = sniff(bytes);
    switch (sniffed.codec) {
    case Codec::Png:
        return detail::estimatePngHeader(bytes);
    case Codec::Jpeg:
        return detail::estimateJpegHeader(bytes);
    case Codec::Gif:
        return detail::estimateGifHeader(bytes);
    case Codec::Tga:
        return detail::estimateTgaHeader(bytes);
    case Codec::Qt:
        return estimateQtHeader(bytes, sniffed.qtFormat);
    case Codec::Unknown:
        break;
    }
    return std::nullopt;
}

Result<QImage> decodeWith(const QByteArray& bytes, DecodeRun& run)
{
    if (bytes.isEmpty())
        return Result<QImage>::failure(kEmptyReason);
    const Sniffed sniffed = sniff(bytes);
    switch (sniffed.codec) {
    case Codec::Png:
        return detail::decodePng(bytes, run);
    case Codec::Jpeg:
        return detail::decodeJpeg(bytes, run);
    case Codec::Gif:
        return detail::decodeGif(bytes, run);
    case Codec::Tga:
        return detail::decodeTga(bytes, run);
    case Codec::Qt:
        return decodeWithQt(bytes, sniffed.qtFormat, run);
    case Codec::Unknown:
        break;
    }
    return Result<QImage>::failure(kUnknownFormatReason);
}

} // namespace

Result<QImage> decodeImage(const QByteArray& bytes)
{
    DecodeRun run;
    return decodeWith(bytes, run);
}

Result<DecodedImage> decodeSource(const QByteArray& bytes, int longestSide, GreySource grey)
{
    DecodeRun run{std::clamp(longestSide, 1, kMaxSourceSide), grey, {}};
    Result<QImage> decoded = decodeWith(bytes, run);
    if (!decoded.ok())
        return Result<DecodedImage>::failure(decoded.error());
    return DecodedImage{std::move(decoded).value(), run.sourceSize};
}

DecodeEstimate estimateDecode(const QByteArray& bytes, int longestSide, GreySource grey)
{
    const std::optional<detail::HeaderEstimate> header = bytes.isEmpty() ? std::nullopt : estimateHeader(bytes);
    const bool known = header && !header->size.isEmpty();
    // Not known: the largest source, decoded whole at 16 bits.
    const QSize size = known ? header->size : QSize(kMaxSourceSide, kMaxSourceSide);
    const bool deep = known ? header->deep : true;
    const qint64 fullSizeBytes = known ? header->fullSizeBytes : qint64(size.width()) * size.height() * kMaxBytesPerPixel;
    const QSize kept = cappedSize(size, longestSide);
    const bool oneChannel = grey == GreySource::OneChannel && known && header->oneChannel;
    const qint64 keptPixelBytes = keptBytesPerPixel(deep, oneChannel);
    // Scaling to the kept size: one source row, and three rows of sums (four
    // 64-bit channels) per kept column.
    constexpr qint64 kSumRowBytes = qint64(3) * 4 * 8;
    const qint64 scalingBytes = kept == size ? 0 : size.width() * kMaxBytesPerPixel + kept.width() * kSumRowBytes;
    DecodeEstimate estimate;
    estimate.size = known ? size : QSize();
    estimate.deep = deep;
    estimate.keptPixelBytes = int(keptPixelBytes);
    estimate.peakBytes = fullSizeBytes + qint64(kept.width()) * kept.height() * keptPixelBytes + scalingBytes;
    return estimate;
}

} // namespace vuredare
