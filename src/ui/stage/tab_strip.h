#pragma once

#include "platform/animation.h"

#include <QWidget>

#include <array>
#include <functional>

namespace vuredare {

class MainScreenState;

// One tab: its text on one line; the selected one filled with the accent.
// The fill (and the glow the strip paints beneath it) follow `emphasis`, which
// moves linearly over 140 ms; the text colour changes at once.
class TabButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kChangeMs = 140;

    TabButton(const QString& text, bool selected, std::function<void()> tapped, Scheduler& scheduler,
              QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    const QString& text() const { return text_; }
    double emphasis() const { return emphasis_; }
    QSize sizeHint() const override;
    // What a tap, Enter or Space does: choose this tab.
    void activate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString text_;
    std::function<void()> tapped_;
    bool selected_ = false;
    bool pressed_ = false;
    double emphasis_ = 0;
    Transition change_;
};

// The rounded frame holding the four tabs, as wide as they are. The left and
// right arrow keys move the focus from tab to tab.
class TabStrip : public QWidget {
    Q_OBJECT
public:
    explicit TabStrip(MainScreenState& state, QWidget* parent = nullptr);
    void sync();
    TabButton* tab(int index) const { return tabs_.at(static_cast<size_t>(index)); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainScreenState& state_;
    std::array<TabButton*, 4> tabs_{};
};

} // namespace vuredare
