#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace vuredare::batch {

// A request to stop a batch: the run starts no more work, lets the writes in
// flight finish and reports the rest as not done.
class Interruption : public QObject {
    Q_OBJECT

public:
    bool requested() const { return requested_; }
    void request();

signals:
    void wasRequested();

private:
    bool requested_ = false;
};

// Turns SIGINT (Ctrl+C) into a request on `interruption`, delivered on this
// thread's event loop; a second Ctrl+C ends the process at once, as it would
// without this. Restores the previous handling when destroyed. One at a time.
class InterruptSignals {
public:
    explicit InterruptSignals(Interruption& interruption);
    ~InterruptSignals();
    InterruptSignals(const InterruptSignals&) = delete;
    InterruptSignals& operator=(const InterruptSignals&) = delete;

private:
    void deliver();

    Interruption& interruption_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vuredare::batch
