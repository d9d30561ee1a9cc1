/*
 * Gives the suites their shared render context, their fixture bytes and files, and their waits for
 * asynchronous work. The waits pump the event loop of the calling thread, so they need a running
 * QCoreApplication. finishBackgroundWork() alternates between the global thread pool and
 * drainPostedWork(), because each can hand work to the other.
 */
#include "test_support.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace vuredare::test {

std::shared_ptr<HeadlessContext> headlessContext()
{
    // The static keeps the context alive to the end of the process, which the raw pointer given to
    // setShared() relies on. qFatal() ends the process, so value() is read only on success.
    static std::shared_ptr<HeadlessContext> context = [] {
        auto made = HeadlessContext::create();
        if (!made.ok())
            qFatal("headless EGL context: %s", qPrintable(made.error()));
        RenderContext::setShared(made.value().get());
        return made.value();
    }();
    // Done on each call, since another context may have become current in the meantime.
    context->makeCurrent();
    return context;
}

QString fixturePath(const QString& name)
{
    return QStringLiteral(VUREDARE_FIXTURES_DIR "/") + name;
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // A failed check returns from this function only; the caller runs on.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

bool drainPostedWork(int timeoutMs)
{
    // Posted the way the program posts its own later work, so it runs after it.
    auto reached = std::make_shared<bool>(false);
    // The flag is shared because the timer may still fire after a timed-out wait has returned.
    QTimer::singleShot(0, QCoreApplication::instance(), [reached] { *reached = true; });
    return QTest::qWaitFor([&] { return *reached; }, timeoutMs);
}

bool finishBackgroundWork(int timeoutMs)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const QDeadlineTimer deadline(timeoutMs);
    // A task's hand-back may start another task: the first wait sees the pool empty, the drain
    // starts the new task, and waitForDone(0) then sends the loop round again. One deadline covers
    // all the rounds.
    do {
        if (!pool->waitForDone(int(deadline.remainingTime())) || !drainPostedWork(int(deadline.remainingTime())))
            return false;
    } while (!pool->waitForDone(0));
    return true;
}

} // namespace vuredare::test
