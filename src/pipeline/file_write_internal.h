#pragma once

#include "pipeline/result.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

// A seam for tests: the step that puts the bytes into the open temporary file.
namespace vuredare::detail {

// Returns the number of bytes written, as QIODevice::write does.
using FileWriter = std::function<qint64(QIODevice& file, const QByteArray& bytes)>;

Status writeFileAtomically(const QString& path, const QByteArray& bytes, const FileWriter& writer);

} // namespace vuredare::detail
