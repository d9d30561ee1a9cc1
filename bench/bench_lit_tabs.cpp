// The whole window while the light turns by itself: the CPU time of every
// thread of the process (the software rasteriser's too) per second of wall
// time, and the frames the canvas drew per second, over a few seconds on
// each tab. Tab 0 draws nothing new while the light turns, so it shows what
// the animation costs when it moves nothing.
// Needs a display: run it under xvfb-run -s "-screen 0 1600x1000x24".
#include "app/main_screen_state.h"
#include "app/preview_tab.h"
#include "shell/main_screen.h"
#include "shell/vuredare_app.h"
#include "ui/controls/workspace.h"
#include "ui/stage/canvas_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

using namespace vuredare;

namespace {

constexpr int kMeasuredMs = 3000;
constexpr int kReadyTimeoutMs = 30000;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < kReadyTimeoutMs)
        runEventsFor(10);
    return done();
}

// The real window, at the size of the virtual screen, with the default example.
struct Window {
    std::unique_ptr<VuredareApp> root = std::make_unique<VuredareApp>(*qApp);
    MainScreen& screen = root->build();

    Window()
    {
        screen.resize(1600, 1000);
        if (!runEventsUntil([this] { return state()._heightImage && !state()._busy; }))
            qFatal("the default example did not load");
    }
    MainScreenState& state() { return screen.state(); }
    CanvasWidget* canvas() { return screen.findChild<CanvasWidget*>(QStringLiteral("canvas")); }
};

std::unique_ptr<Window> theWindow;

void BM_TurningLight(benchmark::State& run)
{
    if (!theWindow)
        theWindow = std::make_unique<Window>();
    Window& window = *theWindow;
    window.state()._selectTab(int(run.range(0)));
    if (!runEventsUntil([&] { return !window.state()._renderingNormal && !window.state()._normalDirty; })
        && isLitTab(int(run.range(0)))) {
        run.SkipWithError("the normal image was not rendered");
        return;
    }
    runEventsFor(500); // the tab's first frames and any program variant compiled

    double cpu = 0;
    double wall = 0;
    int frames = 0;
    for (auto _ : run) {
        const int paintsBefore = window.canvas()->paintCount();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        runEventsFor(kMeasuredMs);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        cpu += processCpuSeconds() - cpuBefore;
        wall += seconds;
        frames += window.canvas()->paintCount() - paintsBefore;
        run.SetIterationTime(seconds);
    }
    run.counters["cpu_percent"] = 100 * cpu / wall;
    run.counters["fps"] = frames / wall;
}

BENCHMARK(BM_TurningLight)
    ->ArgName("tab")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    VuredareApp::prepare();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theWindow.reset();
    return 0;
}
