#pragma once

#include "pipeline/result.h"

#include <QByteArray>
#include <QString>

namespace vuredare {

// Writes bytes to a temporary file in the target's folder and renames it over
// the target, so a failed or interrupted write never destroys an existing file.
Status writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace vuredare
