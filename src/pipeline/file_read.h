#pragma once

#include "pipeline/result.h"

#include <QByteArray>
#include <QString>

namespace vuredare {

// The whole file's bytes. The error says what failed and why, without the
// path, which the caller names as it sees fit.
Result<QByteArray> readWholeFile(const QString& path);

} // namespace vuredare
