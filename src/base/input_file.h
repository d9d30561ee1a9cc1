#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>

namespace vuredare {

// Larger than any encoded image of at most 16384 a side that a user keeps.
inline constexpr qint64 kMaxInputFileBytes = qint64(2) << 30;

// Reads an image file whole. Only regular files are read: a FIFO, a device
// such as /dev/zero or a folder is refused at once, never waited on; so is a
// file larger than kMaxInputFileBytes, before any of it is read. Errors are
// short readable reasons without the path ("cannot open the file: No such
// file or directory", "not a regular file").
Result<QByteArray> readInputFile(const QString& path);

// The same for a path in the file system's own bytes, for names that are not
// valid UTF-8 and so have no faithful QString.
Result<QByteArray> readInputFile(const QByteArray& nativePath);

} // namespace vuredare
