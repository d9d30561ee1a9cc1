#include "pipeline/png_encoder.h"

#include "pipeline/image.h"
#include "pipeline/parallel.h"
#include "pipeline/png_encoder_deflate.h"
#include "pipeline/png_encoder_internal.h"
#include "pipeline/png_text.h"

#include <libdeflate.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

namespace vuredare {

namespace {

using detail::PngEncodeOptions;
using detail::PngFilter;
using detail::SegmentEncoding;
using Bytes = std::vector<uchar>;

constexpr std::array<uchar, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
// Rows are grouped into segments of at least this many source bytes; each
// segment is filtered and deflated on its own, so this is the grain of the
// parallel work. It depends on the image alone, which keeps the output the
// same on every machine.
constexpr size_t kSegmentBytes = size_t(256) * 1024;
constexpr qsizetype kMaxChunkBytes = 0x7fffffff;
// Per chunk: length, type and CRC.
constexpr qsizetype kChunkFrameBytes = 12;
// The zlib header and the Adler-32 that closes the stream.
constexpr qsizetype kZlibFrameBytes = 6;
constexpr QByteArrayView kIdat("IDAT");
// Deflate with a 32 KiB window; the level hint says "default", as segments may
// mix levels and decoders ignore it.
constexpr std::array<uchar, 2> kZlibHeader = {0x78, 0x9c};
// Adler-32 of no bytes.
constexpr uint32_t kAdlerStart = 1;

enum class ColourType : uchar { Grey = 0, Rgb = 2, Rgba = 6 };

// How the pixels are laid out in the file's rows.
struct RowLayout {
    ColourType colourType;
    int channels;
    int sampleBytes;
    int width;

    int pixelBytes() const { return channels * sampleBytes; }
    size_t rowBytes() const { return size_t(width) * size_t(pixelBytes()); }
    // A filtered row starts with its filter type byte.
    size_t filteredRowBytes() const { return rowBytes() + 1; }
};

int channelsOf(ColourType type)
{
    switch (type) {
    case ColourType::Grey:
        return 1;
    case ColourType::Rgb:
        return 3;
    case ColourType::Rgba:
        return 4;
    }
    return 4;
}

// Copies the first Channels samples of each RGBA pixel, big-endian.
template <typename T, int Channels>
void packRow(const uchar* source, int width, uchar* out)
{
    const T* pixel = reinterpret_cast<const T*>(source);
    for (int x = 0; x < width; ++x, pixel += 4) {
        for (int c = 0; c < Channels; ++c) {
            if constexpr (sizeof(T) == 2) {
                *out++ = uchar(pixel[c] >> 8);
                *out++ = uchar(pixel[c]);
            } else {
                *out++ = pixel[c];
            }
        }
    }
}

using PackRowFunction = void (*)(const uchar* source, int width, uchar* out);

template <typename T>
PackRowFunction packRowFunction(ColourType type)
{
    switch (type) {
    case ColourType::Grey:
        return &packRow<T, 1>;
    case ColourType::Rgb:
        return &packRow<T, 3>;
    case ColourType::Rgba:
        return &packRow<T, 4>;
    }
    return &packRow<T, 4>;
}

// Written without branches so that the compiler can vectorise the row loop.
inline int paethPredictor(int left, int up, int upLeft)
{
    const int toLeft = std::abs(up - upLeft);
    const int toUp = std::abs(left - upLeft);
    const int toUpLeft = std::abs(left + up - 2 * upLeft);
    const int upOrUpLeft = toUp <= toUpLeft ? up : upLeft;
    return toLeft <= toUp && toLeft <= toUpLeft ? left : upOrUpLeft;
}

#ifdef __SSE2__
// |a - b| of eight 16-bit lanes.
inline __m128i absoluteDifference(__m128i a, __m128i b)
{
    const __m128i difference = _mm_sub_epi16(a, b);
    return _mm_max_epi16(difference, _mm_sub_epi16(_mm_setzero_si128(), difference));
}

// Eight bytes widened to 16-bit lanes.
inline __m128i widened(const uchar* bytes)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)), _mm_setzero_si128());
}

