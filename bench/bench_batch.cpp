// The batch tool on 32 height maps of 1024 x 1024, normal and height map each:
// one invocation over the whole folder against one invocation per file, run
// one after another. items_per_second is files per second.

#include "pipeline/png_encoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kFileCount = 32;
constexpr int kSide = 1024;
// The count is fixed, so the library does not pick its own. Three rounds of the per-file case
// already start 96 processes.
constexpr int kIterations = 3;

// A grey height map of a few random waves and some grain, different per seed.
QImage heightMap(quint32 seed)
{
    // The seed fixes the whole image, as the waves and then the grain of each pixel are drawn from
    // this one generator. Reordering the draws changes the pictures.
    QRandomGenerator random(seed);
    struct Wave {
        double kx, ky, phase, amplitude;
    };
    std::vector<Wave> waves;
    for (int i = 0; i < 4; ++i) {
        const double wavelength = 16 + random.bounded(400);
        const double angle = random.generateDouble() * 2 * M_PI;
        // The first two values are radians per pixel along x and y. A wavelength of 100 at angle 0
        // gives kx = 0.0628 and ky = 0, one full cycle in 100 columns.
        waves.push_back({2 * M_PI / wavelength * std::cos(angle), 2 * M_PI / wavelength * std::sin(angle),
                         random.generateDouble() * 2 * M_PI, 0.1});
    }
    QImage image(kSide, kSide, QImage::Format_Grayscale8);
    for (int y = 0; y < kSide; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < kSide; ++x) {
            // Grain moves the height by at most 0.01 and the four waves by 0.4, so it stays within
            // 0.09 to 0.91, or grey levels 23 to 232.
            double height = 0.5 + (random.generateDouble() - 0.5) * 0.02;
            for (const Wave& wave : waves)
                height += wave.amplitude * std::sin(wave.kx * x + wave.ky * y + wave.phase);
            row[x] = uchar(std::lround(std::clamp(height, 0.0, 1.0) * 255));
        }
    }
    return image;
}

// The 32 input files, made once.
const QTemporaryDir& inputs()
{
    static QTemporaryDir dir;
    // A static initialiser runs once, so later calls reuse the files. It writes into dir, which
    // therefore has to be declared first.
    static const bool written = [] {
        for (int i = 0; i < kFileCount; ++i) {
            // Two padded digits, height_00.png to height_31.png, make name order match number
            // order.
            QFile file(dir.filePath(QStringLiteral("height_%1.png").arg(i, 2, 10, QLatin1Char('0'))));
            if (!file.open(QIODevice::WriteOnly) || file.write(vuredare::encodePng(heightMap(quint32(i + 1)))) < 0)
                return false;
        }
        return true;
    }();
    if (!written)
        qFatal("cannot write the benchmark's inputs");
    return dir;
}

bool runTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vuredare-batch"), arguments);
    // The wait is limited to ten minutes and also returns false if the tool did not start. The
    // exit code means something only after a normal exit, hence the order.
    return tool.waitForFinished(600000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QStringList inputFiles()
{
    QStringList files;
    const QDir dir(inputs().path());
    for (const QString& name : dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

// Argument: jobs, 0 for the tool's default (one per CPU thread).
void BM_OneInvocation(benchmark::State& state)
{
    // Fetching the folder here keeps the making of the inputs out of the timed loop.
    const QString folder = inputs().path();
    QTemporaryDir out;
    QStringList arguments{QStringLiteral("--force"), QStringLiteral("--out"), out.path(), folder};
    if (state.range(0) > 0)
        arguments << QStringLiteral("--jobs") << QString::number(state.range(0));
    for (auto _ : state) {
        if (!runTool(arguments)) {
            state.SkipWithError("vuredare-batch failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFileCount);
}

void BM_OneInvocationPerFile(benchmark::State& state)
{
    const QStringList files = inputFiles();
    QTemporaryDir out;
    bool failed = false;
    for (auto _ : state) {
        // Once one file fails, the short circuit starts no further process.
        for (const QString& file : files)
            failed = failed || !runTool({QStringLiteral("--force"), QStringLiteral("--out"), out.path(), file});
        if (failed) {
            state.SkipWithError("vuredare-batch failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFileCount);
}

// The work happens in child processes, so rates are taken from wall time, not this process's CPU
// time.
BENCHMARK(BM_OneInvocation)
    ->ArgName("jobs")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations);
BENCHMARK(BM_OneInvocationPerFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

} // namespace
