/*
 * Carries file names between the system's bytes and QString without loss, and reads the bytes of
 * inputs and path lists. Names coming in are scanned for valid UTF-8, and each byte outside it
 * becomes one lone low surrogate; names going out to the file system have those escapes turned
 * back into their bytes. Display forms replace the escapes instead, so they are not for opening
 * files. Path lists and standard input share one descriptor reader, while named inputs go through
 * the pipeline's reader.
 */
#include "batch/batch_sources.h"

#include "base/file_read.h"
#include "base/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vuredare::batch {

namespace {

// An escape is this base plus the byte, so 0xE9 becomes 0xDCE9. The range starts at 0x80 because a
// lower byte is valid UTF-8 by itself and is never escaped.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;
// Below this, Latin-1 has control codes, not letters.
constexpr unsigned kFirstLatin1Letter = 0xA0;
constexpr int kStandardInput = 0;

// The length of the valid UTF-8 sequence that starts `bytes`, or 0. Overlong
// forms, encoded surrogates and code points above U+10FFFF are not valid.
int validSequenceLength(const unsigned char* bytes, qsizetype available)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    char32_t codePoint = 0;
    // The least code point that needs this length. The bytes C0 80 decode to 0, below 0x80, and
    // are refused as overlong.
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        return 0;
    }
    // Keeps the loop below from reading past the end when a name stops in the middle of a
    // sequence.
    if (available < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < smallest || codePoint > 0x10FFFF || surrogate)
        return 0;
    return length;
}

// The byte that the code unit at `at` stands for, if it is an escape.
std::optional<unsigned char> escapedByte(const QString& name, qsizetype at)
{
    // The range alone does not settle it: U+1F480 is stored as D83D DC80, and its second unit
    // looks like the escape of byte 0x80.
    const char16_t unit = name[at].unicode();
    if (unit < kFirstEscape || unit > kLastEscape)
        return std::nullopt;
    if (at > 0 && name[at - 1].isHighSurrogate())
        return std::nullopt; // the second half of a real character
    return static_cast<unsigned char>(unit - kEscapeBase);
}

// `name` with each escape replaced by what `replace` makes of its byte.
template <typename Replace>
QString withEscapesReplaced(const QString& name, Replace replace)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (const std::optional<unsigned char> byte = escapedByte(name, i))
            out += replace(*byte);
        else
            out += name[i];
    }
    return out;
}

QString systemMessage(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

// The caller chooses through `ownership` whether the descriptor is closed together with the local
// QFile.
Result<QByteArray> readAllOf(int descriptor, QFile::FileHandleFlags ownership)
{
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, ownership))
        return Result<QByteArray>::failure(QStringLiteral("cannot read the file: ") + file.errorString());
    return readOpenFile(file);
}

Result<int> openForReading(const QString& path, int flags)
{
    const int descriptor = ::open(toLocalName(path).constData(), O_RDONLY | O_CLOEXEC | flags);
    if (descriptor < 0)
        return Result<int>::failure(QStringLiteral("cannot open the file: ") + systemMessage(errno));
    return descriptor;
}

QStringList pathsOfList(const QByteArray& list)
{
    // No name holds a NUL, so a list with one is separated by them, as
    // find -print0 writes it, and its names may hold line breaks.
    const bool nulSeparated = list.contains('\0');
    QStringList paths;
    for (QByteArray line : list.split(nulSeparated ? '\0' : '\n')) {
        // Drops the carriage return of a CRLF line ending. In a NUL-separated list it is part of
        // the name and stays.
        if (!nulSeparated && line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // The prefix makes such an entry a file in the current directory, no longer equal to the
        // argument that means standard input.
        paths << (line == kStandardInputArgument ? QStringLiteral("./") + QLatin1String(kStandardInputArgument)
                                                 : fromLocalName(line));
    }
    return paths;
}

} // namespace

// The bytes 61 E9 62 become 'a', U+DCE9, 'b'. A surrogate encoded in the input cannot pass for an
// escape: ED B3 A9 is invalid, so it yields three escapes.
QString fromLocalName(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString name;
    name.reserve(size);
    qsizetype runStart = 0;
    qsizetype at = 0;
    auto endRun = [&] { name += QString::fromUtf8(bytes.constData() + runStart, at - runStart); };
    while (at < size) {
        const int length = validSequenceLength(data + at, size - at);
        if (length > 0) {
            at += length;
            continue;
        }
        endRun();
        name += QChar(char16_t(kEscapeBase + data[at]));
        // Skips only the offending byte, so a valid sequence right after it is still recognised.
        runStart = ++at;
    }
    endRun();
    return name;
}

// Reverses fromLocalName. The text between escapes is encoded in whole runs, which keeps surrogate
// pairs together; an escape must stay out of them, since toUtf8 cannot turn a lone surrogate into
// its byte.
QByteArray toLocalName(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (const std::optional<unsigned char> byte = escapedByte(name, i)) {
            bytes += QStringView(name).sliced(runStart, i - runStart).toUtf8();
            bytes += char(*byte);
            runStart = i + 1;
        }
    }
    bytes += QStringView(name).sliced(runStart).toUtf8();
    return bytes;
}

std::filesystem::path localPath(const QString& name)
{
    return std::filesystem::path(toLocalName(name).toStdString());
}

QString fromLocalPath(const std::filesystem::path& path)
{
    return fromLocalName(QByteArray::fromStdString(path.native()));
}

bool hasForeignBytes(const QString& name)
{
    for (qsizetype i = 0; i < name.size(); ++i)
        if (escapedByte(name, i))
            return true;
    return false;
}

QString readableName(const QString& name)
{
    // Latin-1 letters have the same numbers in Unicode, so byte 0xE9 shows as U+00E9, while 0x85
    // shows as the replacement character.
    return withEscapesReplaced(name, [](unsigned char byte) {
        return byte >= kFirstLatin1Letter ? QChar(char16_t(byte)) : QChar(QChar::ReplacementCharacter);
    });
}

QString escapedName(const QString& name)
{
    return withEscapesReplaced(name, [](unsigned char byte) {
        // Only the digits are put in upper case, so byte 0xE9 reads \xE9 with a small x.
        return QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    });
}

QStringList localArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << fromLocalName(QByteArray(argv[i]));
    return arguments;
}

Result<QStringList> readPathList(const QString& list)
{
    const bool standardInput = list == QLatin1String(kStandardInputArgument);
    // Any kind of file: a list may come through a pipe (--files-from <(find ...)).
    const Result<int> descriptor = standardInput ? Result<int>(kStandardInput) : openForReading(list, 0);
    if (!descriptor.ok())
        return Result<QStringList>::failure(descriptor.error());
    // Standard input stays open because it belongs to the process; a list opened here is closed
    // once read.
    const Result<QByteArray> bytes = readAllOf(descriptor.value(),
                                               standardInput ? QFile::DontCloseHandle : QFile::AutoCloseHandle);
    if (!bytes.ok())
        return Result<QStringList>::failure(bytes.error());
    return pathsOfList(bytes.value());
}

Result<QByteArray> readLocalFile(const QString& path)
{
    // The pipeline's reader: regular files of at most 2 GiB, a FIFO refused at once.
    return readInputFile(toLocalName(path));
}

Result<QByteArray> readStandardInput()
{
    return readAllOf(kStandardInput, QFile::DontCloseHandle);
}

} // namespace vuredare::batch
