// PNG export: the project's encoder against Qt's QImageWriter and libpng, both
// at their default settings, on a 2048 x 2048 synthetic normal map (8 and 16
// bits) and its height map, the two shipped example normal maps and a normal
// map made from a photo; plus the runs that chose the encoder's segment encodings, the length
// of its trials and its colour-type reduction. "bytes" is the size of the file.

#include "base/asset_root.h"
#include "pipeline/png_encoder.h"
#include "pipeline/png_encoder_internal.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <vector>

using vuredare::detail::Deflater;
using vuredare::detail::PngEncodeOptions;
using vuredare::detail::PngFilter;
using vuredare::detail::SegmentEncoding;

namespace {

constexpr int kMapSide = 2048;
constexpr int kRepetitions = 5;

struct HeightField {
    std::vector<double> heights;
    int width = 0;
    int height = 0;

    double at(int x, int y) const
    {
        return heights[size_t(std::clamp(y, 0, height - 1)) * size_t(width) + size_t(std::clamp(x, 0, width - 1))];
    }
};

// A smooth surface of random waves with a falling spectrum plus photo grain,
// quantised to 8 bits as a loaded height image is.
HeightField wavyHeightField(int side)
{
    constexpr int waveCount = 24;
    constexpr double grain = 2.0 / 255.0;
    constexpr double twoPi = 2.0 * std::numbers::pi;
    struct Wave {
        double kx, ky, phase, amplitude;
    };
    QRandomGenerator random(7);
    std::vector<Wave> waves;
    for (int i = 0; i < waveCount; ++i) {
        const double wavelength = 8.0 * std::pow(64.0, random.generateDouble()); // 8 to 512 px
        const double angle = random.generateDouble() * twoPi;
        const double k = twoPi / wavelength;
        const double amplitude = 0.5 * wavelength / 512.0 / std::sqrt(double(waveCount));
        waves.push_back({k * std::cos(angle), k * std::sin(angle), random.generateDouble() * twoPi, amplitude});
    }
    HeightField field{std::vector<double>(size_t(side) * size_t(side), 0.5), side, side};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            double& height = field.heights[size_t(y) * size_t(side) + size_t(x)];
            for (const Wave& wave : waves)
                height += wave.amplitude * std::sin(wave.kx * x + wave.ky * y + wave.phase);
            height += (random.generateDouble() - 0.5) * grain;
            height = std::round(std::clamp(height, 0.0, 1.0) * 255.0) / 255.0;
        }
    }
    return field;
}

// Tangent-space normals by central differences, stored as n * 0.5 + 0.5 in
// samples of type T (8 or 16 bits).
template <typename T = uchar>
QImage normalMap(const HeightField& field)
{
    constexpr double strength = 32.0;
    constexpr double maximum = std::numeric_limits<T>::max();
    constexpr bool deep = sizeof(T) == 2;
    QImage image(field.width, field.height, deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    for (int y = 0; y < field.height; ++y) {
        T* pixel = reinterpret_cast<T*>(image.scanLine(y));
        for (int x = 0; x < field.width; ++x, pixel += 4) {
            const double dx = (field.at(x + 1, y) - field.at(x - 1, y)) * 0.5 * strength;
            const double dy = (field.at(x, y + 1) - field.at(x, y - 1)) * 0.5 * strength;
            const double length = std::sqrt(dx * dx + dy * dy + 1.0);
            const double normal[3] = {-dx / length, dy / length, 1.0 / length};
            for (int c = 0; c < 3; ++c)
                pixel[c] = T(std::lround((normal[c] * 0.5 + 0.5) * maximum));
            pixel[3] = T(maximum);
        }
    }
    return image;
}

QImage heightMap(const HeightField& field)
{
    QImage image(field.width, field.height, QImage::Format_RGBA8888);
    for (int y = 0; y < field.height; ++y) {
        uchar* pixel = image.scanLine(y);
        for (int x = 0; x < field.width; ++x, pixel += 4) {
            const auto grey = uchar(std::lround(field.at(x, y) * 255.0));
            pixel[0] = pixel[1] = pixel[2] = grey;
            pixel[3] = 255;
        }
    }
    return image;
}

QImage exampleImage(const QString& name)
{
    const QImage image(vuredare::assetFilePath(QStringLiteral("assets/examples/") + name));
    if (image.isNull())
        qFatal("Missing example image %s", qPrintable(name));
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// A photo's luminance taken as the height, as the app does with photo prep off.
HeightField photoHeights(const QString& name)
{
    const QImage grey = exampleImage(name).convertToFormat(QImage::Format_Grayscale8);
    HeightField field{{}, grey.width(), grey.height()};
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x)
            field.heights.push_back(grey.constScanLine(y)[x] / 255.0);
    }
    return field;
}

