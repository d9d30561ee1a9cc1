#include "pipeline/photo_prep.h"

#include "pipeline/photo_prep_internal.h"
#include "pipeline/rounding.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

namespace vuredare {

namespace {

constexpr int kMinRadius = 1;
constexpr int kMaxRadius = 64;
constexpr int kDirections = 8;
constexpr std::array kRingFactors{1.0, 0.5};
constexpr std::size_t kOffsetCount = kDirections * kRingFactors.size();
constexpr double kSampleCount = kOffsetCount + 1;  // the pixel itself and its offsets
constexpr double kMidGrey = 0.5;
constexpr double kByteMax = 255;
constexpr double kLumaRed = 0.299;
constexpr double kLumaGreen = 0.587;
constexpr double kLumaBlue = 0.114;
constexpr int kBytesPerPixel = 4;
// Interior columns summed together; 8 sums fit the SSE2 registers.
constexpr int kColumnBlock = 8;
// Rows a thread takes at a time.
constexpr int kChunkRows = 8;

// The channel values of the whole image, one float per pixel. Left
// uninitialised: the row chunks fill it, each thread touching its pages first.
class ChannelPlane {
public:
    ChannelPlane(int width, int height)
        : width_(width), values_(std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(width) * height)) {}

    const float* row(int y) const { return values_.get() + static_cast<std::size_t>(y) * width_; }
    float* row(int y) { return values_.get() + static_cast<std::size_t>(y) * width_; }

private:
    int width_;
    std::unique_ptr<float[]> values_;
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
    std::vector<int> edgeSourceColumns;  // kOffsetCount entries per edge column, in offset order
};

SampleLayout makeSampleLayout(int width, const PhotoPrepOptions& options)
{
    SampleLayout layout;
    layout.offsets = photoPrepOffsets(photoPrepRadius(options.radius));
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
    explicit ChannelReader(int channel)
        : singleByte_(channel >= 1 && channel <= kBytesPerPixel ? channel - 1 : kLuminance)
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
void interiorMeans(const float* own, const SampleRows& samples, int count, float* means)
{
    int i = 0;
    for (; i + kColumnBlock <= count; i += kColumnBlock) {
        std::array<double, kColumnBlock> sums;
        for (int j = 0; j < kColumnBlock; ++j)
            sums[j] = own[i + j];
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
void localMeanRow(const ChannelPlane& plane, const SampleLayout& layout, int y, int height, bool wrap,
                  float* means)
{
    SampleRows rows;
    for (std::size_t k = 0; k < kOffsetCount; ++k)
        rows[k] = plane.row(sourceIndex(y + layout.offsets[k].y(), height, wrap));
    const float* own = plane.row(y);

    const int begin = layout.interiorBegin;
    SampleRows interiorSamples;
    for (std::size_t k = 0; k < kOffsetCount; ++k)
        interiorSamples[k] = rows[k] + begin + layout.offsets[k].x();
    interiorMeans(own + begin, interiorSamples, layout.interiorEnd - begin, means + begin);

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

void writeOutputRow(const float* channel, const float* means, int width, const PhotoPrepOptions& options,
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
        uchar* pixel = rgba + kBytesPerPixel * x;
        pixel[0] = q;
        pixel[1] = q;
        pixel[2] = q;
        pixel[3] = static_cast<uchar>(kByteMax);
    }
}

// A pool of its own: callers are workers of the global pool, and chunks
// queued there behind other work could stall them. Its threads outlive a
// call, which saves starting them each time.
QThreadPool& filterPool()
{
    static QThreadPool pool;
    return pool;
}

// Runs work(rowBegin, rowEnd) over all rows in chunks, on the threads of
// `pool` as they come free, or on the calling thread alone without a pool.
// Returns when every chunk is done.
template <typename Work>
void forEachRowChunk(QThreadPool* pool, int rows, const Work& work)
{
    std::vector<int> chunkStarts;
    for (int begin = 0; begin < rows; begin += kChunkRows)
        chunkStarts.push_back(begin);
    const auto runChunk = [&work, rows](int begin) { work(begin, std::min(begin + kChunkRows, rows)); };
    if (!pool) {
        std::for_each(chunkStarts.begin(), chunkStarts.end(), runChunk);
        return;
    }
    QtConcurrent::blockingMap(pool, chunkStarts, runChunk);
}

} // namespace

int photoPrepRadius(double radius)
{
    // Bounded before rounding so that huge values and NaN cannot overflow it;
    // no result changes by that.
    const double bounded = radius > kMinRadius - 1 ? std::min(radius, kMaxRadius + 1.0) : kMinRadius - 1;
    return std::clamp(static_cast<int>(roundHalfAway(bounded)), kMinRadius, kMaxRadius);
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

QImage internal::photoPrepPixels(const QImage& source, const PhotoPrepOptions& options, QThreadPool* pool)
{
    if (source.isNull())
        return {};
    const QImage pixels = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QImage output(source.size(), QImage::Format_RGBA8888);
    if (pixels.isNull() || output.isNull())
        throw std::bad_alloc();

    const int width = pixels.width();
    const int height = pixels.height();
    const SampleLayout layout = makeSampleLayout(width, options);
    const ChannelReader reader(options.channel);
    ChannelPlane plane(width, height);

    forEachRowChunk(pool, height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            reader.readRow(pixels.constScanLine(y), width, plane.row(y));
    });
    // The means read rows of other chunks, so every channel row is in first.
    forEachRowChunk(pool, height, [&](int begin, int end) {
        std::vector<float> means(width);
        for (int y = begin; y < end; ++y) {
            localMeanRow(plane, layout, y, height, options.seamless, means.data());
            writeOutputRow(plane.row(y), means.data(), width, options, output.scanLine(y));
        }
    });
    return output;
}

QImage photoPrepPixels(const QImage& source, const PhotoPrepOptions& options)
{
    return internal::photoPrepPixels(source, options, &filterPool());
}

ImagePtr applyPhotoPrep(const ImagePtr& source, const PhotoPrepOptions& options)
{
    if (!source || source->pixels().isNull())
        return source;
    return Image::fromPixels(photoPrepPixels(source->pixels(), options));
}

} // namespace vuredare
