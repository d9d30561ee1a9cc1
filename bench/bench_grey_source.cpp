// What an opaque grey source costs on its way to the renderer, kept as one
// channel against widened to RGBA: decoding a 2048 x 2048 grey PNG (8 and 16
// bits), and making the halo of one band of its map (the quarter of the rows
// that a 2048 x 2048 map's band holds, with the 3x3 kernel's reach), which the
// render thread does for every band.

#include "pipeline/decode.h"
#include "pipeline/image.h"
#include "pipeline/png_encoder.h"
#include "pipeline/tiled_render.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace vuredare;

namespace {

constexpr int kSide = 2048;
constexpr int kBandRows = kSide / kBandsPerMap;
constexpr int kReach = 1;

// Waves and a fine grain, so that the file compresses as height maps do.
QImage greyHeight(bool deep)
{
    QImage image(kSide, kSide, deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    quint32 grain = 7;
    for (int y = 0; y < kSide; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < kSide; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const double height = 0.5 + 0.2 * std::sin(x * 0.011) * std::cos(y * 0.017) + 0.01 * (grain >> 24) / 255.0;
            const auto level = std::lround(std::clamp(height, 0.0, 1.0) * (deep ? 65535 : 255));
            if (deep)
                reinterpret_cast<quint16*>(row)[x] = quint16(level);
            else
                row[x] = uchar(level);
        }
    }
    return image;
}

GreySource greySourceOf(const benchmark::State& state)
{
    return state.range(1) ? GreySource::OneChannel : GreySource::Widened;
}

// Arguments: 16 bits or 8, one channel or widened.
void decodeGreyPng(benchmark::State& state)
{
    const QByteArray png = encodePng(greyHeight(state.range(0) != 0));
    for (auto _ : state) {
        const Result<DecodedImage> decoded = decodeSource(png, kMaxSourceSide, greySourceOf(state));
        if (!decoded.ok()) {
            state.SkipWithError(qPrintable(decoded.error()));
            break;
        }
        benchmark::DoNotOptimize(decoded.value().image.constBits());
    }
}

// Arguments as above; the halo of the second band, as the render thread makes it.
void haloOfOneBand(benchmark::State& state)
{
    const bool deep = state.range(0) != 0;
    const QImage grey = greyHeight(deep);
    const QImage source = greySourceOf(state) == GreySource::OneChannel
                            ? grey
                            : grey.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    const QRect band(0, kBandRows, kSide, kBandRows);
    for (auto _ : state) {
        const QImage halo = haloRegion(source, band, kReach, false);
        if (halo.isNull()) {
            state.SkipWithError("no halo");
            break;
        }
        benchmark::DoNotOptimize(halo.constBits());
    }
}

// Both depths, each widened and as one channel.
void greyCases(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"deep", "one_channel"})
        ->ArgsProduct({{0, 1}, {0, 1}})
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(decodeGreyPng)->Apply(greyCases);
BENCHMARK(haloOfOneBand)->Apply(greyCases);
