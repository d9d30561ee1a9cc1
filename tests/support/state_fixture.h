#pragma once

// A screen state on the headless EGL context with scripted platform services,
// started and waited for until the default example is in.

#include "app/main_screen_state.h"
#include "platform_doubles.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace vuredare::test {

// Lets a test make every offscreen render fail.
class SwitchableContext : public RenderContext {
public:
    explicit SwitchableContext(std::shared_ptr<HeadlessContext> inner) : inner_(std::move(inner)) {}
    bool working = true;
    bool makeCurrent() override { return working && inner_->makeCurrent(); }

private:
    std::shared_ptr<HeadlessContext> inner_;
};

// The first argument of every call the spy saw: the texts of messageRequested.
inline QStringList messageTexts(const QSignalSpy& spy)
{
    QStringList texts;
    for (const auto& call : spy)
        texts << call.at(0).toString();
    return texts;
}

struct StateFixture {
    std::shared_ptr<HeadlessContext> headless = headlessContext();
    SwitchableContext context{headless};
    Doubles doubles;
    std::unique_ptr<MainScreenState> state = std::make_unique<MainScreenState>(doubles.platform(), context);

    // Starts the state and waits until the default example has loaded.
    bool start()
    {
        state->initState();
        return QTest::qWaitFor([&] { return state->_heightImage && !state->_busy; }, kWorkTimeoutMs);
    }

    // Answers the next open dialog with the file and waits until the pick has run.
    bool pick(const QString& name, const QByteArray& bytes, const QString& folder = {})
    {
        doubles.dialogs->picks.push_back(std::optional(std::vector<PickedFile>{{name, bytes, folder}}));
        bool done = false;
        state->_pickImage([&] { done = true; });
        return QTest::qWaitFor([&] { return done; }, kWorkTimeoutMs);
    }

    // Runs one export to its end and returns the messages it showed, or
    // "timed out"; `meanwhile` runs as soon as the export has started.
    QStringList exportMap(bool normal, const std::function<void()>& meanwhile = {}, int timeoutMs = kWorkTimeoutMs)
    {
        QSignalSpy messages(state.get(), &MainScreenState::messageRequested);
        bool finished = false;
        state->_exportMap(normal, [&] { finished = true; });
        if (meanwhile)
            meanwhile();
        if (!QTest::qWaitFor([&] { return finished; }, timeoutMs))
            return {QStringLiteral("timed out")};
        return messageTexts(messages);
    }

    // exportMap() with the save dialog answered by `target`.
    QStringList exportTo(const QString& target, bool normal = true, int timeoutMs = kWorkTimeoutMs)
    {
        doubles.dialogs->saves.push_back(std::optional<QString>(target));
        return exportMap(normal, {}, timeoutMs);
    }
};

} // namespace vuredare::test
