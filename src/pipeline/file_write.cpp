#include "pipeline/file_write.h"

#include "pipeline/file_write_internal.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vuredare {

namespace {

using detail::FileWriter;
using detail::kTemporaryMarker;

constexpr int kSuffixLength = 6;
constexpr int kNameAttempts = 100;
constexpr mode_t kNewFileMode = 0666; // less the umask, as for any new file
// Once this much more of a file is written, the system is asked to start
// writing it to disk, so that the sync before the rename has little left.
constexpr qint64 kWriteBackBytes = qint64(1) << 20;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Status failure(const char* action, const QString& path, const QString& reason)
{
    return Status::failure(QStringLiteral("%1 %2: %3").arg(QLatin1String(action), QDir::toNativeSeparators(path), reason));
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray randomSuffix()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(kSuffixLength, '\0');
    for (char& letter : suffix)
        letter = kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))];
    return suffix;
}

QByteArray temporaryPathFor(const QByteArray& target)
{
    return folderOf(target) + "/." + nameOf(target) + kTemporaryMarker + randomSuffix();
}

bool isOurTemporary(const QByteArray& name)
{
    const qsizetype marker = name.lastIndexOf(kTemporaryMarker);
    if (!name.startsWith('.') || marker < 1)
        return false;
    const QByteArray suffix = name.mid(marker + qsizetype(std::strlen(kTemporaryMarker)));
    return suffix.size() == kSuffixLength
        && std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(uchar(c)); });
}

bool sameFile(int descriptor, const QByteArray& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

// A writer holds an exclusive lock on its temporary until the temporary is
// in place; one that nobody holds was left by a process that died.
void removeStaleTemporaries(const QByteArray& folder)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), ::closedir);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isOurTemporary(QByteArray(entry->d_name)))
            continue;
        const int descriptor = ::openat(::dirfd(dir.get()), entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        struct stat status {};
        if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
        ::close(descriptor);
    }
}

// Once per folder and process: stale files only come from runs that died.
void removeStaleTemporariesOnce(const QByteArray& folder)
{
    static std::mutex mutex;
    static std::set<QByteArray> cleaned;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.insert(folder).second)
            return;
    }
    removeStaleTemporaries(folder);
}

// A hidden file beside a target, removed unless it was put in place.
class Temporary {
public:
    Temporary() = default;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    Temporary(Temporary&& other) noexcept { *this = std::move(other); }
    Temporary& operator=(Temporary&& other) noexcept
    {
        std::swap(descriptor_, other.descriptor_);
        std::swap(path_, other.path_);
        return *this;
    }
    ~Temporary()
    {
        if (!path_.isEmpty())
            ::unlink(path_.constData());
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }

    // Created and locked; returns errno on failure.
    int create(const QByteArray& target, mode_t mode)
    {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const QByteArray path = temporaryPathFor(target);
            const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (descriptor < 0 && errno == EEXIST)
                continue;
            if (descriptor < 0)
                return errno;
            // Where the file system has no locks, no other run removes it either.
            ::flock(descriptor, LOCK_EX);
            if (!sameFile(descriptor, path)) { // another run took it for stale meanwhile
                ::close(descriptor);
                continue;
            }
            descriptor_ = descriptor;
            path_ = path;
            return 0;
        }
        return EEXIST;
    }

    // A locked second name for an existing file, so it can be put back.
    bool linkTo(const QByteArray& existing)
    {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const QByteArray path = temporaryPathFor(existing);
            if (::link(existing.constData(), path.constData()) != 0) {
                if (errno == EEXIST)
                    continue;
                return false;
            }
            path_ = path;
            descriptor_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (descriptor_ >= 0)
                ::flock(descriptor_, LOCK_EX);
            return true;
        }
        return false;
    }

    int descriptor() const { return descriptor_; }
    const QByteArray& path() const { return path_; }
    // The name now belongs to the target (or was given back to it).
    void release() { path_.clear(); }

private:
    int descriptor_ = -1;
    QByteArray path_;
};

// Returns errno, or 0 once every byte is written.
int writeAll(int descriptor, QByteArrayView bytes, const FileWriter& writer)
{
    const char* data = bytes.data();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = writer(descriptor, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        data += written;
        left -= size_t(written);
    }
    return 0;
}

// Where the bytes go: a symbolic link is followed to its file.
Result<QByteArray> resolvedTarget(const QByteArray& target)
{
    struct stat status {};
    if (::lstat(target.constData(), &status) != 0)
        return errno == ENOENT ? Result<QByteArray>(target) : Result<QByteArray>::failure(systemError(errno));
    if (S_ISLNK(status.st_mode)) {
        const std::unique_ptr<char, void (*)(void*)> real(::realpath(target.constData(), nullptr), std::free);
        if (!real)
            return Result<QByteArray>::failure(systemError(errno));
        return resolvedTarget(QByteArray(real.get()));
    }
    if (S_ISDIR(status.st_mode))
        return Result<QByteArray>::failure(systemError(EISDIR));
    return target;
}

// Returns errno, or 0 once the temporary has the target's name.
int putInPlace(Temporary& temporary, const QByteArray& target, ExistingFile existing)
{
    if (existing == ExistingFile::Replace) {
        if (::rename(temporary.path().constData(), target.constData()) != 0)
            return errno;
        temporary.release();
        return 0;
    }
    if (::renameat2(AT_FDCWD, temporary.path().constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        temporary.release();
        return 0;
    }
    // File systems without the flag still refuse to link over a file.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(temporary.path().constData(), target.constData()) != 0)
        return errno;
    return 0; // the temporary's own name goes with it
}

} // namespace

