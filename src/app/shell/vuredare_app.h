#pragma once

#include "platform/platform.h"

#include <memory>

class QApplication;

namespace vuredare {

class MainScreen;

// The root: application title, the dark theme, and the one screen.
class VuredareApp {
public:
    static constexpr const char* kTitle = "Vuredare & DID Uredizad";

    // Sets what must be set before the QApplication exists (shared GL contexts).
    static void prepare();

    explicit VuredareApp(QApplication& app);
    ~VuredareApp();

    // Shows the screen; tests may pass their own platform doubles.
    MainScreen& build(std::optional<Platform> platform = std::nullopt);

private:
    QApplication& app_;
    std::unique_ptr<MainScreen> screen_;
};

} // namespace vuredare
