#pragma once

#include "platform/platform.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace vuredare {

class BottomMessage;
class FrameCallbacks;
class MainScreenState;
class QtRenderContext;
class Workspace;

// The one screen: owns the state and the workspace built from it, and rebuilds
// the workspace whenever the state asks.
class MainScreen : public QWidget {
    Q_OBJECT
public:
    // Without a platform, the native one (dialogs, shipped assets, stderr log).
    explicit MainScreen(std::optional<Platform> platform = std::nullopt, QWidget* parent = nullptr);
    ~MainScreen() override;

    MainScreenState& state() { return *state_; }
    Workspace& workspace() { return *workspace_; }
    BottomMessage& bottomMessage() { return *message_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Platform withDefaults(std::optional<Platform> platform);
    void addHistoryShortcuts();
    void rebuild();
    void runFrameCallbacks();

    std::unique_ptr<QtRenderContext> renderContext_;
    std::shared_ptr<FrameCallbacks> frames_;
    std::unique_ptr<MainScreenState> state_;
    Workspace* workspace_ = nullptr;
    BottomMessage* message_ = nullptr;
};

} // namespace vuredare
