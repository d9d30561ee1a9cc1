#include "pipeline/png_whole_stream.h"

#include "pipeline/capped_rows.h"

#include <QByteArrayView>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <libdeflate.h>

namespace vuredare::detail {

namespace {

// Larger data streams through libspng a row at a time instead. This much
// takes a 4096 x 4096 RGBA source at 8 bits (64 MiB inflated) whole, or one
// of 8192 x 8192 grey.
constexpr qint64 kMostInflatedBytes = qint64(128) << 20;
constexpr qsizetype kSignatureBytes = 8;
constexpr qsizetype kChunkFrameBytes = 12; // length, type and checksum
constexpr quint32 kMostChunkLength = 0x7FFFFFFF;
constexpr int kPaeth = 4;

int channelsOf(int colourType)
{
    switch (colourType) {
    case 0: // grey
        return 1;
    case 2: // RGB
        return 3;
    case 4: // grey and alpha
        return 2;
    case 6: // RGBA
        return 4;
    default: // a palette
        return 0;
    }
}

size_t rowBytesOf(const PngHeader& header)
{
    return size_t(header.size.width()) * size_t(channelsOf(header.colourType) * header.bitDepth / 8);
}

quint32 bigEndian32(const uchar* bytes)
{
    return qFromBigEndian<quint32>(bytes);
}

bool isLetters(const uchar* type)
{
    for (int i = 0; i < 4; ++i) {
        const uchar letter = type[i] | 0x20;
        if (letter < 'a' || letter > 'z')
            return false;
    }
    return true;
}

// An upper-case first letter: a decoder must know the chunk to read the file.
bool isCritical(const uchar* type)
{
    return (type[0] & 0x20) == 0;
}

// The data of the file's IDAT chunks, in order; nullopt unless every chunk
// fits the file and its checksum matches, the IDAT chunks come in one run,
// only ancillary chunks follow it, and an empty end chunk ends the file.
// The chunks before the image data are libspng's to judge.
std::optional<std::vector<QByteArrayView>> imageDataOf(const QByteArray& bytes)
{
    enum class Stage { BeforeData, InData, AfterData };
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    std::vector<QByteArrayView> pieces;
    Stage stage = Stage::BeforeData;
    for (qsizetype at = kSignatureBytes; at + kChunkFrameBytes <= size;) {
        const quint32 length = bigEndian32(data + at);
        const uchar* type = data + at + 4;
        if (length > kMostChunkLength || qsizetype(length) > size - at - kChunkFrameBytes || !isLetters(type)
            || libdeflate_crc32(0, type, length + 4) != bigEndian32(type + 4 + length))
            return std::nullopt;
        const QByteArrayView name(type, 4);
        const qsizetype next = at + kChunkFrameBytes + qsizetype(length);
        if (name == "IEND") {
            if (length != 0 || next != size || stage == Stage::BeforeData)
                return std::nullopt;
            return pieces;
        }
        if (name == "IDAT") {
            if (stage == Stage::AfterData)
                return std::nullopt;
            stage = Stage::InData;
            pieces.emplace_back(type + 4, qsizetype(length));
        } else if (stage != Stage::BeforeData) {
            stage = Stage::AfterData;
            if (isCritical(type))
                return std::nullopt;
        }
        at = next;
    }
    return std::nullopt;
}

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// The zlib stream of `pieces` inflated: exactly `inflatedBytes`, every
// byte of the stream used; null otherwise, or when memory runs out.
std::unique_ptr<uchar[]> inflateWhole(const std::vector<QByteArrayView>& pieces, size_t inflatedBytes)
{
    QByteArrayView stream = pieces.front();
    std::unique_ptr<char[]> gathered;
    if (pieces.size() > 1) {
        size_t total = 0;
        for (const QByteArrayView piece : pieces)
            total += size_t(piece.size());
        gathered.reset(new (std::nothrow) char[total]);
        if (!gathered)
            return nullptr;
        char* out = gathered.get();
        for (const QByteArrayView piece : pieces)
            out = std::copy(piece.begin(), piece.end(), out);
        stream = QByteArrayView(gathered.get(), qsizetype(total));
    }
    const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(libdeflate_alloc_decompressor());
    std::unique_ptr<uchar[]> inflated(new (std::nothrow) uchar[inflatedBytes]);
    if (!decompressor || !inflated)
        return nullptr;
    size_t used = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), size_t(stream.size()),
                                                                   inflated.get(), inflatedBytes, &used, nullptr);
    if (result != LIBDEFLATE_SUCCESS || used != size_t(stream.size()))
        return nullptr;
    return inflated;
}

