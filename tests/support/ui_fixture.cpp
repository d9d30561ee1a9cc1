/*
 * Drives the real widgets and state through scripted services, with debounce time moved by hand
 * and real background work waited for. Both fixtures replace their doubles on each opening and
 * script them before the state starts, so the first reads already see the script. WindowFixture
 * leaves the wiring to VuredareApp, whereas SidebarFixture connects state, sidebar and frames
 * itself and takes them down in a fixed order. The free functions settle events and layouts before
 * they measure or click, since positions are stale until then.
 */
#include "ui_fixture.h"

#include "shell/main_screen.h"
#include "shell/qt_render_context.h"
#include "shell/vuredare_app.h"
#include "test_support.h"
#include "ui/controls/sidebar.h"
#include "ui/controls/workspace.h"
#include "ui/stage/canvas_widget.h"
#include "ui/stage/example_grid.h"
#include "ui/stage/stage_area.h"
#include "ui/stage/viewport.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

namespace vuredare::test {

namespace {

const QString kDefaultExamplePath = QStringLiteral("assets/examples/brick_heightmap.png");

// Holds back the default example when asked to.
void scriptExample(Doubles& doubles, Example example)
{
    // Holding back means a read that fails, not one that never ends, so the state can still come
    // to rest. It has to be scripted before the state asks for the file.
    if (example == Example::heldBack)
        doubles.assets->failures.insert(kDefaultExamplePath, QStringLiteral("held back by the test"));
}

// The start-up work is over: programs in, and the default example loaded or failed.
bool waitForStart(MainScreenState& state, const Doubles& doubles, Example example)
{
    const bool started = QTest::qWaitFor(
        [&] {
            // No image will arrive when the example is held back, so the recorded request marks
            // the start instead. ScriptedAssets notes the request before it answers with the
            // failure, and _busy covers the rest.
            const bool asked = example == Example::loaded ? bool(state._heightImage)
                                                          : doubles.assets->requested.contains(kDefaultExamplePath);
            return asked && !state._busy;
        },
        kWorkTimeoutMs);
    settle();
    return started;
}

} // namespace

void settle()
{
    QVERIFY(drainPostedWork());
    // The layouts the rebuild asked for, so widgets stand where it put them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

bool idle(MainScreenState& state, ManualScheduler& scheduler, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            // Flushed on every poll, not just once, because work that ends during the wait may set
            // a new timer. This moves the manual clock on, so time measured across a call to
            // idle() means little.
            scheduler.flush();
            return !state._prepTimer && !state._normalTimer && !state._busy && !state._renderingNormal;
        },
        timeoutMs);
}

QPoint inWindow(QWidget* widget, QPoint local)
{
    // Pending layouts go first, or the scroll and the mapping would use old geometry.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
            // Only the nearest scroll area is moved, with a vertical margin of 60 pixels. The
            // mapping below must follow, since scrolling shifts the widget within its window.
            area->ensureWidgetVisible(widget, 0, 60);
            QCoreApplication::processEvents();
            break;
        }
    }
    return widget->mapTo(widget->window(), local);
}

void tap(QWidget* widget, std::optional<QPoint> local)
{
    QVERIFY(widget);
    const QPoint at = inWindow(widget, local.value_or(widget->rect().center()));
    // Sent to the window, so Qt picks the receiver by position: a widget lying on top would get
    // the click. windowHandle() is null until the native window exists, so the window must be
    // shown first.
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {}, at);
    settle();
}

bool movesOnceAfter(ManualScheduler& clock, int ms, const std::function<int()>& counter)
{
    const int before = counter();
    // For 260 ms the clock stops at 259, where the count must be unchanged, then takes the last
    // step. The counter is read without running the event loop, so it must count something the
    // scheduled call does directly.
    clock.advance(ms - 1);
    if (counter() != before)
        return false;
    clock.advance(1);
    return counter() == before + 1;
}

// The option is filled by hand with the wanted step in place of the slider's own value, so the
// style reports where the handle would be without moving the slider or emitting its signals.
QPoint sliderHandleCentre(QSlider* slider, int step)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = step;
    option.sliderValue = step;
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

QPushButton* buttonLabelled(QWidget* root, const QString& text)
{
    // The text must match exactly, including any "&" that marks a shortcut; null when no button
    // does.
    return findWidget<QPushButton>(root, [&](QPushButton* button) { return button->text() == text; });
}

ExampleGrid* exampleGrid(QWidget* root, const std::array<ExampleAsset, 8>& rows)
{
    // Compares addresses, not contents, so a copy of the array finds no grid.
    return findWidget<ExampleGrid>(root, [&](ExampleGrid* grid) { return &grid->rows() == &rows; });
}

