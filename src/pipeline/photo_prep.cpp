#include "pipeline/photo_prep.h"

#include "base/rounding.h"
#include "pipeline/decode.h"
#include "pipeline/parallel.h"
#include "pipeline/photo_prep_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

// The two hot loops also get an AVX2 build, picked at load time on CPUs that
// have it: twice the doubles per instruction, the same IEEE operations, so the
// same results (contraction into FMA is off for this file).
#define VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]

namespace vuredare {

namespace {

constexpr int kMinRadius = 1;
constexpr int kMaxRadius = 64;
constexpr int kDirections = 8;
constexpr std::array kRingFactors{1.0, 0.5};
constexpr std::size_t kOffsetCount = kDirections * kRingFactors.size();
constexpr double kSampleCount = kOffsetCount + 1; // the pixel itself and its offsets
constexpr double kMidGrey = 0.5;
constexpr double kByteMax = 255;
constexpr double kLumaRed = 0.299;
constexpr double kLumaGreen = 0.587;
constexpr double kLumaBlue = 0.114;
constexpr int kBytesPerPixel = 4;
// Interior columns summed together; 8 sums fit the vector registers.
constexpr int kColumnBlock = 8;
// Rows a thread takes at a time.
constexpr int kChunkRows = 8;

// Float storage for a channel plane, of `capacity` values.
struct PlaneBuffer {
    std::unique_ptr<float[]> values;
    std::size_t capacity = 0;
};

// The plane of the last run is kept for the next: the filter reruns on every
// slider change, and page-faulting a fresh 16 MB plane costs about as much as
// filtering it. One spare at most, and none larger than the app's images.
class SparePlane {
public:
    static PlaneBuffer take(std::size_t size)
    {
        {
            std::lock_guard lock(mutex());
            if (spare().capacity >= size)
                return std::exchange(spare(), {});
        }
        return {std::make_unique_for_overwrite<float[]>(size), size};
    }

    static void keep(PlaneBuffer buffer)
    {
        if (buffer.capacity > kMaxKeptValues)
            return;
        std::lock_guard lock(mutex());
        std::swap(spare(), buffer);
    }

private:
    static constexpr std::size_t kMaxKeptValues = static_cast<std::size_t>(kMaxImageSide) * kMaxImageSide;

    static std::mutex& mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static PlaneBuffer& spare()
    {
        static PlaneBuffer spare;
        return spare;
    }
};

// The channel values of the whole image, one float per pixel, row by row.
// Not initialised: the row chunks fill it.
class ChannelPlane {
public:
    ChannelPlane(int width, int height) : width_(width), buffer_(SparePlane::take(static_cast<std::size_t>(width) * height))
    {
    }
    ~ChannelPlane() { SparePlane::keep(std::move(buffer_)); }
    ChannelPlane(const ChannelPlane&) = delete;
    ChannelPlane& operator=(const ChannelPlane&) = delete;

    const float* row(int y) const { return buffer_.values.get() + static_cast<std::size_t>(y) * width_; }
    float* row(int y) { return buffer_.values.get() + static_cast<std::size_t>(y) * width_; }

private:
    int width_;
    PlaneBuffer buffer_;
};

int sourceIndex(int index, int size, bool wrap)
{
    if (!wrap)
        return std::clamp(index, 0, size - 1);
    const int reduced = index % size;
    return reduced < 0 ? reduced + size : reduced;
}

// Where the samples of one image come from. In the columns
// [interiorBegin, interiorEnd) every offset stays inside the row, so those
// columns need no wrapping or clamping and vectorise; the edge columns read
// through a table of their reduced columns.
struct SampleLayout {
    std::vector<QPoint> offsets;
    int interiorBegin = 0;
    int interiorEnd = 0;
    std::vector<int> edgeColumns;
    std::vector<int> edgeSourceColumns; // kOffsetCount entries per edge column, in offset order
};

SampleLayout makeSampleLayout(int width, const PhotoPrepOptions& options)
{
    SampleLayout layout;
    layout.offsets = photoPrepOffsets(photoPrepSampleRadius(options));
    int leftReach = 0;
    int rightReach = 0;
    for (const QPoint& offset : layout.offsets) {
        leftReach = std::max(leftReach, -offset.x());
        rightReach = std::max(rightReach, offset.x());
    }
    layout.interiorBegin = std::min(leftReach, width);
    layout.interiorEnd = std::max(width - rightReach, layout.interiorBegin);
    const auto addEdgeColumns = [&](int begin, int end) {
        for (int x = begin; x < end; ++x) {
            layout.edgeColumns.push_back(x);
            for (const QPoint& offset : layout.offsets)
                layout.edgeSourceColumns.push_back(sourceIndex(x + offset.x(), width, options.seamless));
        }
    };
    addEdgeColumns(0, layout.interiorBegin);
    addEdgeColumns(layout.interiorEnd, width);
    return layout;
}

// Each term of a channel value depends on one byte only, so the terms are
// looked up rather than divided per pixel; the sums keep their order.
class ChannelReader {
public:
    explicit ChannelReader(int channel) : singleByte_(channel >= 1 && channel <= kBytesPerPixel ? channel - 1 : kLuminance)
    {
        for (int byte = 0; byte < kByteLevels; ++byte) {
            const double unit = byte / kByteMax;
            single_[byte] = static_cast<float>(unit);
            red_[byte] = unit * kLumaRed;
            green_[byte] = unit * kLumaGreen;
            blue_[byte] = unit * kLumaBlue;
        }
    }