unsigned paethPredictor(unsigned left, unsigned up, unsigned upLeft)
{
    const int towardsUp = int(up) - int(upLeft);
    const int towardsLeft = int(left) - int(upLeft);
    const unsigned fromLeft = unsigned(std::abs(towardsUp));
    const unsigned fromUp = unsigned(std::abs(towardsLeft));
    const unsigned fromUpLeft = unsigned(std::abs(towardsUp + towardsLeft));
    // The nearest of the three, left before up before up-left on a tie.
    const unsigned nearer = fromUp < fromLeft ? up : left;
    const unsigned nearest = fromUp < fromLeft ? fromUp : fromLeft;
    return fromUpLeft < nearest ? upLeft : nearer;
}

// Sub, Average and Paeth add a prediction from the unfiltered byte one
// pixel to the left: each byte of a pixel is a chain of its own, carried in
// registers (through memory, the stores and loads would set the pace).
template <int pixelBytes, typename Predict>
void unfilterChained(uchar* __restrict row, const uchar* __restrict previous, size_t length, Predict predict)
{
    unsigned left[pixelBytes] = {};
    unsigned upLeft[pixelBytes] = {};
    for (size_t i = 0; i < length; i += pixelBytes) {
        for (int k = 0; k < pixelBytes; ++k) {
            const unsigned up = previous[i + k];
            const unsigned value = (row[i + k] + predict(left[k], up, upLeft[k])) & 0xFFu;
            row[i + k] = uchar(value);
            left[k] = value;
            upLeft[k] = up;
        }
    }
}

template <typename Predict>
void unfilterChained(uchar* row, const uchar* previous, size_t length, int pixelBytes, Predict predict)
{
    switch (pixelBytes) {
    case 1:
        return unfilterChained<1>(row, previous, length, predict);
    case 2:
        return unfilterChained<2>(row, previous, length, predict);
    case 3:
        return unfilterChained<3>(row, previous, length, predict);
    case 4:
        return unfilterChained<4>(row, previous, length, predict);
    case 6:
        return unfilterChained<6>(row, previous, length, predict);
    default:
        return unfilterChained<8>(row, previous, length, predict);
    }
}

// Undoes the row's filter in place; `previous` is the row above, unfiltered
// (zeros above the first).
void unfilterRow(int filter, uchar* __restrict row, const uchar* __restrict previous, size_t length, int pixelBytes)
{
    switch (filter) {
    case 1: // Sub
        return unfilterChained(row, previous, length, pixelBytes, [](unsigned left, unsigned, unsigned) { return left; });
    case 2: // Up
        for (size_t i = 0; i < length; ++i)
            row[i] = uchar(row[i] + previous[i]);
        return;
    case 3: // Average
        return unfilterChained(row, previous, length, pixelBytes,
                               [](unsigned left, unsigned up, unsigned) { return (left + up) >> 1; });
    case kPaeth:
        return unfilterChained(row, previous, length, pixelBytes, paethPredictor);
    default: // None
        return;
    }
}

template <typename Sample>
Sample sampleAt(const uchar* row, size_t index)
{
    if constexpr (sizeof(Sample) == 1)
        return row[index];
    else
        return qFromBigEndian<quint16>(row + 2 * index);
}

