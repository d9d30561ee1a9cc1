/*
 * Joins the state, the widgets and the platform services into the one window. The state asks for
 * rebuilds, messages and reference pages by signal, and this class passes them on to the
 * workspace, the message label and the sheets. Work queued for after a frame runs when the stage
 * reports a frame shown, or right after a rebuild if no frame is awaited. Closing and destruction
 * dispose the state and then run what is still queued, since no later frame will.
 */
#include "shell/main_screen.h"

#include "app/main_screen_state.h"
#include "app/shortcuts.h"
#include "platform/qt_platform.h"
#include "platform/qt_scheduler.h"
#include "shell/bottom_message.h"
#include "shell/qt_render_context.h"
#include "ui/controls/workspace.h"
#include "ui/stage/help_sheet.h"
#include "ui/stage/reference_sheet.h"
#include "ui/stage/stage_area.h"
#include "ui/stage/viewport.h"

#include <QAction>
#include <QCloseEvent>
#include <QMimeData>
#include <QVBoxLayout>

namespace vuredare {

MainScreen::MainScreen(std::optional<Platform> platform, std::optional<QString> startFile, QWidget* parent)
    : QWidget(parent), renderContext_(std::make_unique<QtRenderContext>()), frames_(std::make_shared<FrameCallbacks>())
{
    RenderContext::setShared(renderContext_.get());
    setAcceptDrops(true);
    Platform chosen = withDefaults(std::move(platform));
    // Kept before `chosen` is moved into the state, because the window geometry is read and
    // written through it.
    settings_ = chosen.settings;
    state_ = std::make_unique<MainScreenState>(std::move(chosen), *renderContext_, std::move(startFile));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    workspace_ = buildWorkspace(
        *state_, [this] { _showHelp(this); }, this);
    layout->addWidget(workspace_);
    message_ = new BottomMessage(this, state_->scheduler());
    // Over the preview, above the render badge: the sidebar, the footer and
    // the badge stay readable while a message shows.
    message_->setArea([this] {
        // Worked out anew for each placement, as the viewport moves and resizes with the window.
        // The label is a child of this screen, so the area is translated from viewport to screen
        // coordinates.
        const Viewport* viewport = workspace_->stage()->viewport();
        return viewport->messageArea().translated(viewport->mapTo(this, QPoint(0, 0)));
    });

    connect(state_.get(), &MainScreenState::rebuildRequested, this, &MainScreen::rebuild);
    connect(state_.get(), &MainScreenState::messageRequested, message_, &BottomMessage::showMessage);
    connect(workspace_->stage(), &StageArea::frameShown, this, &MainScreen::runFrameCallbacks);
    connect(state_.get(), &MainScreenState::referenceRequested, this,
            [this](const QString& path, const QString& label) { _showReference(this, path, label); });

    addHistoryShortcuts();
    // Comes after the connections, so a signal sent while the state starts up already reaches the
    // screen. The sync() that follows shows the state as it is then.
    state_->initState();
    workspace_->sync();
}

// Ctrl+Z undoes a change of the settings; Ctrl+Shift+Z and Ctrl+Y redo it.
void MainScreen::addHistoryShortcuts()
{
    QAction* undo = state_->_history.createUndoAction(this);
    undo->setShortcut(shortcuts::undo());
    QAction* redo = state_->_history.createRedoAction(this);
    redo->setShortcuts(shortcuts::redo());
    for (QAction* action : {undo, redo}) {
        // Makes the shortcuts work whichever widget of the window has the focus.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
}

MainScreen::~MainScreen()
{
    // A closed window has disposed its state already, so dispose() has to cope with a second call.
    state_->dispose();
    frames_->runPending();
    // Cleared only while it is still this screen's context: a newer screen may have registered its
    // own before this one is destroyed.
    if (RenderContext::shared() == renderContext_.get())
        RenderContext::setShared(nullptr);
}

// Fills each service left null with the native one, so a test can replace a single service and
// keep the others.
Platform MainScreen::withDefaults(std::optional<Platform> platform)
{
    Platform chosen = std::move(platform).value_or(Platform{});
    if (!chosen.assets)
        chosen.assets = std::make_shared<FileAssetReader>();
    if (!chosen.dialogs)
        chosen.dialogs = std::make_shared<NativeFileDialogs>(this);
    if (!chosen.log)
        chosen.log = std::make_shared<StderrLog>();
    if (!chosen.settings)
        chosen.settings = std::make_shared<QtSettingsStore>();
    if (!chosen.scheduler)
        chosen.scheduler = std::make_shared<QtScheduler>();
    // Set even when the caller supplied one, because this screen runs the queue itself and
    // callbacks added elsewhere would not be run by it.
    chosen.frames = frames_;
    return chosen;
}

void MainScreen::rebuild()
{
    workspace_->sync();
    // With no OpenGL frame on its way, the rebuild itself is the frame.
    if (!workspace_->stage()->viewport()->awaitsFrame())
        runFrameCallbacks();
}

void MainScreen::runFrameCallbacks()
{
    // If the context cannot be made current, the callbacks stay queued and the next frame or
    // rebuild tries again.
    if (!renderContext_->makeCurrent())
        return;
    frames_->runPending();
}

void MainScreen::restoreGeometryFromLastRun()
{
    const QByteArray geometry = settings_->value(remembered::windowGeometry).toByteArray();
    // Empty on a first run, when nothing is stored; the window then keeps its default size.
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

void MainScreen::closeEvent(QCloseEvent* event)
{
    settings_->setValue(remembered::windowGeometry, saveGeometry());
    state_->dispose();
    runFrameCallbacks();
    event->accept();
}

void MainScreen::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers a drop only if the drag was accepted on entry. Whether the URL is a local file
    // is checked in dropEvent().
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainScreen::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // The first URL decides: further files are ignored, and a remote URL leaves the drop
    // unaccepted.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    state_->_loadDroppedFile(urls.first().toLocalFile());
    event->acceptProposedAction();
}

} // namespace vuredare
