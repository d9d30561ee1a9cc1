#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace vuredare {

// A repeating animation whose value rises from 0 to 1 over its duration, jumps
// back to 0 and rises again. It ticks with the display's frames (about 60 Hz).
class RepeatingAnimation : public QObject {
    Q_OBJECT
public:
    explicit RepeatingAnimation(int durationMs, QObject* parent = nullptr);

    void start();
    void stop();
    bool isRunning() const { return ticker_.isActive(); }
    double value() const;

signals:
    void ticked(double value);

private:
    int durationMs_;
    QElapsedTimer clock_;
    QTimer ticker_;
};

} // namespace vuredare