// ---- WindowFixture

WindowFixture::WindowFixture() : root_(std::make_unique<VuredareApp>(*qApp)) {}

// Defined here because the header only declares VuredareApp, and unique_ptr needs the full type to
// delete it.
WindowFixture::~WindowFixture() = default;

bool WindowFixture::build(QSize size, const std::function<void(Doubles&)>& script)
{
    doubles_ = Doubles();
    if (script)
        script(doubles_);
    screen_ = &root_->build(doubles_.platform());
    screen_->resize(size);
    return QTest::qWaitForWindowExposed(screen_);
}

bool WindowFixture::open(Example example, QSize size)
{
    // The script runs inside build(), before the screen exists. If the window is never exposed,
    // the start-up wait is skipped.
    return build(size, [example](Doubles& doubles) { scriptExample(doubles, example); })
        && waitForStart(state(), doubles_, example);
}

bool WindowFixture::openStage()
{
    return open(Example::loaded, kStageSize) && settleFrame();
}

bool WindowFixture::close()
{
    screen_->close();
    return finishBackgroundWork();
}

MainScreenState& WindowFixture::state()
{
    return screen_->state();
}

Sidebar& WindowFixture::sidebar()
{
    return *screen_->workspace().sidebar();
}

Viewport* WindowFixture::viewport()
{
    return screen_->workspace().stage()->viewport();
}

CanvasWidget* WindowFixture::canvas()
{
    return viewport()->canvas();
}

bool WindowFixture::settleFrame()
{
    // The first drain lets a posted rebuild ask for its frame; without it, awaitsFrame() could be
    // false merely because nothing had been asked yet. The second runs what the frame posted.
    return drainPostedWork() && QTest::qWaitFor([&] { return !viewport()->awaitsFrame(); }, kWorkTimeoutMs)
        && drainPostedWork();
}

QImage WindowFixture::grabCanvas()
{
    return canvas()->grabFrame().convertToFormat(QImage::Format_RGBA8888);
}

void WindowFixture::stopLightAnimation()
{
    state()._animController->stop();
    state().setState([&] { state()._autoRotate = false; });
}

// ---- SidebarFixture

SidebarFixture::SidebarFixture() : root_(std::make_unique<VuredareApp>(*qApp)), context_(std::make_unique<QtRenderContext>())
{
}

SidebarFixture::~SidebarFixture()
{
    // Plain member destruction would skip dispose() and the waiting frame callbacks.
    closeState();
}

// As the screen does on closing: the widgets go, the state is disposed and
// what waited for a frame is released.
void SidebarFixture::closeState()
{
    // The sidebar refers to the state, so it goes first, and its rebuild connection goes with it.
    // The window owns the sidebar, hence the cleared pointer.
    window_.reset();
    sidebar_ = nullptr;
    if (!state_)
        return;
    // Another context may have been installed since open(), so this one is put back before
    // disposal. The callbacks then run while the state still exists.
    RenderContext::setShared(context_.get());
    state_->dispose();
    doubles_.frames->drawFrame();
    state_.reset();
    // Cleared only if still ours: a context installed by others stays, and no pointer to this one
    // outlives the fixture.
    if (RenderContext::shared() == context_.get())
        RenderContext::setShared(nullptr);
}

bool SidebarFixture::open(Example example)
{
    // Must come before the doubles are replaced, as closing runs the callbacks held by the old
    // frames.
    closeState();
    doubles_ = Doubles();
    scriptExample(doubles_, example);
    RenderContext::setShared(context_.get());
    state_ = std::make_unique<MainScreenState>(doubles_.platform(), *context_);

    window_ = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    sidebar_ = new Sidebar(*state_);
    layout->addWidget(sidebar_);
    window_->resize(Sidebar::kWidth, WindowFixture::kSize.height());
    // With no OpenGL frame to wait for, each rebuild is the frame.
    QObject::connect(state_.get(), &MainScreenState::rebuildRequested, sidebar_, [this] {
        // The widgets are updated before the callbacks run, as after a real frame. A callback
        // added by one of these waits for the next rebuild, since drawFrame() empties its list
        // first.
        sidebar_->sync();
        doubles_.frames->drawFrame();
    });
    // Started only after the connection is made, so no rebuild request from start-up is missed.
    state_->initState();
    sidebar_->sync();
    window_->show();
    return QTest::qWaitForWindowExposed(window_.get()) && waitForStart(*state_, doubles_, example);
}

} // namespace vuredare::test
