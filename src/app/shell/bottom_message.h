#pragma once

#include "platform/animation.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>

namespace vuredare {

// The bottom message: one line of text that shows for 4 seconds. A new message
// first sends the showing one away with its exit animation.
class BottomMessage : public QLabel {
    Q_OBJECT
public:
    static constexpr int kShowMs = 4000;
    static constexpr int kFadeMs = 180;

    BottomMessage(QWidget* window, Scheduler& scheduler);
    void showMessage(const QString& text);

    // The text showing now, or the one about to show after an exit.
    QString currentText() const { return isShowing() ? text() : QString(); }
    QString queuedText() const { return queued_; }
    bool isShowing() const { return isVisible() && !leaving_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void enter(const QString& text);
    void leave();
    void place();

    Scheduler& scheduler_;
    ScheduledCallPtr hideCall_;
    QGraphicsOpacityEffect* opacity_;
    Transition fade_;
    QString queued_;
    bool leaving_ = false;
};

} // namespace vuredare
