#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vuredare {

// `vuredare [FILE]`: the one image to open at start, or a request for the
// help or the version.
struct AppCommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Reject };
    Action action = Action::Run;
    std::optional<QString> file; // absolute
    QString text;                // help or version text, or why it was refused
};

// Parses the arguments (the program name first); a relative FILE is taken
// from `workingFolder`.
AppCommandLine parseAppCommandLine(const QStringList& arguments, const QString& workingFolder);

} // namespace vuredare
