#pragma once

// What the UI suites share: the window, or the sidebar alone, on scripted
// platform services and a clock the test moves, and the moves a user makes.

#include "app/examples.h"
#include "app/main_screen_state.h"
#include "platform_doubles.h"
#include "test_support.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QSlider;

namespace vuredare {
class CanvasWidget;
class ExampleGrid;
class MainScreen;
class QtRenderContext;
class Sidebar;
class Viewport;
class VuredareApp;
} // namespace vuredare

namespace vuredare::test {

// The waits the screen promises after a change.
constexpr int kPhotoPrepDebounceMs = 260;
constexpr int kNormalDebounceMs = 120;

// Lets the coalesced rebuild run, everything posted before it, and the
// layouts it asked for.
void settle();

// Runs the debounces that are pending and waits until no photo prep or render
// is pending or running.
bool idle(MainScreenState& state, ManualScheduler& scheduler, int timeoutMs = kWorkTimeoutMs);

// The widget's point in its window, scrolled into view first when it sits in
// a scroll area.
QPoint inWindow(QWidget* widget, QPoint local);

// A left click through the platform's window, at the widget's centre unless
// told otherwise; then settle().
void tap(QWidget* widget, std::optional<QPoint> local = std::nullopt);

// True when `counter` stays put for `ms` - 1 milliseconds of the clock and
// has moved on by one at `ms`: work debounced by `ms` ran once, on time.
bool movesOnceAfter(ManualScheduler& clock, int ms, const std::function<int()>& counter);

// Where the slider's handle sits when it shows `step`.
QPoint sliderHandleCentre(QSlider* slider, int step);

// The first widget under `root` of type T that matches.
template <typename T>
T* findWidget(QWidget* root, const std::function<bool(T*)>& matches)
{
    for (T* widget : root->findChildren<T*>())
        if (matches(widget))
            return widget;
    return nullptr;
}

// The push button under `root` that reads `text`.
QPushButton* buttonLabelled(QWidget* root, const QString& text);

// The example grid under `root` that shows `rows`.
ExampleGrid* exampleGrid(QWidget* root, const std::array<ExampleAsset, 8>& rows);

// How a fresh screen starts: with the default example, or with it held back
// so that no image is in.
enum class Example { loaded, heldBack };

// The whole window, built by the root as the program builds it.
class WindowFixture {
public:
    static constexpr QSize kSize{1280, 900};
    // Room for the stage's view bar, tab strip and a picture at 1:1.
    static constexpr QSize kStageSize{1400, 950};

    WindowFixture();
    ~WindowFixture();

    // A fresh window on fresh doubles, which `script` may change first;
    // returns once the window is shown.
    bool build(QSize size = kSize, const std::function<void(Doubles&)>& script = {});
    // build(), then waits until the start-up work is over.
    bool open(Example example = Example::loaded, QSize size = kSize);
    // open() with the example at the stage's size, then waits for its first frame.
    bool openStage();
    // Closes the window and lets the work still in flight find it closed.
    bool close();

    Doubles& doubles() { return doubles_; }
    ManualScheduler& clock() { return *doubles_.scheduler; }
    MainScreen& screen() { return *screen_; }
    MainScreenState& state();
    Sidebar& sidebar();
    Viewport* viewport();
    CanvasWidget* canvas();

    // Lets the rebuild, the canvas's frame and what runs after it happen.
    bool settleFrame();
    // The canvas's framebuffer as RGBA8888.
    QImage grabCanvas();
    // Holds the light where it is: no animation, no auto-rotation.
    void stopLightAnimation();

private:
    std::unique_ptr<VuredareApp> root_;
    Doubles doubles_;
    MainScreen* screen_ = nullptr;
};

// The state and the settings sidebar alone, in a window of their own: what
// most sidebar cases need, without the stage's OpenGL widgets.
class SidebarFixture {
public:
    SidebarFixture();
    ~SidebarFixture();

    // A fresh state and sidebar; waits until the start-up work is over.
    bool open(Example example = Example::loaded);

    Doubles& doubles() { return doubles_; }
    ManualScheduler& clock() { return *doubles_.scheduler; }
    MainScreenState& state() { return *state_; }
    Sidebar& sidebar() { return *sidebar_; }

private:
    void closeState();

    std::unique_ptr<VuredareApp> root_;
    std::unique_ptr<QtRenderContext> context_;
    Doubles doubles_;
    std::unique_ptr<MainScreenState> state_;
    std::unique_ptr<QWidget> window_;
    Sidebar* sidebar_ = nullptr;
};

} // namespace vuredare::test
