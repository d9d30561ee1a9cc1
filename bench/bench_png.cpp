// PNG export: the project's encoder against Qt's QImageWriter at its default
// setting, on a 2048 x 2048 synthetic normal map and its height map, the two
// shipped example normal maps and a normal map made from a photo; plus the
// runs that chose the encoder's segment encodings and its colour-type
// reduction. "bytes" is the size of the file.

#include "pipeline/asset_root.h"
#include "pipeline/png_encoder.h"
#include "pipeline/png_encoder_internal.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

using vuredare::detail::DeflateStrategy;
using vuredare::detail::PngEncodeOptions;
using vuredare::detail::PngFilter;

namespace {

constexpr int kMapSide = 2048;
constexpr int kRepetitions = 5;

struct HeightField {
    std::vector<double> heights;
    int width = 0;
    int height = 0;

    double at(int x, int y) const
    {
        return heights[size_t(std::clamp(y, 0, height - 1)) * size_t(width)
                       + size_t(std::clamp(x, 0, width - 1))];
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
        waves.push_back({k * std::cos(angle), k * std::sin(angle), random.generateDouble() * twoPi,
                         amplitude});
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

// Tangent-space normals by central differences, stored as n * 0.5 + 0.5.
QImage normalMap(const HeightField& field)
{
    constexpr double strength = 32.0;
    QImage image(field.width, field.height, QImage::Format_RGBA8888);
    for (int y = 0; y < field.height; ++y) {
        uchar* pixel = image.scanLine(y);
        for (int x = 0; x < field.width; ++x, pixel += 4) {
            const double dx = (field.at(x + 1, y) - field.at(x - 1, y)) * 0.5 * strength;
            const double dy = (field.at(x, y + 1) - field.at(x, y - 1)) * 0.5 * strength;
            const double length = std::sqrt(dx * dx + dy * dy + 1.0);
            const double normal[3] = {-dx / length, dy / length, 1.0 / length};
            for (int c = 0; c < 3; ++c)
                pixel[c] = uchar(std::lround((normal[c] * 0.5 + 0.5) * 255.0));
            pixel[3] = 255;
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
enum Sample : int64_t { SyntheticNormal, SyntheticHeight, BrickNormal, NoiseNormal, PhotoNormal };

QImage makeSample(int64_t sample)
{
    switch (sample) {
    case SyntheticNormal: return normalMap(syntheticHeights());
    case SyntheticHeight: return heightMap(syntheticHeights());
    case BrickNormal: return exampleImage(QStringLiteral("brick_normalmap.png"));
    case NoiseNormal: return exampleImage(QStringLiteral("noise_normalmap.png"));
    case PhotoNormal: return normalMap(photoHeights(QStringLiteral("minifig_front.png")));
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

const QImage& sampleNormalMap() { return sampleImage(SyntheticNormal); }

QByteArray encodeWithQt(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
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

// The encoder as the export uses it. Arg: the sample.
void BM_EncodePng(benchmark::State& state)
{
    const QImage& image = sampleImage(state.range(0));
    measure(state, [&] { return vuredare::encodePng(image); });
}

// One encoding for every segment, on the synthetic normal map.
void BM_SingleEncoding(benchmark::State& state)
{
    PngEncodeOptions options;
    options.encodings = {{PngFilter(state.range(0)), int(state.range(1)),
                          DeflateStrategy(state.range(2))}};
    measureOptions(state, sampleNormalMap(), options);
}

// The default encodings with the colour type kept at RGBA or reduced (RGB for
// the normal map, grey for the height map).
void BM_ColourTypeReduction(benchmark::State& state)
{
    PngEncodeOptions options;
    options.reduceColourType = state.range(1) != 0;
    measureOptions(state, sampleImage(state.range(0)), options);
}

// The default encodings on the calling thread alone.
void BM_SingleThread(benchmark::State& state)
{
    PngEncodeOptions options;
    options.threadCount = 1;
    measureOptions(state, sampleImage(state.range(0)), options);
}

void singleEncodings(benchmark::internal::Benchmark* bench)
{
    constexpr auto defaultStrategy = int64_t(DeflateStrategy::Default);
    for (int64_t filter = int64_t(PngFilter::None); filter <= int64_t(PngFilter::Adaptive); ++filter)
        bench->Args({filter, 5, defaultStrategy});
    for (const PngFilter filter : {PngFilter::None, PngFilter::Paeth}) {
        for (const int64_t level : {1, 3, 4, 6, 9})
            bench->Args({int64_t(filter), level, defaultStrategy});
    }
    for (int64_t filter = int64_t(PngFilter::None); filter <= int64_t(PngFilter::Adaptive); ++filter)
        bench->Args({filter, 1, int64_t(DeflateStrategy::Rle)});
    bench->Args({int64_t(PngFilter::Paeth), 5, int64_t(DeflateStrategy::Filtered)});
    bench->ArgNames({"filter", "level", "strategy"});
}

void commonSettings(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
}

void allSamples(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("sample")->DenseRange(SyntheticNormal, PhotoNormal);
}

BENCHMARK(BM_QtImageWriter)->Apply(allSamples)->Apply(commonSettings);
BENCHMARK(BM_EncodePng)->Apply(allSamples)->Apply(commonSettings);
BENCHMARK(BM_SingleEncoding)->Apply(singleEncodings)->Apply(commonSettings);
BENCHMARK(BM_ColourTypeReduction)->ArgNames({"sample", "reduce"})
    ->ArgsProduct({{SyntheticNormal, SyntheticHeight}, {0, 1}})->Apply(commonSettings);
BENCHMARK(BM_SingleThread)->ArgName("sample")->Arg(SyntheticNormal)->Arg(SyntheticHeight)
    ->Apply(commonSettings);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
