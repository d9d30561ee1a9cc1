// Offscreen normal-map renders with readback on the headless context: the
// 768 x 768 preview size and the 2048 x 2048 export size, 3x3 kernel. Real
// time is what counts, since the rasteriser may run on threads of its own.
#include "test_support.h"

#include "base/asset_root.h"
#include "pipeline/gpu.h"
#include "pipeline/uniform_layouts.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace vuredare;

namespace {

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

ImagePtr rippledHeight(int side)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int grey = int(std::lround(127.5 + 60 * std::sin(x * 0.05) + 60 * std::cos(y * 0.037)));
            image.setPixelColor(x, y, QColor(grey, grey, grey));
        }
    return Image::fromPixels(image);
}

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
        rendered.value()->dispose();
    }
    height->dispose();
}

} // namespace

BENCHMARK(normalRender)
    ->Arg(768)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vuredare::test::headlessContext();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
