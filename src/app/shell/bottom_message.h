#pragma once

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>

namespace vuredare {

// The bottom message: one line of text that shows for 4 seconds. A new message
// first sends the showing one away with its exit animation.
class BottomMessage : public QLabel {
    Q_OBJECT
public:
    static constexpr int kShowMs = 4000;
    static constexpr int kFadeMs = 180;

    explicit BottomMessage(QWidget* window);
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

    QTimer hideTimer_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation fade_;
    QString queued_;
    bool leaving_ = false;
};

} // namespace vuredare
