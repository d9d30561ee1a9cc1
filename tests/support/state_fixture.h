#pragma once

// A screen state on the headless EGL context with scripted platform services,
// started and waited for until the default example is in.

#include "app/main_screen_state.h"
#include "platform_doubles.h"
#include "test_support.h"

#include <QtTest>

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
};

} // namespace vuredare::test
