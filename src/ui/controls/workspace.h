#pragma once

#include <QWidget>

#include <functional>

namespace vuredare {

class Header;
class MainScreenState;
class Sidebar;
class StageArea;

// True when all four shader instances exist.
bool shadersReady(const MainScreenState& state);

// The whole screen: the header across the top, the sidebar and the stage below.
class Workspace : public QWidget {
    Q_OBJECT
public:
    Workspace(MainScreenState& state, std::function<void()> showHelp, QWidget* parent = nullptr);

    // Room for the 340-wide sidebar and a 720 x 720 preview with its tabs.
    QSize sizeHint() const override { return {1320, 900}; }

    // Brings every widget up to date with the state.
    void sync();

    Header* header() const { return header_; }
    Sidebar* sidebar() const { return sidebar_; }
    StageArea* stage() const { return stage_; }

private:
    // Ctrl+O, Ctrl+E, Ctrl+Shift+E and Ctrl+1..4, anywhere in the window.
    void addShortcuts();

    MainScreenState& state_;
    Header* header_;
    Sidebar* sidebar_;
    StageArea* stage_;
};

// Builds the workspace once; Workspace::sync() is the rebuild.
Workspace* buildWorkspace(MainScreenState& state, std::function<void()> showHelp, QWidget* parent);

} // namespace vuredare
