// The settings sidebar's rebuild, which runs on every animation frame while
// the light turns on a lit tab: with nothing changed for the sidebar (the
// light moved), and with one slider step, as a drag makes. At 60 frames per
// second the whole frame has 16.7 ms.
// Needs a display for the widgets: run it under xvfb-run.
#include "app/main_screen_state.h"
#include "platform_doubles.h"
#include "test_support.h"
#include "ui/controls/sidebar.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

using namespace vuredare;

namespace {

struct Screen {
    std::shared_ptr<HeadlessContext> context = test::headlessContext();
    test::Doubles doubles;
    MainScreenState state{doubles.platform(), *context};
    Sidebar sidebar{state};

    explicit Screen(int tab)
    {
        state._tab = tab;
        sidebar.resize(Sidebar::kWidth, 900);
        sidebar.sync();
    }
};

void BM_SyncLightMoved(benchmark::State& run)
{
    Screen screen(int(run.range(0)));
    int frame = 0;
    for (auto _ : run) {
        screen.state._lightDir = {0.9, (frame++ % 100) * 0.01};
        screen.sidebar.sync();
    }
}

void BM_SyncSliderStep(benchmark::State& run)
{
    Screen screen(1);
    int frame = 0;
    for (auto _ : run) {
        screen.state._strength = 0.5 + (frame++ % 95) * 0.1;
        screen.sidebar.sync();
    }
}

BENCHMARK(BM_SyncLightMoved)->ArgName("tab")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncSliderStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
