#pragma once

#include "platform/platform.h"

#include <QString>

#include <memory>
#include <optional>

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

    // Shows the screen, at the size and place it last had; tests may pass
    // their own platform doubles. `startFile` opens instead of the default example.
    MainScreen& build(std::optional<Platform> platform = std::nullopt, std::optional<QString> startFile = std::nullopt);

private:
    QApplication& app_;
    std::unique_ptr<MainScreen> screen_;
};

} // namespace vuredare
