#include "batch/memory_budget.h"

#include <QFile>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace vuredare::batch {

namespace {

constexpr int kDeepBytesPerPixel = 8;    // RGBA, 16 bits a channel
constexpr int kShallowBytesPerPixel = 4; // RGBA, 8 bits a channel
// Photo prep's working copy (RGBA, 8 bits) and its plane of floats.
constexpr int kPhotoPrepBytesPerPixel = 4 + 4;
// A render holds the uploaded height image, the framebuffer, the driver's
// copy on read-back and the image read back; the encoder its filtered rows
// and their deflated form, about two images' worth.
constexpr int kRenderCopiesOfMap = 3;
constexpr int kEncoderCopiesOfMap = 2;

qint64 pixelsOf(QSize size)
{
    return qint64(size.width()) * size.height();
}

} // namespace

SourceHeader readSourceHeader(const QByteArray& bytes)
{
    return {bytes.size(), estimateDecode(bytes)};
}

ConversionPeak estimateConversion(const SourceHeader& header, const ConversionShape& shape)
{
    const DecodeEstimate& decode = header.decode;
    const QSize source = decode.size.isValid() ? decode.size : QSize(kMaxSourceSide, kMaxSourceSide);
    const qint64 kept = pixelsOf(cappedSize(source));
    const qint64 keptBytesPerPixel = decode.deep ? kDeepBytesPerPixel : kShallowBytesPerPixel;
    const qint64 mapBytesPerPixel = shape.depth == PixelDepth::Bits16 ? kDeepBytesPerPixel : kShallowBytesPerPixel;

    ConversionPeak peak;
    // The encoded bytes and the decoder's buffers, then the decoded image
    // beside the copy the height is made in (or photo prep's buffers).
    const qint64 heightBytes = kept * (keptBytesPerPixel + (shape.photoPrep ? kPhotoPrepBytesPerPixel : 0));
    peak.decoding = header.fileBytes + std::max(decode.peakBytes, kept * keptBytesPerPixel + heightBytes);
    // The height image, one render at a time, the maps rendered so far and
    // one encoding.
    const qint64 mapBytes = kept * mapBytesPerPixel;
    peak.afterDecoding = kept * keptBytesPerPixel + kRenderCopiesOfMap * mapBytes + shape.maps * mapBytes
                       + kEncoderCopiesOfMap * mapBytes;
    return peak;
}

qint64 physicalMemoryBytes()
{
    return qint64(::sysconf(_SC_PHYS_PAGES)) * qint64(::sysconf(_SC_PAGE_SIZE));
}

qint64 defaultMemoryBudget()
{
    return physicalMemoryBytes() / 2;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * qint64(::sysconf(_SC_PAGE_SIZE)) : 0;
}

std::optional<qint64> addressSpaceLeft()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 mapped = statm.readAll().split(' ').value(0).toLongLong() * qint64(::sysconf(_SC_PAGE_SIZE));
    return qint64(limit.rlim_cur) - mapped;
}

} // namespace vuredare::batch
