// Photo prep on a 2048 x 2048 photo: the filter against a plain per-pixel
// version that reduces every sample. Targets: one thread at least 3x the plain
// version, all cores at least 25x.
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

int reduce(int index, int size, bool wrap)
{
    return wrap ? ((index % size) + size) % size : std::clamp(index, 0, size - 1);
}

// The filter written the plain way, one pixel and one sample at a time.
QImage plainPhotoPrep(const QImage& source, const PhotoPrepOptions& options)
{
    const QImage pixels = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int w = pixels.width();
    const int h = pixels.height();
    std::vector<float> channel(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uchar* p = pixels.constScanLine(y) + 4 * x;
            const bool single = options.channel >= 1 && options.channel <= 4;
            channel[y * w + x] = static_cast<float>(
                single ? p[options.channel - 1] / 255.0
                       : p[0] / 255.0 * 0.299 + p[1] / 255.0 * 0.587 + p[2] / 255.0 * 0.114);
        }
    }
    const std::vector<QPoint> offsets = photoPrepOffsets(photoPrepRadius(options.radius));
    QImage output(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = channel[y * w + x];
            for (const QPoint& offset : offsets) {
                const int sx = reduce(x + offset.x(), w, options.seamless);
                const int sy = reduce(y + offset.y(), h, options.seamless);
                sum += channel[sy * w + sx];
            }
            const double m = static_cast<float>(sum / 17);
            const double c = channel[y * w + x];
            const double t = std::clamp(c - m + 0.5, 0.0, 1.0);
            const double d = c + (t - c) * options.amount;
            const double s = d + (m - d) * options.smoothing;
            const double u = std::clamp((s - 0.5) * options.contrast + 0.5, 0.0, 1.0);
            const double v = options.invert ? 1 - u : u;
            const auto q = static_cast<uchar>(std::clamp(std::lround(v * 255), 0L, 255L));
            uchar* out = output.scanLine(y) + 4 * x;
            out[0] = q;
            out[1] = q;
            out[2] = q;
            out[3] = 255;
        }
    }
    return output;
}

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
void runFilter(benchmark::State& state, const Filter& filter)
{
    const PhotoPrepOptions options = optionsFor(state);
    if (filter(photo(), options) != plainPhotoPrep(photo(), options)) {
        state.SkipWithError("result differs from the plain version");
        return;
    }
    for (auto _ : state) {
        QImage output = filter(photo(), options);
        benchmark::DoNotOptimize(output.constBits());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_Plain(benchmark::State& state)
{
    runFilter(state, plainPhotoPrep);
}

void BM_OneThread(benchmark::State& state)
{
    runFilter(state, [](const QImage& image, const PhotoPrepOptions& options) {
        return internal::photoPrepPixels(image, options, nullptr);
    });
}

void BM_AllCores(benchmark::State& state)
{
    state.counters["threads"] = QThread::idealThreadCount();
    runFilter(state, [](const QImage& image, const PhotoPrepOptions& options) {
        return photoPrepPixels(image, options);
    });
}

} // namespace

// Argument: 0 clamps at the edges, 1 wraps (seamless).
BENCHMARK(BM_Plain)->ArgName("seamless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneThread)->ArgName("seamless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllCores)->ArgName("seamless")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
