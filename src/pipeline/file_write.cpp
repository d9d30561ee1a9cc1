#include "pipeline/file_write.h"

#include "pipeline/file_write_internal.h"

#include <QDir>
#include <QSaveFile>

namespace vuredare {

namespace {

Status failure(const char* action, const QString& path, const QString& reason)
{
    return Status::failure(QStringLiteral("%1 %2: %3")
                               .arg(QLatin1String(action), QDir::toNativeSeparators(path), reason));
}

QString shortWriteReason(const QIODevice& file, qint64 written, qint64 expected)
{
    if (written >= 0 && written < expected)
        return QStringLiteral("only %1 of %2 bytes were written").arg(written).arg(expected);
    return file.errorString();
}

} // namespace

namespace detail {

Status writeFileAtomically(const QString& path, const QByteArray& bytes, const FileWriter& writer)
{
    QSaveFile file(path);
    // Writing in place would destroy the old file when the write fails.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return failure("Cannot create", path, file.errorString());
    const qint64 written = writer(file, bytes);
    if (written != bytes.size()) {
        const QString reason = shortWriteReason(file, written, bytes.size());
        // Unless committed, the temporary file is removed when `file` closes.
        file.cancelWriting();
        return failure("Cannot write", path, reason);
    }
    if (!file.commit())
        return failure("Cannot save", path, file.errorString());
    return success();
}

} // namespace detail

Status writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    return detail::writeFileAtomically(path, bytes, [](QIODevice& file, const QByteArray& data) {
        return file.write(data);
    });
}

} // namespace vuredare
