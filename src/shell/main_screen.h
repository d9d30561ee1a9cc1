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
    // Without a platform, the native one (dialogs, shipped assets, stderr log,
    // the user's settings file). `startFile` opens instead of the default example.
    explicit MainScreen(std::optional<Platform> platform = std::nullopt, std::optional<QString> startFile = std::nullopt,
                        QWidget* parent = nullptr);
    ~MainScreen() override;

    MainScreenState& state() { return *state_; }
    Workspace& workspace() { return *workspace_; }
    BottomMessage& bottomMessage() { return *message_; }

    // The size and place the window had when it last closed, if any.
    void restoreGeometryFromLastRun();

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
    std::shared_ptr<SettingsStore> settings_;
    std::unique_ptr<MainScreenState> state_;
    Workspace* workspace_ = nullptr;
    BottomMessage* message_ = nullptr;
};

} // namespace vuredare
