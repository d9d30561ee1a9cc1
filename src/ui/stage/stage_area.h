#pragma once

#include <QWidget>

namespace vuredare {

class Footer;
class MainScreenState;
class TabStrip;
class Viewport;

// The stage right of the sidebar: tab strip, viewport, footer.
class StageArea : public QWidget {
    Q_OBJECT
public:
    StageArea(MainScreenState& state, QWidget* parent = nullptr);
    void sync(bool shadersReady);

    TabStrip* tabStrip() const { return tabs_; }
    Viewport* viewport() const { return viewport_; }
    Footer* footer() const { return footer_; }

signals:
    void frameShown();

private:
    MainScreenState& state_;
    TabStrip* tabs_;
    Viewport* viewport_;
    Footer* footer_;
};

} // namespace vuredare