// The Paeth-filtered bytes from `pixelBytes` on, eight at a time, as
// paethPredictor chooses (its sums fit 16-bit lanes): the compiler widens
// them to 32 bits, which halves the lanes. Returns where it stopped.
size_t paethWide(const uchar* row, const uchar* previous, size_t length, size_t pixelBytes, uchar* out)
{
    constexpr size_t kLanes = 8;
    size_t i = pixelBytes;
    for (; i + kLanes <= length; i += kLanes) {
        const __m128i left = widened(row + i - pixelBytes);
        const __m128i up = widened(previous + i);
        const __m128i upLeft = widened(previous + i - pixelBytes);
        const __m128i toLeft = absoluteDifference(up, upLeft);
        const __m128i toUp = absoluteDifference(left, upLeft);
        const __m128i toUpLeft = absoluteDifference(_mm_add_epi16(left, up), _mm_add_epi16(upLeft, upLeft));
        // Lanes where the left byte or the one above is not chosen.
        const __m128i notLeft = _mm_or_si128(_mm_cmpgt_epi16(toLeft, toUp), _mm_cmpgt_epi16(toLeft, toUpLeft));
        const __m128i notUp = _mm_cmpgt_epi16(toUp, toUpLeft);
        const __m128i upOrUpLeft = _mm_or_si128(_mm_andnot_si128(notUp, up), _mm_and_si128(notUp, upLeft));
        const __m128i predicted = _mm_or_si128(_mm_andnot_si128(notLeft, left), _mm_and_si128(notLeft, upOrUpLeft));
        const __m128i filtered = _mm_sub_epi16(widened(row + i), predicted);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_and_si128(filtered, _mm_set1_epi16(0xff)), _mm_setzero_si128()));
    }
    return i;
}
#else
size_t paethWide(const uchar* /*row*/, const uchar* /*previous*/, size_t /*length*/, size_t pixelBytes, uchar* /*out*/)
{
    return pixelBytes;
}
#endif

// The filter types of PNG, numbered as in the file.
enum class RowFilter : uchar { None, Sub, Up, Average, Paeth };
constexpr std::array kRowFilters = {RowFilter::None, RowFilter::Sub, RowFilter::Up, RowFilter::Average, RowFilter::Paeth};

// Writes the filter type byte and the filtered bytes of one row. `previous`
// is the row above (all zero for the first row).
void applyFilter(RowFilter filter, const uchar* row, const uchar* previous, size_t length, size_t pixelBytes, uchar* out)
{
    *out++ = uchar(filter);
    const size_t head = std::min(pixelBytes, length);
    switch (filter) {
    case RowFilter::None:
        std::memcpy(out, row, length);
        break;
    case RowFilter::Sub:
        std::memcpy(out, row, head);
        for (size_t i = pixelBytes; i < length; ++i)
            out[i] = uchar(row[i] - row[i - pixelBytes]);
        break;
    case RowFilter::Up:
        for (size_t i = 0; i < length; ++i)
            out[i] = uchar(row[i] - previous[i]);
        break;
    case RowFilter::Average:
        for (size_t i = 0; i < head; ++i)
            out[i] = uchar(row[i] - (previous[i] >> 1));
        for (size_t i = pixelBytes; i < length; ++i)
            out[i] = uchar(row[i] - ((row[i - pixelBytes] + previous[i]) >> 1));
        break;
    case RowFilter::Paeth:
        for (size_t i = 0; i < head; ++i)
            out[i] = uchar(row[i] - previous[i]);
        for (size_t i = paethWide(row, previous, length, pixelBytes, out); i < length; ++i)
            out[i] = uchar(row[i] - paethPredictor(row[i - pixelBytes], previous[i], previous[i - pixelBytes]));
        break;
    }
}

// Sum of the filtered bytes read as signed magnitudes: the usual estimate of
// how well a row will compress.
size_t signedMagnitudeSum(const uchar* bytes, size_t length)
{
    size_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += size_t(std::abs(int(static_cast<signed char>(bytes[i]))));
    return sum;
}

