#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace vuredare::batch {

// The argument, and the list name, that stand for standard input.
inline constexpr char kStandardInputArgument[] = "-";

// File names are bytes to the file system, and nearly always UTF-8. The batch
// tool carries them as text without losing a byte: each byte that is not part
// of valid UTF-8 becomes the code unit U+DC00 + byte (U+DC80..U+DCFF, as
// Python's "surrogateescape" does), which valid text never holds on its own.
// Such text is only ever turned back into bytes or into readableName(); it is
// never handed to Qt's file classes, which would change those bytes.
QString fromLocalName(const QByteArray& bytes);
QByteArray toLocalName(const QString& name);
std::filesystem::path localPath(const QString& name);
QString fromLocalPath(const std::filesystem::path& path);

// Whether the name holds bytes that are not valid UTF-8.
bool hasForeignBytes(const QString& name);

// The name for people and for map names: each foreign byte read as Latin-1,
// the likeliest old encoding (caf\xE9 gives café), or as U+FFFD where Latin-1
// has a control code there.
QString readableName(const QString& name);

// The name with each foreign byte written as \xHH, to say which file is meant.
QString escapedName(const QString& name);

// The program's arguments, program name first, each kept byte for byte.
QStringList localArguments(int argc, char** argv);

// The paths of a list file, or of standard input for "-": one a line (a
// line's final carriage return dropped), or separated by NUL bytes if the list
// holds any (find -print0). Empty entries are skipped, and "-" names the file
// "./-": a list names files, never standard input.
Result<QStringList> readPathList(const QString& list);

// The bytes of a file, opened by its real name. Only regular files are read,
// so a FIFO or a device never blocks or floods the batch.
Result<QByteArray> readLocalFile(const QString& path);

// Everything on standard input.
Result<QByteArray> readStandardInput();

} // namespace vuredare::batch
