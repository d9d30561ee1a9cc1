/*
 * Reads a whole regular file into memory under a size limit and reports failures as text. The path
 * is opened once, and the type check, the size check and the reading all use that descriptor, so
 * they concern the same file even if the path is replaced meanwhile.
 */
#include "base/input_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vuredare {

namespace {

QString systemReason(const char* step, int error)
{
    return QStringLiteral("cannot %1 the file: ").arg(QLatin1String(step)) + QString::fromLocal8Bit(std::strerror(error));
}

QString tooLargeReason()
{
    // Shifting by 30 bits turns bytes into whole GiB.
    return QStringLiteral("the file is larger than %1 GiB, more than any image this tool reads")
        .arg(kMaxInputFileBytes >> 30);
}

// Closes the descriptor on every way out of the reader. Copying is barred because two owners would
// close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// Reads to the end, which may come before or after the size fstat gave if the
// file changes meanwhile; never past the limit.
Result<QByteArray> readAll(int descriptor, qint64 expected)
{
    QByteArray bytes;
    try {
        // The spare byte leaves room for the read that reports the end: a 100-byte file gets 101
        // bytes, the first read can fill 100 and the next returns 0 without growing the buffer.
        bytes.resize(qsizetype(expected) + 1);
    } catch (const std::bad_alloc&) {
        return Result<QByteArray>::failure(QStringLiteral("not enough memory to read the file"));
    }
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The buffer may grow to one byte past the limit, so a full one of that size proves
            // the file is too large.
            if (bytes.size() > kMaxInputFileBytes)
                return Result<QByteArray>::failure(tooLargeReason());
            try {
                // Doubles for a file that grew after fstat, for example from 101 to 202 bytes, but
                // stops at the limit plus one.
                bytes.resize(std::min<qint64>(bytes.size() * 2, kMaxInputFileBytes + 1));
            } catch (const std::bad_alloc&) {
                return Result<QByteArray>::failure(QStringLiteral("not enough memory to read the file"));
            }
        }
        const ssize_t got = ::read(descriptor, bytes.data() + filled, size_t(bytes.size() - filled));
        // A signal interrupted the call before it read anything, so it is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Result<QByteArray>::failure(systemReason("read", errno));
        if (got == 0)
            break;
        // A read may return less than was asked for, so the loop goes on until one returns 0.
        filled += got;
    }
    // Cuts off the unused tail, which holds no file data.
    bytes.truncate(qsizetype(filled));
    return bytes;
}

} // namespace

Result<QByteArray> readInputFile(const QString& path)
{
    return readInputFile(QFile::encodeName(path));
}

Result<QByteArray> readInputFile(const QByteArray& nativePath)
{
    // Non-blocking, so that opening a FIFO returns at once instead of
    // waiting for a writer; regular files ignore the flag.
    const FileDescriptor file(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        return Result<QByteArray>::failure(systemReason("open", errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return Result<QByteArray>::failure(systemReason("open", errno));
    if (!S_ISREG(status.st_mode))
        return Result<QByteArray>::failure(QStringLiteral("not a regular file"));
    // Refuses a large file before any memory is taken; readAll checks again in case it grows.
    if (status.st_size > kMaxInputFileBytes)
        return Result<QByteArray>::failure(tooLargeReason());
    return readAll(file.get(), status.st_size);
}

} // namespace vuredare
