#pragma once

#include <QString>

#include <optional>

namespace vuredare {

// Base of the export file names, from the loaded image's display name.
QString baseName(const std::optional<QString>& sourceName);

// "<base>_normal.png" or "<base>_height.png".
QString exportFileName(const std::optional<QString>& sourceName, bool normal);

} // namespace vuredare
