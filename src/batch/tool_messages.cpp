#include "batch/tool_messages.h"

#include "batch/batch_options.h"

#include <QtGlobal>

#include <algorithm>
#include <mutex>

namespace vuredare::batch {

namespace {

thread_local QStringList* fileNotes = nullptr;

std::mutex printMutex;
std::function<void(const QString&)> printer;
QtMessageHandler previousHandler = nullptr;

// libpng's complaints about chunks that describe colour, which the height
// and the maps do not use.
const QStringList kHarmlessPrefixes = {
    QStringLiteral("libpng warning: iCCP:"), QStringLiteral("libpng warning: cHRM:"),
    QStringLiteral("libpng warning: sRGB:"), QStringLiteral("libpng warning: gAMA:"),
};

void route(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt's PNG plugin passes libpng's warnings on as information.
    if (type == QtDebugMsg)
        return;
    if (fileNotes) {
        if (!isHarmlessDecoderMessage(message))
            fileNotes->append(QStringLiteral("the decoder says: ") + message);
        return;
    }
    const QString category = context.category && qstrcmp(context.category, "default") != 0
                                 ? QString::fromLatin1(context.category) + QStringLiteral(": ")
                                 : QString();
    const std::lock_guard lock(printMutex);
    if (printer)
        printer(QStringLiteral("%1: %2%3\n").arg(QLatin1String(kToolName), category, message));
}

} // namespace

bool isHarmlessDecoderMessage(const QString& message)
{
    return std::any_of(kHarmlessPrefixes.begin(), kHarmlessPrefixes.end(),
                       [&](const QString& prefix) { return message.startsWith(prefix); });
}

ToolMessages::ToolMessages(std::function<void(const QString&)> printLine)
{
    const std::lock_guard lock(printMutex);
    printer = std::move(printLine);
    previousHandler = qInstallMessageHandler(route);
}

ToolMessages::~ToolMessages()
{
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