    void readRow(const uchar* rgba, int width, float* values) const
    {
        if (singleByte_ != kLuminance) {
            for (int x = 0; x < width; ++x)
                values[x] = single_[rgba[kBytesPerPixel * x + singleByte_]];
            return;
        }
        for (int x = 0; x < width; ++x) {
            // x < width, so the offset fits an int; widening it would change the measured vector code.
            // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result)
            const uchar* pixel = rgba + kBytesPerPixel * x;
            values[x] = static_cast<float>(red_[pixel[0]] + green_[pixel[1]] + blue_[pixel[2]]);
        }
    }

private:
    static constexpr int kLuminance = -1;
    static constexpr int kByteLevels = 256;

    int singleByte_;
    std::array<float, kByteLevels> single_;
    std::array<double, kByteLevels> red_;
    std::array<double, kByteLevels> green_;
    std::array<double, kByteLevels> blue_;
};

using SampleRows = std::array<const float*, kOffsetCount>;

// Means of `count` interior columns of one row. samples[k] points at the
// sample of offset k for the first of them. Columns are summed in blocks whose
// sums stay in registers across all offsets.
VECTOR_CLONES void interiorMeans(const float* own, const SampleRows& samples, int count, float* means)
{
    int i = 0;
    for (; i + kColumnBlock <= count; i += kColumnBlock) {
        std::array<double, kColumnBlock> sums;
        for (int j = 0; j < kColumnBlock; ++j)
            sums[j] = own[i + j];
            // Unrolled whole, the block's additions vectorise as one piece.
#pragma GCC unroll kOffsetCount
        for (const float* row : samples) {
            for (int j = 0; j < kColumnBlock; ++j)
                sums[j] += row[i + j];
        }
        for (int j = 0; j < kColumnBlock; ++j)
            means[i + j] = static_cast<float>(sums[j] / kSampleCount);
    }
    for (; i < count; ++i) {
        double sum = own[i];
        for (const float* row : samples)
            sum += row[i];
        means[i] = static_cast<float>(sum / kSampleCount);
    }
}

// Every sum starts with the pixel's own value and adds the offsets in list
// order, in double, so the interior and the edges agree bit for bit with a
// per-pixel loop.
void localMeanRow(const ChannelPlane& plane, const SampleLayout& layout, int y, int height, bool wrap, float* means)
{
    SampleRows rows;
    for (std::size_t k = 0; k < kOffsetCount; ++k)
        rows[k] = plane.row(sourceIndex(y + layout.offsets[k].y(), height, wrap));
    const float* own = plane.row(y);

    const int begin = layout.interiorBegin;
    const int interiorCount = layout.interiorEnd - begin;
    if (interiorCount > 0) {
        SampleRows interiorSamples;
        for (std::size_t k = 0; k < kOffsetCount; ++k)
            interiorSamples[k] = rows[k] + begin + layout.offsets[k].x();
        interiorMeans(own + begin, interiorSamples, interiorCount, means + begin);
    }

    const int* sourceColumns = layout.edgeSourceColumns.data();
    for (const int x : layout.edgeColumns) {
        double sum = own[x];
        for (std::size_t k = 0; k < kOffsetCount; ++k)
            sum += rows[k][sourceColumns[k]];
        sourceColumns += kOffsetCount;
        means[x] = static_cast<float>(sum / kSampleCount);
    }
}

// Also sends NaN (only reachable through non-finite options) to 0, which keeps
// the byte conversion below defined.
double clampUnit(double value)
{
    return value > 0 ? (value < 1 ? value : 1) : 0;
}

// `unit` lies in 0..1, so the level lies in 0..255 and needs no clamping.
// Truncating and adding one from a half upwards rounds half away from zero
// exactly like roundHalfAway, in a form that vectorises.
uchar unitToByte(double unit)
{
    const double level = unit * kByteMax;
    const double whole = static_cast<int>(level);
    return static_cast<uchar>(level - whole >= 0.5 ? whole + 1 : whole);
}

VECTOR_CLONES void writeOutputRow(const float* channel, const float* means, int width, const PhotoPrepOptions& options,
                                  uchar* rgba)
{
    // Copies: the byte stores could alias `options`, which would stop vectorising.
    const double amount = options.amount;
    const double smoothing = options.smoothing;
    const double contrast = options.contrast;
    // 1 - u or u as base + sign * u, exactly equal, keeps the loop free of the
    // branch that gcc does not vectorise.
    const double base = options.invert ? 1 : 0;
    const double sign = options.invert ? -1 : 1;
    for (int x = 0; x < width; ++x) {
        const double c = channel[x];
        const double m = means[x];
        const double t = clampUnit(c - m + kMidGrey);
        const double d = c + (t - c) * amount;
        const double s = d + (m - d) * smoothing;
        const double u = clampUnit((s - kMidGrey) * contrast + kMidGrey);
        const double v = base + sign * u;
        const uchar q = unitToByte(v);
        // NOLINTNEXTLINE(bugprone-implicit-widening-of-multiplication-result): as in readRow.
        uchar* pixel = rgba + kBytesPerPixel * x;
        pixel[0] = q;
        pixel[1] = q;
        pixel[2] = q;
        pixel[3] = static_cast<uchar>(kByteMax);
    }
}

// Runs work(rowBegin, rowEnd) over all rows in chunks of kChunkRows, on the
// threads of `pool`, or on the calling thread alone without a pool.
template <typename Work>
void forEachRowChunk(WorkerThreads* pool, int rows, const Work& work)
{
    const auto chunks = std::size_t((rows + kChunkRows - 1) / kChunkRows);
    forEachPiece(
        chunks,
        [&work, rows](std::size_t chunk) {
            const int begin = int(chunk) * kChunkRows;
            work(begin, std::min(begin + kChunkRows, rows));
        },
        pool);
}

} // namespace

int photoPrepRadius(double radius)
{
    // Bounded before rounding so that huge values and NaN cannot overflow it;
    // no result changes by that.
    const double bounded = radius > kMinRadius - 1 ? std::min(radius, kMaxRadius + 1.0) : kMinRadius - 1;
    return std::clamp(static_cast<int>(roundHalfAway(bounded)), kMinRadius, kMaxRadius);
}

int photoPrepSampleRadius(const PhotoPrepOptions& options)
{
    constexpr double kLargestScale = double(kMaxSourceSide) / kMaxImageSide;
    const double scale = options.radiusScale > 1 ? std::min(options.radiusScale, kLargestScale) : 1;
    return static_cast<int>(roundHalfAway(photoPrepRadius(options.radius) * scale));
}

std::vector<QPoint> photoPrepOffsets(int r)
{
    std::vector<QPoint> offsets;
    offsets.reserve(kOffsetCount);
    for (int k = 0; k < kDirections; ++k) {
        const double angle = k * std::numbers::pi / 4;
        for (const double factor : kRingFactors) {
            offsets.emplace_back(static_cast<int>(roundHalfAway(std::cos(angle) * r * factor)),
                                 static_cast<int>(roundHalfAway(std::sin(angle) * r * factor)));
        }
    }
    return offsets;
}

QImage internal::photoPrepPixels(const QImage& source, const PhotoPrepOptions& options, WorkerThreads* pool)
{
    if (source.isNull())
        return {};
    // One buffer serves first as the premultiplied input and then, once every
    // channel row is read, as the output: a second 16 MB image would cost more
    // in page faults than the filtering.
    QImage image = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        throw std::bad_alloc();

    const int width = image.width();
    const int height = image.height();
    const SampleLayout layout = makeSampleLayout(width, options);
    const ChannelReader reader(options.channel);
    ChannelPlane plane(width, height);

    forEachRowChunk(pool, height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            reader.readRow(std::as_const(image).constScanLine(y), width, plane.row(y));
    });
    // Detaches here, on one thread, when the converted image still shares the
    // caller's pixels.
    if (!image.reinterpretAsFormat(QImage::Format_RGBA8888))
        throw std::bad_alloc();
    uchar* const outputBits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();

    // The means read rows of other chunks, so every channel row is in first.
    forEachRowChunk(pool, height, [&](int begin, int end) {
        std::vector<float> means(width);
        for (int y = begin; y < end; ++y) {
            localMeanRow(plane, layout, y, height, options.seamless, means.data());
            writeOutputRow(plane.row(y), means.data(), width, options, outputBits + y * bytesPerLine);
        }
    });
    return image;
}

QImage photoPrepPixels(const QImage& source, const PhotoPrepOptions& options)
{
    return internal::photoPrepPixels(source, options, pipelinePool());
}

ImagePtr applyPhotoPrep(const ImagePtr& source, const PhotoPrepOptions& options)
{
    if (!source || source->pixels().isNull())
        return source;
    return Image::fromPixels(photoPrepPixels(source->pixels(), options));
}

} // namespace vuredare