const HeightField& syntheticHeights()
{
    static const HeightField field = wavyHeightField(kMapSide);
    return field;
}

// The benchmarks' first argument.
enum Sample : int64_t { SyntheticNormal, SyntheticHeight, BrickNormal, NoiseNormal, PhotoNormal, DeepNormal };

QImage makeSample(int64_t sample)
{
    switch (sample) {
    case SyntheticNormal:
        return normalMap(syntheticHeights());
    case SyntheticHeight:
        return heightMap(syntheticHeights());
    case BrickNormal:
        return exampleImage(QStringLiteral("brick_normalmap.png"));
    case NoiseNormal:
        return exampleImage(QStringLiteral("noise_normalmap.png"));
    case PhotoNormal:
        return normalMap(photoHeights(QStringLiteral("minifig_front.png")));
    case DeepNormal:
        return normalMap<quint16>(syntheticHeights());
    }
    return {};
}

const QImage& sampleImage(int64_t sample)
{
    static std::map<int64_t, QImage> made;
    auto found = made.find(sample);
    if (found == made.end())
        found = made.emplace(sample, makeSample(sample)).first;
    return found->second;
}

QByteArray encodeWithQt(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

// The colour type and bit depth that the project's encoder writes for the
// image, read from its header.
struct PngFormat {
    int colourType = PNG_COLOR_TYPE_RGBA;
    int bitDepth = 8;

    int channels() const { return colourType == PNG_COLOR_TYPE_GRAY ? 1 : colourType == PNG_COLOR_TYPE_RGB ? 3 : 4; }
};

PngFormat formatOf(const QByteArray& png)
{
    constexpr qsizetype bitDepthAt = 24;
    constexpr qsizetype colourTypeAt = 25;
    return {uchar(png.at(colourTypeAt)), uchar(png.at(bitDepthAt))};
}

void appendToByteArray(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

// Copies the first channels of each straight RGBA pixel, big-endian.
void packRow(const QImage& image, int y, const PngFormat& format, std::vector<uchar>& row)
{
    const int channels = format.channels();
    uchar* out = row.data();
    if (format.bitDepth == 16) {
        const auto* pixel = reinterpret_cast<const quint16*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x, pixel += 4) {
            for (int c = 0; c < channels; ++c) {
                *out++ = uchar(pixel[c] >> 8);
                *out++ = uchar(pixel[c]);
            }
        }
        return;
    }
    const uchar* pixel = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x, pixel += 4) {
        for (int c = 0; c < channels; ++c)
            *out++ = pixel[c];
    }
}

