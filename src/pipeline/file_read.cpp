/*
 * Reads a whole file into memory, with separate errors for opening and for reading.
 */
#include "pipeline/file_read.h"

namespace vuredare {

Result<QByteArray> readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QByteArray>::failure(QStringLiteral("cannot open the file: ") + file.errorString());
    return readOpenFile(file);
}

Result<QByteArray> readOpenFile(QFile& file)
{
    QByteArray bytes = file.readAll();
    // readAll() has no error result of its own, so the file's error state tells a failed read from
    // an empty file.
    if (file.error() != QFileDevice::NoError)
        return Result<QByteArray>::failure(QStringLiteral("cannot read the file: ") + file.errorString());
    return bytes;
}

} // namespace vuredare
