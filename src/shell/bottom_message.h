#pragma once

#include "platform/animation.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>

#include <functional>

namespace vuredare {

// The bottom message: one line of text that shows for 4 seconds. A new message
// first sends the showing one away with its exit animation. It sits centred at
// the bottom of an area the window names (in the window's coordinates), so
// that it covers nothing the user needs meanwhile; without one, the window's.
class BottomMessage : public QLabel {
    Q_OBJECT
public:
    static constexpr int kShowMs = 4000;
    static constexpr int kFadeMs = 180;

    BottomMessage(QWidget* window, Scheduler& scheduler);
    void setArea(std::function<QRect()> area);
    void showMessage(const QString& text);

    // The text showing now; empty while none is, or while one is leaving.
    QString currentText() const { return isShowing() ? text() : QString(); }
    bool isShowing() const { return isVisible() && !leaving_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void enter(const QString& text);
    void leave();
    void place();

    std::function<QRect()> area_;
    Scheduler& scheduler_;
    ScheduledCallPtr hideCall_;
    QGraphicsOpacityEffect* opacity_;
    Transition fade_;
    QString queued_;
    bool leaving_ = false;
};

} // namespace vuredare
