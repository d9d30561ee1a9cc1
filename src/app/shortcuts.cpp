/*
 * Defines the key bindings and the texts that name them, both from the same functions, so tooltips
 * and help follow a changed binding. Where an action has several bindings, the first in its list
 * is the one the help line shows.
 */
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
    // The digit key codes are consecutive, so tab 2 gives Ctrl+3.
    return QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + tab));
}

QKeySequence undo()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Z);
}

QList<QKeySequence> redo()
{
    return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)};
}

QList<QKeySequence> fitView()
{
    // A keypad key carries its own modifier and does not match the plain key, so it needs a
    // separate entry.
    return {QKeySequence(Qt::Key_0), QKeySequence(Qt::KeypadModifier | Qt::Key_0)};
}

QList<QKeySequence> actualSize()
{
    return {QKeySequence(Qt::Key_1), QKeySequence(Qt::KeypadModifier | Qt::Key_1)};
}

QList<QKeySequence> zoomIn()
{
    // The equals key is listed so that layouts with plus on its shifted position can zoom in
    // without Shift.
    return {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal), QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)};
}

QList<QKeySequence> zoomOut()
{
    return {QKeySequence(Qt::Key_Minus), QKeySequence(Qt::KeypadModifier | Qt::Key_Minus)};
}

QString tooltip(const QString& action, const QKeySequence& keys)
{
    return QStringLiteral("%1 (%2)").arg(action, keysText(keys));
}

QString helpLine()
{
    // The first arg() call fills %1 to %9 in one pass; the second fills the lowest places left,
    // %10 and %11. The order of the arguments must therefore follow the numbers. Tab 3 is the last
    // index, so a change in the number of tabs has to be made here too.
    return QStringLiteral("Shortcuts: %1 load an image · %2 export the normal map · %3 export the height map · "
                          "%4 to %5 choose a tab · %6 undo and %7 redo a setting · %8 fit, %9 1:1, %10 and %11 zoom; "
                          "the wheel zooms, a middle or space drag pans.")
        .arg(keysText(loadImage()), keysText(exportNormal()), keysText(exportHeight()), keysText(selectTab(0)),
             keysText(selectTab(3)), keysText(undo()), keysText(redo().front()), keysText(fitView().front()),
             keysText(actualSize().front()))
        .arg(keysText(zoomIn().front()), keysText(zoomOut().front()));
}

} // namespace vuredare::shortcuts
