#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <vector>

namespace vuredare {

// What a write does when its target already exists.
enum class ExistingFile { Replace, Refuse };

// The error of a write told to refuse an existing target: "PATH already exists".
QString alreadyExistsError(const QString& path);

struct FileToWrite {
    QString path;
    QByteArray bytes;
};

// Writes each file's bytes to a hidden temporary beside it
// (".NAME.vuredare-tmp-XXXXXX"), flushed to disk, and only when all of them
// are complete puts them in place: by rename (Replace) or by a link that the
// file system refuses when the target exists (Refuse), so two writers can
// never both create the same file. If putting one in place fails, those put
// in place before it are undone (removed, or the old file restored), so the
// files are all new or all as they were. What remains: the files are put in
// place one after another, so a crash between two of them leaves the first
// new and the second old.
//
// A target that is a symbolic link is written where the link points. Before
// a folder is first written into, temporaries of ours that no live writer
// holds (left by a killed run) are removed from it. Errors carry the system's
// own reason, e.g. "No space left on device".
Status writeFilesTogether(const std::vector<FileToWrite>& files, ExistingFile existing);

// One file, the same way.
Status writeFileAtomically(const QString& path, const QByteArray& bytes, ExistingFile existing = ExistingFile::Replace);

struct StagedFile;

// A file written in pieces, for output too large to hold whole: the pieces go
// to a hidden temporary beside the target as they come, and the file appears
// under its name only when committed (as writeFilesTogether puts files in
// place). Dropped before that, on any thread, it leaves nothing behind.
class StreamedFile {
public:
    static Result<StreamedFile> open(const QString& path);
    // Only file_write.cpp can make the staged file it takes.
    explicit StreamedFile(std::unique_ptr<StagedFile> staged);
    StreamedFile(StreamedFile&& other) noexcept;
    StreamedFile& operator=(StreamedFile&& other) noexcept;
    ~StreamedFile();

    const QString& path() const;
    Status append(QByteArrayView bytes);

    // Flushes the files to disk and puts them in place together: all new, or
    // all as they were.
    static Status commitTogether(const std::vector<StreamedFile*>& files, ExistingFile existing);

private:
    std::unique_ptr<StagedFile> staged_;
};

} // namespace vuredare
