// The green-convention check on a 2048 x 2048 normal map, 8 and 16 bits per
// channel. It runs off the UI thread once per loaded normal map; target: well
// under the 120 ms debounce of the normal render, so the line appears with
// the first preview.
#include "base/asset_root.h"
#include "pipeline/convention_check.h"

#include <QImage>

#include <benchmark/benchmark.h>

using namespace vuredare;

namespace {

constexpr int kSide = 2048;

QImage bigMap(QImage::Format format)
{
    const QImage reference(assetFilePath(QStringLiteral("assets/examples/brick_normalmap.png")));
    return reference.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(format);
}

void timeCheck(benchmark::State& state, QImage::Format format)
{
    const QImage map = bigMap(format);
    const Result<ConventionCheck> first = checkGreenConvention(map);
    if (!first.ok() || first.value().verdict != ConventionCheck::Verdict::openGL) {
        state.SkipWithError("the map is not read as OpenGL");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(checkGreenConvention(map));
    state.counters["megapixels/s"] = benchmark::Counter(double(kSide) * kSide / 1e6,
                                                        benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EightBit(benchmark::State& state)
{
    timeCheck(state, QImage::Format_RGBA8888);
}

void BM_SixteenBit(benchmark::State& state)
{
    timeCheck(state, QImage::Format_RGBA64);
}

// A format the check converts first, as a JPEG or paletted file decodes.
void BM_Converted(benchmark::State& state)
{
    timeCheck(state, QImage::Format_RGB32);
}

} // namespace

BENCHMARK(BM_EightBit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenBit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Converted)->Unit(benchmark::kMillisecond)->UseRealTime();
