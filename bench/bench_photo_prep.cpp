// Photo prep on a 2048 x 2048 photo: the filter, on the calling thread alone
// and on all cores, against a plain per-pixel version that wraps or clamps
// every sample. Targets: one thread at least 3x the plain version, all cores
// at least 25x.
#include "photo_prep_reference.h"
#include "pipeline/photo_prep.h"
#include "pipeline/photo_prep_internal.h"

#include <QRandomGenerator>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace vuredare;

namespace {

constexpr int kSide = 2048;

const QImage& photo()
{
    static const QImage image = [] {
        QRandomGenerator random(2048);
        QImage made(kSide, kSide, QImage::Format_RGBA8888);
        for (int y = 0; y < kSide; ++y) {
            uchar* line = made.scanLine(y);
            for (int i = 0; i < 4 * kSide; ++i)
                line[i] = static_cast<uchar>(random.bounded(256));
        }
        return made;
    }();
    return image;
}

PhotoPrepOptions optionsFor(const benchmark::State& state)
{
    PhotoPrepOptions options;
    options.seamless = state.range(0) != 0;
    return options;
}

template <typename Filter>
void timeFilter(benchmark::State& state, const Filter& filter)
{
    const PhotoPrepOptions options = optionsFor(state);
    for (auto _ : state) {
        QImage output = filter(photo(), options);
        benchmark::DoNotOptimize(output.constBits());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// Times `filter` once it has given exactly the plain version's bytes.
template <typename Filter>
void timeCheckedFilter(benchmark::State& state, const Filter& filter)
{
    const PhotoPrepOptions options = optionsFor(state);
    if (filter(photo(), options) != test::referencePhotoPrep(photo(), options)) {
        state.SkipWithError("result differs from the plain version");
        return;
    }
    timeFilter(state, filter);
}

void BM_Plain(benchmark::State& state)
{
    timeFilter(state, test::referencePhotoPrep);
}

void BM_OneThread(benchmark::State& state)
{
    timeCheckedFilter(state, [](const QImage& image, const PhotoPrepOptions& options) {
        return internal::photoPrepPixels(image, options, nullptr);
    });
}

void BM_AllCores(benchmark::State& state)
{
    state.counters["threads"] = QThread::idealThreadCount();
    timeCheckedFilter(state,
                      [](const QImage& image, const PhotoPrepOptions& options) { return photoPrepPixels(image, options); });
}

} // namespace

// Argument: 0 clamps at the edges, 1 wraps (seamless).
BENCHMARK(BM_Plain)->ArgName("seamless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneThread)->ArgName("seamless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllCores)->ArgName("seamless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
