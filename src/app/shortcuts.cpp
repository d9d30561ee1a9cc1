#include "app/shortcuts.h"

#include <QStringList>

namespace vuredare::shortcuts {

namespace {

QString keysText(const QKeySequence& keys)
{
    return keys.toString(QKeySequence::NativeText);
}

} // namespace

QKeySequence loadImage()
{
    return QKeySequence(Qt::CTRL | Qt::Key_O);
}

QKeySequence exportNormal()
{
    return QKeySequence(Qt::CTRL | Qt::Key_E);
}

QKeySequence exportHeight()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E);
}

QKeySequence selectTab(int tab)
{
    return QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + tab));
}

QString tooltip(const QString& action, const QKeySequence& keys)
{
    return QStringLiteral("%1 (%2)").arg(action, keysText(keys));
}

QString helpLine()
{
    return QStringLiteral("Shortcuts: %1 load an image · %2 export the normal map · %3 export the height map · "
                          "%4 to %5 choose a tab.")
        .arg(keysText(loadImage()), keysText(exportNormal()), keysText(exportHeight()), keysText(selectTab(0)),
             keysText(selectTab(3)));
}

} // namespace vuredare::shortcuts
