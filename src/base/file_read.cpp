#include "base/file_read.h"

#include "base/input_file.h"

namespace vuredare {

Result<QByteArray> readWholeFile(const QString& path)
{
    // Bounded and for regular files only: a FIFO or device never hangs a read.
    return readInputFile(path);
}

Result<QByteArray> readOpenFile(QFile& file)
{
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Result<QByteArray>::failure(QStringLiteral("cannot read the file: ") + file.errorString());
    return bytes;
}

} // namespace vuredare
