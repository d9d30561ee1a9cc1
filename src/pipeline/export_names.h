#pragma once

#include <QString>

#include <optional>

namespace vuredare {

// Base of the export file names, from the loaded image's display name.
QString baseName(const std::optional<QString>& sourceName);

// The word for a kind of map in texts, file names and on the command line:
// "normal" or "height".
QString mapWord(bool normal);

// "<base>_normal.png" or "<base>_height.png".
QString exportFileName(const std::optional<QString>& sourceName, bool normal);

} // namespace vuredare