// A file's row of `channels` samples a pixel as RGBA in the machine's byte
// order, grey repeated in red, green and blue, opaque without alpha.
template <typename Sample, int channels>
void widenRow(const uchar* row, int width, uchar* out)
{
    auto* pixel = reinterpret_cast<Sample*>(out);
    for (int x = 0; x < width; ++x, pixel += 4) {
        const size_t at = size_t(x) * channels;
        const Sample first = sampleAt<Sample>(row, at);
        const bool colour = channels >= 3;
        pixel[0] = first;
        pixel[1] = colour ? sampleAt<Sample>(row, at + 1) : first;
        pixel[2] = colour ? sampleAt<Sample>(row, at + 2) : first;
        pixel[3] = channels % 2 == 0 ? sampleAt<Sample>(row, at + channels - 1) : std::numeric_limits<Sample>::max();
    }
}

template <typename Sample>
void greyRow(const uchar* row, int width, uchar* out)
{
    auto* pixel = reinterpret_cast<Sample*>(out);
    for (int x = 0; x < width; ++x)
        pixel[x] = sampleAt<Sample>(row, size_t(x));
}

using RowConversion = void (*)(const uchar* row, int width, uchar* out);

template <typename Sample>
RowConversion conversionFor(int colourType, bool oneChannel)
{
    switch (channelsOf(colourType)) {
    case 1:
        return oneChannel ? greyRow<Sample> : widenRow<Sample, 1>;
    case 2:
        return widenRow<Sample, 2>;
    case 3:
        return widenRow<Sample, 3>;
    default:
        return widenRow<Sample, 4>;
    }
}

} // namespace

qint64 pngWholeStreamBytes(const PngHeader& header, qint64 fileBytes)
{
    if (header.interlaced || channelsOf(header.colourType) == 0 || (header.bitDepth != 8 && header.bitDepth != 16))
        return 0;
    const qint64 inflated = qint64(header.size.height()) * qint64(rowBytesOf(header) + 1);
    return inflated > kMostInflatedBytes ? 0 : inflated + fileBytes;
}

std::optional<Result<QImage>> decodePngWhole(const QByteArray& bytes, const PngHeader& header, QImage::Format format,
                                             int longestSide)
{
    if (pngWholeStreamBytes(header, bytes.size()) == 0)
        return std::nullopt;
    const std::optional<std::vector<QByteArrayView>> pieces = imageDataOf(bytes);
    if (!pieces)
        return std::nullopt;
    const size_t rowBytes = rowBytesOf(header);
    const size_t filteredRowBytes = rowBytes + 1;
    const std::unique_ptr<uchar[]> rows = inflateWhole(*pieces, size_t(header.size.height()) * filteredRowBytes);
    if (!rows)
        return std::nullopt;
    Result<CappedRows> started = CappedRows::start(header.size, format, longestSide);
    if (!started.ok())
        return Result<QImage>(Result<QImage>::failure(started.error()));
    CappedRows& capped = started.value();
    const bool oneChannel = format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
    const RowConversion convert = header.bitDepth == 16 ? conversionFor<quint16>(header.colourType, oneChannel)
                                                        : conversionFor<uchar>(header.colourType, oneChannel);
    const int pixelBytes = channelsOf(header.colourType) * header.bitDepth / 8;
    const std::vector<uchar> zeros(rowBytes, 0);
    const uchar* previous = zeros.data();
    for (int y = 0; y < header.size.height(); ++y) {
        uchar* row = rows.get() + size_t(y) * filteredRowBytes;
        if (row[0] > kPaeth)
            return std::nullopt;
        unfilterRow(row[0], row + 1, previous, rowBytes, pixelBytes);
        convert(row + 1, header.size.width(), capped.row());
        capped.rowDone();
        previous = row + 1;
    }
    return capped.finish();
}

} // namespace vuredare::detail
