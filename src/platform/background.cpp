/*
 * Queues a callback as a zero-delay timer on the application object, whose thread runs it once
 * control is back in the event loop.
 */
#include "platform/background.h"

#include <QTimer>

namespace vuredare {

void later(std::function<void()> callback)
{
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(callback));
}

} // namespace vuredare