void filterRow(PngFilter filter, const uchar* row, const uchar* previous, size_t length, size_t pixelBytes, uchar* out,
               Bytes& scratch)
{
    if (filter != PngFilter::Adaptive) {
        applyFilter(RowFilter(filter), row, previous, length, pixelBytes, out);
        return;
    }
    scratch.resize(length + 1);
    size_t bestSum = std::numeric_limits<size_t>::max();
    for (RowFilter candidate : kRowFilters) {
        applyFilter(candidate, row, previous, length, pixelBytes, scratch.data());
        const size_t sum = signedMagnitudeSum(scratch.data() + 1, length);
        if (sum < bestSum) {
            bestSum = sum;
            std::memcpy(out, scratch.data(), length + 1);
        }
    }
}

// One run of rows, filtered and deflated on its own and stored as one IDAT
// chunk; joined in order they make one zlib stream.
struct Segment {
    int firstRow = 0;
    int endRow = 0;
    Bytes deflated;
    uLong adler = 0;
    uLong crc = 0; // of the chunk so far: type, data and (in the first) the zlib header
    bool ok = false;
    QString failure;
};

std::vector<Segment> planSegments(int height, size_t rowBytes)
{
    const int rowsPerSegment = int(std::min<size_t>((kSegmentBytes + rowBytes - 1) / rowBytes, size_t(height)));
    std::vector<Segment> segments;
    for (int row = 0; row < height; row += rowsPerSegment) {
        Segment segment;
        segment.firstRow = row;
        segment.endRow = std::min(height, row + rowsPerSegment);
        segments.push_back(std::move(segment));
    }
    return segments;
}

// The encodings meant for samples of this many bits; all of them when none is.
std::vector<SegmentEncoding> encodingsFor(const std::vector<SegmentEncoding>& encodings, int sampleBits)
{
    std::vector<SegmentEncoding> meant;
    std::copy_if(encodings.begin(), encodings.end(), std::back_inserter(meant),
                 [&](const SegmentEncoding& e) { return e.sampleBits == 0 || e.sampleBits == sampleBits; });
    return meant.empty() ? encodings : meant;
}

// threadCount 0: the pipeline's pool; 1: the calling thread only; n > 1: a
// pool of n threads.
template <typename Function>
void forEachIndex(size_t count, int threadCount, const Function& function)
{
    if (threadCount == 0) {
        forEachPiece(count, function);
    } else if (threadCount == 1) {
        forEachPiece(count, function, nullptr);
    } else {
        const Result<std::shared_ptr<WorkerThreads>> pool = WorkerThreads::start(threadCount);
        forEachPiece(count, function, pool.ok() ? pool.value().get() : nullptr);
    }
}

void appendBigEndian(QByteArray& out, quint32 value)
{
    const std::array<char, 4> bytes = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes.data(), qsizetype(bytes.size()));
}

uLong crcOf(uLong crc, QByteArrayView bytes)
{
    // crc32_z restarts when handed a null buffer, as an empty view may be.
    if (bytes.isEmpty())
        return crc;
    return crc32_z(crc, reinterpret_cast<const uchar*>(bytes.data()), size_t(bytes.size()));
}

void appendChunk(QByteArray& out, QByteArrayView type, QByteArrayView data)
{
    appendBigEndian(out, quint32(data.size()));
    out.append(type);
    out.append(data);
    appendBigEndian(out, quint32(crcOf(crcOf(crc32_z(0, nullptr, 0), type), data)));
}

// Where the rows of one batch come from: absolute row y is rows[y - first],
// for y from first - 1 (the row before the batch, when there is one) on.
struct RowWindow {
    std::vector<const uchar*> rows;
    int first = 0;

    const uchar* row(int y) const { return rows[size_t(y) + 1 - size_t(first)]; }
};