struct StagedFile {
    QString path;
    QByteArray target;
    FileWriter writer;
    Temporary temporary;
    Temporary previous; // the replaced file, kept until all are in place
    bool placed = false;
    qint64 written = 0;
    qint64 writtenBack = 0; // the bytes before this are on their way to disk
};

namespace {

using Staged = StagedFile;

Result<std::unique_ptr<Staged>> openStaged(const QString& path, const FileWriter& writer)
{
    using Opened = Result<std::unique_ptr<Staged>>;
    Result<QByteArray> target = resolvedTarget(QFile::encodeName(path));
    if (!target.ok())
        return Opened::failure(failure("Cannot create", path, target.error()).error());
    auto staged = std::make_unique<Staged>(Staged{path, target.value(), writer, {}, {}, false, 0, 0});
    removeStaleTemporariesOnce(folderOf(staged->target));
    struct stat status {};
    const bool exists = ::stat(staged->target.constData(), &status) == 0;
    if (const int error = staged->temporary.create(staged->target, kNewFileMode))
        return Opened::failure(failure("Cannot create", path, systemError(error)).error());
    // A replaced file keeps its permissions.
    if (exists)
        ::fchmod(staged->temporary.descriptor(), status.st_mode & 07777);
    return Opened(std::move(staged));
}

Status append(Staged& staged, QByteArrayView bytes)
{
    if (const int error = writeAll(staged.temporary.descriptor(), bytes, staged.writer))
        return failure("Cannot write", staged.path, systemError(error));
    staged.written += bytes.size();
    if (staged.written - staged.writtenBack >= kWriteBackBytes) {
        // Only a start: fdatasync() before the rename still waits for it and
        // reports what fails.
        ::sync_file_range(staged.temporary.descriptor(), staged.writtenBack, staged.written - staged.writtenBack,
                          SYNC_FILE_RANGE_WRITE);
        staged.writtenBack = staged.written;
    }
    return success();
}

void undo(Staged& staged)
{
    if (!staged.placed)
        return;
    if (!staged.previous.path().isEmpty()) {
        if (::rename(staged.previous.path().constData(), staged.target.constData()) == 0)
            staged.previous.release();
    } else {
        ::unlink(staged.target.constData());
    }
}

} // namespace

QString alreadyExistsError(const QString& path)
{
    return QStringLiteral("%1 already exists").arg(QDir::toNativeSeparators(path));
}

namespace {

// Flushes every file to disk, then puts them in place one after another,
// undoing those already placed if one fails.
Status placeTogether(const std::vector<Staged*>& staged, ExistingFile existing)
{
    for (Staged* file : staged)
        if (::fdatasync(file->temporary.descriptor()) != 0)
            return failure("Cannot write", file->path, systemError(errno));
    for (Staged* file : staged) {
        if (existing == ExistingFile::Replace && staged.size() > 1)
            file->previous.linkTo(file->target);
        if (const int error = putInPlace(file->temporary, file->target, existing)) {
            for (Staged* done : staged)
                undo(*done);
            return error == EEXIST && existing == ExistingFile::Refuse
                     ? Status::failure(alreadyExistsError(file->path))
                     : failure("Cannot save", file->path, systemError(error));
        }
        file->placed = true;
    }
    return success();
}

} // namespace

namespace detail {

Status writeFilesTogether(const std::vector<FileToWrite>& files, ExistingFile existing, const FileWriter& writer)
{
    std::vector<std::unique_ptr<Staged>> staged;
    staged.reserve(files.size());
    for (const FileToWrite& file : files) {
        Result<std::unique_ptr<Staged>> one = openStaged(file.path, writer);
        if (!one.ok())
            return Status::failure(one.error());
        if (Status written = append(*one.value(), file.bytes); !written.ok())
            return written;
        staged.push_back(std::move(one).value());
    }
    std::vector<Staged*> placing;
    placing.reserve(staged.size());
    for (const auto& file : staged)
        placing.push_back(file.get());
    return placeTogether(placing, existing);
}

Result<StreamedFile> openStreamedFile(const QString& path, const FileWriter& writer)
{
    Result<std::unique_ptr<Staged>> staged = openStaged(path, writer);
    if (!staged.ok())
        return Result<StreamedFile>::failure(staged.error());
    return StreamedFile(std::move(staged).value());
}

} // namespace detail

StreamedFile::StreamedFile(std::unique_ptr<StagedFile> staged) : staged_(std::move(staged)) {}

StreamedFile::StreamedFile(StreamedFile&& other) noexcept = default;
StreamedFile& StreamedFile::operator=(StreamedFile&& other) noexcept = default;
StreamedFile::~StreamedFile() = default;

Result<StreamedFile> StreamedFile::open(const QString& path)
{
    return detail::openStreamedFile(path, ::write);
}

const QString& StreamedFile::path() const
{
    return staged_->path;
}

Status StreamedFile::append(QByteArrayView bytes)
{
    return vuredare::append(*staged_, bytes);
}

Status StreamedFile::commitTogether(const std::vector<StreamedFile*>& files, ExistingFile existing)
{
    std::vector<Staged*> staged;
    staged.reserve(files.size());
    for (StreamedFile* file : files)
        staged.push_back(file->staged_.get());
    return placeTogether(staged, existing);
}

Status writeFilesTogether(const std::vector<FileToWrite>& files, ExistingFile existing)
{
    return detail::writeFilesTogether(files, existing, ::write);
}

Status writeFileAtomically(const QString& path, const QByteArray& bytes, ExistingFile existing)
{
    return writeFilesTogether({{path, bytes}}, existing);
}

} // namespace vuredare
