#pragma once

#include "pipeline/gpu.h"
#include "pipeline/map_settings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vuredare::batch {

// The program's name, as messages to the user call it.
inline constexpr char kToolName[] = "vuredare-batch";

struct BatchOptions {
    QStringList inputs;
    bool recursive = false;
    bool writeNormal = true;
    bool writeHeight = true;
    std::optional<QString> outDir;
    MapSettings settings;
    PixelDepth depth = PixelDepth::Bits8;
    bool force = false;
    bool json = false;
    int jobs = 1;
};

// What the command line asks for.
struct CommandLine {
    enum class Action { Run, ShowHelp, Reject };
    Action action = Action::Run;
    BatchOptions options;
    QString text;  // the help text, or why the command line was rejected
};

// Parses the arguments (the program name first). Every value is checked
// against its range here, so a bad command line is refused before any work.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace vuredare::batch