// The smallest colour type that holds every pixel of rows [firstRow, endRow) exactly.
template <typename T>
ColourType smallestColourTypeOf(const RowWindow& window, int firstRow, int endRow, int width)
{
    constexpr T opaque = std::numeric_limits<T>::max();
    bool grey = true;
    for (int y = firstRow; y < endRow; ++y) {
        const T* pixel = reinterpret_cast<const T*>(window.row(y));
        T alphaAnd = opaque;
        T colourDifference = 0;
        for (int x = 0; x < width; ++x, pixel += 4) {
            alphaAnd &= pixel[3];
            colourDifference |= T(pixel[0] ^ pixel[1]) | T(pixel[0] ^ pixel[2]);
        }
        if (alphaAnd != opaque)
            return ColourType::Rgba;
        grey = grey && colourDifference == 0;
    }
    return grey ? ColourType::Grey : ColourType::Rgb;
}

ColourType smallestColourTypeOf(const RowWindow& window, int firstRow, int endRow, int width, bool deep)
{
    return deep ? smallestColourTypeOf<quint16>(window, firstRow, endRow, width)
                : smallestColourTypeOf<uchar>(window, firstRow, endRow, width);
}

// The file written as its rows come, segment by segment: each segment whose
// rows are all in is filtered and deflated (those of one batch in parallel)
// and its chunk written at once, in order. What a segment becomes depends on
// its rows alone, so the bytes are the same however the rows are split into
// batches and whatever the number of threads.
class PngStream {
public:
    using Sink = PngStreamEncoder::Sink;

    PngStream(QSize size, bool deep, ColourType type, const PngEncodeOptions& options, PngTexts texts, Sink sink)
        : options_(options), sink_(std::move(sink)), texts_(std::move(texts)), height_(size.height())
    {
        const int sampleBytes = deep ? 2 : 1;
        segments_ = planSegments(size.height(), size_t(size.width()) * 4 * size_t(sampleBytes));
        layout_ = {type, channelsOf(type), sampleBytes, size.width()};
        packRow_ = deep ? packRowFunction<quint16>(type) : packRowFunction<uchar>(type);
        encodings_ = encodingsFor(options.encodings, sampleBytes * 8);
        sourceRowBytes_ = size_t(size.width()) * 4 * size_t(sampleBytes);
    }

    bool finished() const { return written_ == segments_.size(); }

    // Rows [rowsIn_, rowsIn_ + window rows); the window also holds the row
    // before them. Encodes and writes every segment they complete.
    Status addRows(const RowWindow& window, int endRow)
    {
        if (encodings_.empty())
            return Status::failure(QStringLiteral("PNG encoding failed: no encoding for these samples"));
        size_t end = written_;
        while (end < segments_.size() && segments_[end].endRow <= endRow)
            ++end;
        const size_t first = written_;
        forEachIndex(end - first, options_.threadCount,
                     [&](size_t i) { encodeSegment(window, segments_[first + i], first + i); });
        for (size_t i = first; i < end; ++i) {
            Segment& segment = segments_[i];
            if (!segment.ok)
                return Status::failure(segment.failure);
            if (Status wrote = writeSegment(i); !wrote.ok())
                return wrote;
            segment.deflated = Bytes();
        }
        written_ = end;
        return finished() ? writeEnd() : success();
    }

    // The first row that no written segment holds.
    int rowsEncoded() const { return written_ == 0 ? 0 : segments_[written_ - 1].endRow; }

private:
    void encodeSegment(const RowWindow& window, Segment& segment, size_t index) const
    {
        const bool deep = layout_.sampleBytes == 2;
        if (smallestColourTypeOf(window, segment.firstRow, segment.endRow, layout_.width, deep) > layout_.colourType) {
            segment.failure = QStringLiteral("PNG encoding failed: a pixel does not fit the colour type");
            return;
        }
        const bool last = index + 1 == segments_.size();
        const SegmentEncoding& encoding = chooseEncoding(window, segment);
        const Bytes filtered = filterRows(window, segment.firstRow, segment.endRow, encoding.filter);
        if (!deflatePiece(encoding.deflater, encoding.compressionLevel, filtered, last, segment.deflated)
            || qsizetype(segment.deflated.size()) > kMaxChunkBytes - kZlibFrameBytes) {
            segment.failure = QStringLiteral("PNG encoding failed");
            return;
        }
        // libdeflate's checksums are zlib's, several times faster.
        segment.adler = libdeflate_adler32(kAdlerStart, filtered.data(), filtered.size());
        uLong crc = crcOf(crc32_z(0, nullptr, 0), kIdat);
        if (index == 0)
            crc = crc32_z(crc, kZlibHeader.data(), kZlibHeader.size());
        segment.crc = libdeflate_crc32(uint32_t(crc), segment.deflated.data(), segment.deflated.size());
        segment.ok = true;
    }

