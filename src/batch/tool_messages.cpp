#include "batch/tool_messages.h"

#include "batch/batch_options.h"

#include <QtGlobal>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vuredare::batch {

namespace {

thread_local QStringList* fileNotes = nullptr;

std::mutex printMutex;
std::function<void(const QString&)> printer;
QtMessageHandler previousHandler = nullptr;

TIFFErrorHandler previousTiffWarnings = nullptr;
TIFFErrorHandler previousTiffErrors = nullptr;

// libpng's complaints about chunks that describe colour, which the height and
// the maps do not use, and libtiff's about tags it does not know (such as
// those an image editor keeps for itself).
const QStringList kHarmlessPrefixes = {
    QStringLiteral("libpng warning: iCCP:"),
    QStringLiteral("libpng warning: cHRM:"),
    QStringLiteral("libpng warning: sRGB:"),
    QStringLiteral("libpng warning: gAMA:"),
};
const QString kHarmlessTiffWarning = QStringLiteral("Unknown field with tag");
const QString kQtTiffFileName = QStringLiteral("foo: ");

void deliver(const char* category, const QString& message)
{
    if (fileNotes) {
        if (!isHarmlessDecoderMessage(message))
            fileNotes->append(QStringLiteral("the decoder says: ") + message);
        return;
    }
    const QString prefix = category ? QString::fromLatin1(category) + QStringLiteral(": ") : QString();
    const std::lock_guard lock(printMutex);
    if (printer)
        printer(QStringLiteral("%1: %2%3\n").arg(QLatin1String(kToolName), prefix, message));
}

void routeQt(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt's PNG plugin passes libpng's warnings on as information.
    if (type == QtDebugMsg)
        return;
    const bool named = context.category && qstrcmp(context.category, "default") != 0;
    deliver(named ? context.category : nullptr, message);
}

// Qt's TIFF plugin leaves libtiff's messages to libtiff, which prints them.
void routeTiff(const char* module, const char* format, va_list arguments)
{
    std::array<char, 1024> text{};
    std::vsnprintf(text.data(), text.size(), format, arguments);
    QString message = QString::fromLocal8Bit(text.data());
    // Qt's plugin opens every file under this name, which would only mislead.
    if (message.startsWith(kQtTiffFileName))
        message.remove(0, kQtTiffFileName.size());
    deliver("libtiff", module ? QString::fromLocal8Bit(module) + QStringLiteral(": ") + message : message);
}

} // namespace

bool isHarmlessDecoderMessage(const QString& message)
{
    return message.contains(kHarmlessTiffWarning)
        || std::any_of(kHarmlessPrefixes.begin(), kHarmlessPrefixes.end(),
                       [&](const QString& prefix) { return message.startsWith(prefix); });
}

ToolMessages::ToolMessages(std::function<void(const QString&)> printLine)
{
    const std::lock_guard lock(printMutex);
    printer = std::move(printLine);
    previousHandler = qInstallMessageHandler(routeQt);
    previousTiffWarnings = TIFFSetWarningHandler(routeTiff);
    previousTiffErrors = TIFFSetErrorHandler(routeTiff);
}

ToolMessages::~ToolMessages()
{
    TIFFSetErrorHandler(previousTiffErrors);
    TIFFSetWarningHandler(previousTiffWarnings);
    qInstallMessageHandler(previousHandler);
    const std::lock_guard lock(printMutex);
    printer = nullptr;
}

FileMessages::FileMessages(QStringList& notes) : previous_(fileNotes)
{
    fileNotes = &notes;
}

FileMessages::~FileMessages()
{
    fileNotes = previous_;
}

} // namespace vuredare::batch
