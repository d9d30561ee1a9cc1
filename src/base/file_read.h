#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace vuredare {

// The whole file's bytes. The error says what failed and why, without the
// path, which the caller names as it sees fit.
Result<QByteArray> readWholeFile(const QString& path);

// The rest of the bytes of a file that is open for reading.
Result<QByteArray> readOpenFile(QFile& file);

} // namespace vuredare