    // The encoding that makes the segment's first rows smallest, the earlier
    // one on a tie. It depends on the segment's pixels alone, so every machine
    // chooses the same. Each trial is deflated as a whole stream: the sizes
    // compare alike and no piece has to be left open.
    const SegmentEncoding& chooseEncoding(const RowWindow& window, const Segment& segment) const
    {
        if (encodings_.size() == 1)
            return encodings_.front();
        const size_t rowBytes = layout_.filteredRowBytes();
        const size_t trialRows = options_.trialBytes / rowBytes + (options_.trialBytes % rowBytes != 0 ? 1 : 0);
        const int trialEnd = segment.firstRow + int(std::min(trialRows, size_t(segment.endRow - segment.firstRow)));
        const SegmentEncoding* chosen = &encodings_.front();
        size_t smallest = std::numeric_limits<size_t>::max();
        Bytes deflated;
        for (const SegmentEncoding& encoding : encodings_) {
            const Bytes filtered = filterRows(window, segment.firstRow, trialEnd, encoding.filter);
            if (deflatePiece(encoding.deflater, encoding.compressionLevel, filtered, true, deflated)
                && deflated.size() < smallest) {
                smallest = deflated.size();
                chosen = &encoding;
            }
        }
        return *chosen;
    }

    // The rows [firstRow, endRow) packed and filtered, each led by its
    // filter type byte.
    Bytes filterRows(const RowWindow& window, int firstRow, int endRow, PngFilter filter) const
    {
        const size_t rowBytes = layout_.rowBytes();
        const auto pixelBytes = size_t(layout_.pixelBytes());
        Bytes filtered(size_t(endRow - firstRow) * layout_.filteredRowBytes());
        Bytes previous(rowBytes, 0);
        Bytes current(rowBytes, 0);
        Bytes scratch;
        if (firstRow > 0)
            packRow_(window.row(firstRow - 1), layout_.width, previous.data());
        uchar* out = filtered.data();
        for (int y = firstRow; y < endRow; ++y) {
            packRow_(window.row(y), layout_.width, current.data());
            filterRow(filter, current.data(), previous.data(), rowBytes, pixelBytes, out, scratch);
            out += layout_.filteredRowBytes();
            std::swap(previous, current);
        }
        return filtered;
    }

    Status writeHeader() const
    {
        QByteArray header;
        appendBigEndian(header, quint32(layout_.width));
        appendBigEndian(header, quint32(height_));
        header.append(char(layout_.sampleBytes * 8));
        header.append(char(layout_.colourType));
        header.append(3, '\0'); // deflate, adaptive filtering, no interlace
        QByteArray start(reinterpret_cast<const char*>(kSignature.data()), qsizetype(kSignature.size()));
        appendChunk(start, "IHDR", header);
        appendTextChunks(start);
        return sink_(start);
    }

    // Before the image data, so that a reader finds them without inflating it.
    void appendTextChunks(QByteArray& file) const
    {
        for (const PngText& text : texts_)
            if (fitsTextChunk(text.key, text.text))
                appendChunk(file, "tEXt", textChunkData(text.key, text.text));
    }

