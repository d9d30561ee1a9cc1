// Offscreen normal-map renders with readback on the headless context: the
// 768 x 768 preview size and the 2048 x 2048 export size, 3x3 kernel; and the
// tiled, banded render of full-size maps from a 16-bit source, at tile sides
// of the batch tool (4096) and the app (1024). Real time is what counts, since
// the rasteriser may run on threads of its own.
#include "test_support.h"

#include "base/asset_root.h"
#include "pipeline/gpu.h"
#include "pipeline/tiled_render.h"
#include "pipeline/uniform_layouts.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace vuredare;

namespace {

// Reads and compiles the shader from its asset file on each call. A read or compile failure ends
// the process through qFatal, so callers use the result unchecked. Both benchmarks call it ahead
// of their timed loops, which keeps compiling out of the figures.
ProgramPtr normalProgram()
{
    QFile file(assetFilePath(QStringLiteral("shaders/normal_map.frag")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    auto program = FragmentProgram::compile(QString::fromUtf8(file.readAll()), QStringLiteral("normal_map.frag"));
    if (!program.ok())
        qFatal("%s", qPrintable(program.error()));
    return program.value();
}

// The two waves add at most 0.46 either side of 0.5, so grey stays between 0.04 and 0.96 and no
// slope is flattened by clipping. QColor holds 16 bits a channel, so an RGBA64 image gets finer
// steps than the default 8-bit format.
ImagePtr rippledHeight(int side, QImage::Format format = QImage::Format_RGBA8888)
{
    QImage image(side, side, format);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double grey = 0.5 + 0.23 * std::sin(x * 0.05) + 0.23 * std::cos(y * 0.037);
            image.setPixelColor(x, y, QColor::fromRgbF(float(grey), float(grey), float(grey)));
        }
    return Image::fromPixels(image);
}

// Program and height image are shared by all passes, while the shader instance and its uniforms
// are made anew in each, so their set-up counts in the time.
void normalRender(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const ProgramPtr program = normalProgram();
    const ImagePtr height = rippledHeight(side);
    const QSizeF size(side, side);
    for (auto _ : state) {
        ShaderInstance shader(program);
        applyNormalUniforms(shader, height, size, NormalSettings{});
        auto rendered = renderToImage(shader, size.width(), size.height());
        if (!rendered.ok()) {
            state.SkipWithError(qPrintable(rendered.error()));
            break;
        }
        benchmark::DoNotOptimize(rendered.value()->pixels().constBits());
        // Disposed inside the loop, so that results do not pile up over the passes; the cost is
        // part of the measurement.
        rendered.value()->dispose();
    }
    height->dispose();
}

// Arguments: the map's side and the tile side.
void bandedNormalRender(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const int tileSide = static_cast<int>(state.range(1));
    const ProgramPtr program = normalProgram();
    const ImagePtr height = rippledHeight(side, QImage::Format_RGBA64);
    const QSize size(side, side);
    ShaderInstance shader(program);
    applyNormalUniforms(shader, height, QSizeF(size), NormalSettings{});
    // The same reach goes into the tile side limit and into the render itself; the two must agree.
    const int reach = normalMapReach(NormalSettings{}.kernelScale);
    const QSize tile = bandTileSize(size, PixelDepth::Bits16, tileSideLimit(reach, tileSide));
    for (auto _ : state) {
        // A banded render is used up once finished, so each pass builds its own; the shader with
        // its uniforms is reused.
        BandedRender render(TiledRender(shader, height->pixels(), reach, false, PixelDepth::Bits16), TileGrid(size, tile));
        while (!render.finished()) {
            auto step = render.renderNextTile();
            if (!step.ok()) {
                state.SkipWithError(qPrintable(step.error()));
                break;
            }
            // A step can succeed without handing over an image, so the value is tested before it
            // is dereferenced.
            if (step.value())
                benchmark::DoNotOptimize(step.value()->constBits());
        }
    }
    // Counts map pixels, not tiles: 8192 x 8192 gives 67,108,864 a pass, whichever tile side is
    // used.
    state.SetItemsProcessed(state.iterations() * qint64(side) * side);
    height->dispose();
}

} // namespace

// Both runs render the same 8192 map, so they differ only in the tile side asked for. The pass
// count is fixed at three instead of being left to the library.
BENCHMARK(bandedNormalRender)
    ->Args({8192, 4096})
    ->Args({8192, 1024})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(normalRender)
    ->Arg(768)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The application object comes first, and headlessContext is called before the benchmarks run, so
// what it sets up falls outside the timings.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vuredare::test::headlessContext();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
