#include "pipeline/decode_internal.h"
#include "pipeline/png_whole_stream.h"

#include <QByteArrayView>

// Header readers for the memory estimate: only the fields that say how large
// an image is and how its decoder holds it. Damage is left to the decoders.
namespace vuredare::detail {

namespace {

constexpr qint64 kShallowPixelBytes = 4; // RGBA, 8 bits a channel
constexpr qint64 kDeepPixelBytes = 8;    // RGBA, 16 bits a channel
// libjpeg keeps a progressive image's coefficients for the whole image: one
// 16-bit number per pixel and component (fewer with subsampled chroma).
constexpr qint64 kCoefficientBytes = 2;

int byteAt(const QByteArray& bytes, qsizetype at)
{
    return uchar(bytes[at]);
}

int bigEndian16(const QByteArray& bytes, qsizetype at)
{
    return byteAt(bytes, at) << 8 | byteAt(bytes, at + 1);
}

int littleEndian16(const QByteArray& bytes, qsizetype at)
{
    return byteAt(bytes, at) | byteAt(bytes, at + 1) << 8;
}

qint64 bigEndian32(const QByteArray& bytes, qsizetype at)
{
    return qint64(bigEndian16(bytes, at)) << 16 | bigEndian16(bytes, at + 2);
}

// Whether a chunk of `type` comes before the first IDAT; chunks cut short
// leave it unknown.
std::optional<bool> pngHasChunkBeforeData(const QByteArray& bytes, QByteArrayView type)
{
    constexpr qsizetype kFirstChunkAt = 8;  // after the signature
    constexpr qint64 kChunkFrameBytes = 12; // length, type and checksum
    qint64 at = kFirstChunkAt;
    while (at + 8 <= bytes.size()) {
        const QByteArrayView chunk = QByteArrayView(bytes).sliced(qsizetype(at) + 4, 4);
        if (chunk == type)
            return true;
        if (chunk == "IDAT")
            return false;
        at += kChunkFrameBytes + bigEndian32(bytes, qsizetype(at));
    }
    return std::nullopt;
}

qint64 pixelsOf(QSize size)
{
    return qint64(size.width()) * size.height();
}

bool isStartOfFrame(int marker)
{
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) are not frames.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isProgressiveFrame(int marker)
{
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

} // namespace

std::optional<HeaderEstimate> estimatePngHeader(const QByteArray& bytes)
{
    // Signature, then IHDR: length, type, width, height, bit depth, colour
    // type, compression, filter, interlace.
    constexpr qsizetype kWidthAt = 16;
    constexpr qsizetype kBitDepthAt = 24;
    constexpr qsizetype kColourTypeAt = 25;
    constexpr qsizetype kInterlaceAt = 28;
    constexpr int kGreyColourType = 0;
    if (bytes.size() <= kInterlaceAt)
        return std::nullopt;
    const auto side = [&](qsizetype at) { return bigEndian16(bytes, at) == 0 ? bigEndian16(bytes, at + 2) : -1; };
    const QSize size(side(kWidthAt), side(kWidthAt + 4));
    if (size.width() <= 0 || size.height() <= 0)
        return std::nullopt; // wider than 65535: the decoder refuses it
    const int bitDepth = byteAt(bytes, kBitDepthAt);
    HeaderEstimate estimate{size, bitDepth == 16, 0};
    // Interlaced passes each fill part of a row, so the whole image is decoded
    // first; a plain file that is not too large is inflated whole.
    const bool interlaced = byteAt(bytes, kInterlaceAt) != 0;
    if (interlaced)
        estimate.fullSizeBytes = pixelsOf(size) * (estimate.deep ? kDeepPixelBytes : kShallowPixelBytes);
    else
        estimate.fullSizeBytes = pngWholeStreamBytes({size, bitDepth, byteAt(bytes, kColourTypeAt), false}, bytes.size());
    // What decodePng() keeps as one channel; a tRNS chunk makes a level
    // transparent, and one that cannot be ruled out is counted as there.
    const bool transparentLevel = pngHasChunkBeforeData(bytes, "tRNS").value_or(true);
    estimate.oneChannel = byteAt(bytes, kColourTypeAt) == kGreyColourType && (bitDepth == 8 || bitDepth == 16) && !interlaced
                       && !transparentLevel;
    return estimate;
}

std::optional<HeaderEstimate> estimateJpegHeader(const QByteArray& bytes)
{
    qsizetype at = 2; // after the start of image
    while (at + 9 < bytes.size()) {
        if (byteAt(bytes, at) != 0xFF)
            return std::nullopt;
        const int marker = byteAt(bytes, at + 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (isStartOfFrame(marker)) {
            // Length, precision, height, width, component count.
            const QSize size(bigEndian16(bytes, at + 7), bigEndian16(bytes, at + 5));
            const int components = byteAt(bytes, at + 9);
            HeaderEstimate estimate{size, false, 0};
            if (isProgressiveFrame(marker))
                estimate.fullSizeBytes = pixelsOf(size) * components * kCoefficientBytes;
            return estimate;
        }
        at += 2 + bigEndian16(bytes, at + 2);
    }
    return std::nullopt;
}

std::optional<HeaderEstimate> estimateGifHeader(const QByteArray& bytes)
{
    // Signature, then the logical screen's width and height. The first frame's
    // palette indices are held whole (one byte a pixel).
    constexpr qsizetype kScreenAt = 6;
    if (bytes.size() < kScreenAt + 4)
        return std::nullopt;
    const QSize size(littleEndian16(bytes, kScreenAt), littleEndian16(bytes, kScreenAt + 2));
    return HeaderEstimate{size, false, pixelsOf(size)};
}

std::optional<HeaderEstimate> estimateTgaHeader(const QByteArray& bytes)
{
    // Width and height at 12 and 14; rows are decoded one at a time.
    constexpr qsizetype kSizeAt = 12;
    if (bytes.size() < kSizeAt + 4)
        return std::nullopt;
    return HeaderEstimate{QSize(littleEndian16(bytes, kSizeAt), littleEndian16(bytes, kSizeAt + 2)), false, 0};
}

} // namespace vuredare::detail