    // Each segment is one IDAT chunk; the first opens the zlib stream and the
    // last closes it with the combined Adler-32.
    Status writeSegment(size_t index)
    {
        const Segment& segment = segments_[index];
        const bool first = index == 0;
        const bool last = index + 1 == segments_.size();
        if (first) {
            if (Status wrote = writeHeader(); !wrote.ok())
                return wrote;
        }
        adler_ = adler32_combine(adler_, segment.adler, z_off_t(segmentBytes(segment)));
        QByteArray frame;
        const auto payload = qsizetype(segment.deflated.size()) + (first ? 2 : 0) + (last ? 4 : 0);
        appendBigEndian(frame, quint32(payload));
        frame.append(kIdat);
        if (first)
            frame.append(reinterpret_cast<const char*>(kZlibHeader.data()), qsizetype(kZlibHeader.size()));
        if (Status wrote = sink_(frame); !wrote.ok())
            return wrote;
        const QByteArrayView data(reinterpret_cast<const char*>(segment.deflated.data()),
                                  qsizetype(segment.deflated.size()));
        if (Status wrote = sink_(data); !wrote.ok())
            return wrote;
        QByteArray tail;
        uLong crc = segment.crc;
        if (last) {
            appendBigEndian(tail, quint32(adler_));
            crc = crcOf(crc, tail);
        }
        appendBigEndian(tail, quint32(crc));
        return sink_(tail);
    }

    Status writeEnd() const
    {
        QByteArray end;
        appendChunk(end, "IEND", {});
        return sink_(end);
    }

    size_t segmentBytes(const Segment& segment) const
    {
        return size_t(segment.endRow - segment.firstRow) * layout_.filteredRowBytes();
    }

    PngEncodeOptions options_;
    Sink sink_;
    PngTexts texts_;
    int height_;
    std::vector<SegmentEncoding> encodings_;
    std::vector<Segment> segments_;
    size_t written_ = 0;
    uLong adler_ = adler32_z(0, nullptr, 0);
    RowLayout layout_{};
    PackRowFunction packRow_ = nullptr;
    size_t sourceRowBytes_ = 0;

public:
    // Bytes of one row as the stream takes it: RGBA, 8 or 16 bits a sample.
    size_t sourceRowBytes() const { return sourceRowBytes_; }
};

// The rows of a whole image, and the row before none.
RowWindow wholeImage(const QImage& image)
{
    RowWindow window;
    window.rows.reserve(size_t(image.height()) + 1);
    window.rows.push_back(nullptr);
    for (int y = 0; y < image.height(); ++y)
        window.rows.push_back(image.constScanLine(y));
    return window;
}

// The colour type that holds every pixel of the image exactly, found segment by segment.
ColourType smallestColourType(const QImage& image, const PngEncodeOptions& options)
{
    const bool deep = image.format() == QImage::Format_RGBA64;
    const RowWindow window = wholeImage(image);
    const std::vector<Segment> segments = planSegments(image.height(), size_t(image.width()) * 4 * size_t(deep ? 2 : 1));
    std::vector<ColourType> types(segments.size(), ColourType::Grey);
    forEachIndex(segments.size(), options.threadCount, [&](size_t i) {
        types[i] = smallestColourTypeOf(window, segments[i].firstRow, segments[i].endRow, image.width(), deep);
    });
    return types.empty() ? ColourType::Grey : *std::max_element(types.begin(), types.end());
}

QImage straightRgba(const QImage& image)
{
    return image.convertToFormat(keptFormat(image.format()));
}

ColourType colourTypeOf(PngColour colour)
{
    switch (colour) {
    case PngColour::Grey:
        return ColourType::Grey;
    case PngColour::Rgb:
        return ColourType::Rgb;
    case PngColour::Rgba:
        return ColourType::Rgba;
    }
    return ColourType::Rgba;
}

} // namespace

// The rows that a stream holds back: those of a segment not yet complete,
// and the row before them, copied out of the band they came in.
class PngStreamInput {
public:
    PngStreamInput(QSize size, bool deep, PngColour colour, const PngEncodeOptions& options, PngTexts texts,
                   PngStream::Sink sink)
        : stream_(size, deep, colourTypeOf(colour), options, std::move(texts), std::move(sink)), deep_(deep), size_(size)
    {
    }