// libpng with its default filters and compression, writing the same colour
// type and bit depth as the project's encoder. `image` is straight RGBA at
// that bit depth; packing its rows is part of the work measured.
QByteArray encodeWithLibpng(const QImage& image, const PngFormat& format)
{
    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uchar> row(size_t(image.width()) * size_t(format.channels() * format.bitDepth / 8));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &bytes, appendToByteArray, nullptr);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), format.bitDepth, format.colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) {
        packRow(image, y, format, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

template <typename Encode>
void measure(benchmark::State& state, const Encode& encode)
{
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray png = encode();
        size = png.size();
        benchmark::DoNotOptimize(png.constData());
    }
    state.counters["bytes"] = double(size);
}

void measureOptions(benchmark::State& state, const QImage& image, const PngEncodeOptions& options)
{
    measure(state, [&] { return vuredare::detail::encodePng(image, options); });
}

// Arg: the sample.
void BM_QtImageWriter(benchmark::State& state)
{
    const QImage& image = sampleImage(state.range(0));
    measure(state, [&] { return encodeWithQt(image); });
}

// Arg: the sample.
void BM_Libpng(benchmark::State& state)
{
    const QImage& image = sampleImage(state.range(0));
    const PngFormat format = formatOf(vuredare::encodePng(image));
    const QImage pixels = image.convertToFormat(format.bitDepth == 16 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    measure(state, [&] { return encodeWithLibpng(pixels, format); });
}

// The encoder as the export uses it. Arg: the sample.
void BM_EncodePng(benchmark::State& state)
{
    const QImage& image = sampleImage(state.range(0));
    measure(state, [&] { return vuredare::encodePng(image); });
}

// The default encodings on the calling thread alone. Arg: the sample.
void BM_SingleThread(benchmark::State& state)
{
    PngEncodeOptions options;
    options.threadCount = 1;
    measureOptions(state, sampleImage(state.range(0)), options);
}

// The encoder before trials: every segment deflated in each of these ways
// and the smallest kept, which is what a trial over the whole segment
// chooses. Arg: the sample.
void BM_EverySegmentThreeWays(benchmark::State& state)
{
    PngEncodeOptions options;
    options.encodings = {{PngFilter::None, Deflater::Zlib, 5},
                         {PngFilter::Paeth, Deflater::Zlib, 5},
                         {PngFilter::Paeth, Deflater::ZlibRle, 1}};
    options.trialBytes = std::numeric_limits<size_t>::max();
    measureOptions(state, sampleImage(state.range(0)), options);
}

// The runs that chose the encoder's settings use one thread, where costs
// compare most steadily.

// The default encodings chosen from trials of this many bytes (0: over the
// whole segment). Args: the sample, the trial's kibibytes.
void BM_TrialLength(benchmark::State& state)
{
    PngEncodeOptions options;
    options.threadCount = 1;
    options.trialBytes = state.range(1) == 0 ? std::numeric_limits<size_t>::max() : size_t(state.range(1)) * 1024;
    measureOptions(state, sampleImage(state.range(0)), options);
}

// One encoding for every segment. Args: the sample, filter, deflater, level.
void BM_SingleEncoding(benchmark::State& state)
{
    PngEncodeOptions options;
    options.threadCount = 1;
    options.encodings = {{PngFilter(state.range(1)), Deflater(state.range(2)), int(state.range(3))}};
    measureOptions(state, sampleImage(state.range(0)), options);
}

// The default encodings with the colour type kept at RGBA or reduced (RGB for
// the normal map, grey for the height map).
void BM_ColourTypeReduction(benchmark::State& state)
{
    PngEncodeOptions options;
    options.threadCount = 1;
    options.reduceColourType = state.range(1) != 0;
    measureOptions(state, sampleImage(state.range(0)), options);
}

// Every filter with each deflater, then the levels of the two unfiltered and
// Paeth ways, on a grainy map (unfiltered rows win) and a smooth one (Paeth).
void singleEncodings(benchmark::internal::Benchmark* bench)
{
    const auto zlib = int64_t(Deflater::Zlib);
    const auto zlibRle = int64_t(Deflater::ZlibRle);
    const auto libdeflate = int64_t(Deflater::Libdeflate);
    const auto runs = int64_t(Deflater::Runs);
    for (const int64_t sample : {SyntheticNormal, SyntheticHeight}) {
        for (int64_t filter = int64_t(PngFilter::None); filter <= int64_t(PngFilter::Adaptive); ++filter) {
            bench->Args({sample, filter, zlib, 5});
            bench->Args({sample, filter, zlibRle, 1});
            bench->Args({sample, filter, runs, 0});
            bench->Args({sample, filter, libdeflate, 4});
        }
        for (const PngFilter filter : {PngFilter::None, PngFilter::Paeth}) {
            for (const int64_t level : {1, 6, 9})
                bench->Args({sample, int64_t(filter), zlib, level});
            for (const int64_t level : {1, 3, 6, 9, 12})
                bench->Args({sample, int64_t(filter), libdeflate, level});
        }
    }
    bench->ArgNames({"sample", "filter", "deflater", "level"});
}

// The fastest repetition beside the median: on a machine shared with other
// work it is the one least disturbed.
void commonSettings(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(kRepetitions)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
}

void allSamples(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("sample")->DenseRange(SyntheticNormal, DeepNormal);
}

BENCHMARK(BM_QtImageWriter)->Apply(allSamples)->Apply(commonSettings);
BENCHMARK(BM_Libpng)->Apply(allSamples)->Apply(commonSettings);
BENCHMARK(BM_EncodePng)->Apply(allSamples)->Apply(commonSettings);
BENCHMARK(BM_SingleThread)->Apply(allSamples)->Apply(commonSettings);
BENCHMARK(BM_EverySegmentThreeWays)->Apply(allSamples)->Apply(commonSettings);
BENCHMARK(BM_TrialLength)
    ->ArgNames({"sample", "KiB"})
    ->ArgsProduct({benchmark::CreateDenseRange(SyntheticNormal, DeepNormal, 1), {4, 8, 16, 32, 0}})
    ->Apply(commonSettings);
BENCHMARK(BM_SingleEncoding)->Apply(singleEncodings)->Apply(commonSettings);
BENCHMARK(BM_ColourTypeReduction)
    ->ArgNames({"sample", "reduce"})
    ->ArgsProduct({{SyntheticNormal, SyntheticHeight}, {0, 1}})
    ->Apply(commonSettings);

} // namespace
