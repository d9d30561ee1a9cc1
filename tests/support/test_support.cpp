#include "test_support.h"

#include <QtTest>

namespace vuredare::test {

std::shared_ptr<HeadlessContext> headlessContext()
{
    static std::shared_ptr<HeadlessContext> context = [] {
        auto made = HeadlessContext::create();
        if (!made.ok())
            qFatal("headless EGL context: %s", qPrintable(made.error()));
        RenderContext::setShared(made.value().get());
        return made.value();
    }();
    context->makeCurrent();
    return context;
}

QString fixturePath(const QString& name)
{
    return QStringLiteral(VUREDARE_FIXTURES_DIR "/") + name;
}

} // namespace vuredare::test