    Status addRows(const QImage& band)
    {
        const QImage::Format format = deep_ ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
        if (band.format() != format || band.width() != size_.width() || rowsIn_ + band.height() > size_.height())
            return Status::failure(QStringLiteral("PNG encoding failed: rows of the wrong size or format"));
        // Rows from the first one that no written segment holds, and the row before it.
        const int first = stream_.rowsEncoded();
        RowWindow window;
        window.first = first;
        for (int y = first - 1; y < rowsIn_ + band.height(); ++y)
            window.rows.push_back(y < 0 ? nullptr : y < rowsIn_ ? held(y) : band.constScanLine(y - rowsIn_));
        rowsIn_ += band.height();
        if (Status added = stream_.addRows(window, rowsIn_); !added.ok())
            return added;
        return holdBack(window);
    }

    bool finished() const { return stream_.finished(); }

private:
    const uchar* held(int y) const { return held_.data() + size_t(y - heldFirst_) * stream_.sourceRowBytes(); }

    Status holdBack(const RowWindow& window)
    {
        const int first = std::max(stream_.rowsEncoded() - 1, 0);
        std::vector<uchar> kept(size_t(rowsIn_ - first) * stream_.sourceRowBytes());
        for (int y = first; y < rowsIn_; ++y)
            std::memcpy(kept.data() + size_t(y - first) * stream_.sourceRowBytes(), window.row(y), stream_.sourceRowBytes());
        held_ = std::move(kept);
        heldFirst_ = first;
        return success();
    }

    PngStream stream_;
    bool deep_;
    QSize size_;
    int rowsIn_ = 0;
    std::vector<uchar> held_;
    int heldFirst_ = 0;
};

PngTexts pngTextsOf(const QImage& image)
{
    PngTexts texts;
    for (const QString& key : image.textKeys())
        texts.push_back({key, image.text(key)});
    return texts;
}

PngStreamEncoder::PngStreamEncoder(QSize size, PixelDepth depth, PngColour colour, Sink sink, PngTexts texts)
    : input_(std::make_unique<PngStreamInput>(size, depth == PixelDepth::Bits16, colour, detail::PngEncodeOptions{},
                                              std::move(texts), std::move(sink)))
{
}

PngStreamEncoder::PngStreamEncoder(QSize size, PixelDepth depth, PngColour colour, Sink sink,
                                   const detail::PngEncodeOptions& options)
    : input_(
        std::make_unique<PngStreamInput>(size, depth == PixelDepth::Bits16, colour, options, PngTexts{}, std::move(sink)))
{
}

PngStreamEncoder::~PngStreamEncoder() = default;
PngStreamEncoder::PngStreamEncoder(PngStreamEncoder&&) noexcept = default;
PngStreamEncoder& PngStreamEncoder::operator=(PngStreamEncoder&&) noexcept = default;

Status PngStreamEncoder::addRows(const QImage& rows)
{
    return catchingFailures([&] { return input_->addRows(rows); });
}

bool PngStreamEncoder::finished() const
{
    return input_->finished();
}

namespace detail {

QByteArray encodePng(const QImage& image, const PngEncodeOptions& options)
{
    if (image.isNull())
        return {};
    try {
        const QImage pixels = straightRgba(image);
        const bool deep = pixels.format() == QImage::Format_RGBA64;
        const ColourType type = options.reduceColourType ? smallestColourType(pixels, options) : ColourType::Rgba;
        QByteArray file;
        PngStream stream(pixels.size(), deep, type, options, pngTextsOf(image), [&file](QByteArrayView bytes) -> Status {
            file.append(bytes);
            return success();
        });
        return stream.addRows(wholeImage(pixels), pixels.height()).ok() ? file : QByteArray();
    } catch (const std::exception&) {
        // Out of memory for a huge image: report it as an empty result.
        return {};
    }
}

} // namespace detail

QByteArray encodePng(const QImage& image)
{
    return detail::encodePng(image, detail::PngEncodeOptions{});
}

} // namespace vuredare
