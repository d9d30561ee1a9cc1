#pragma once

#include <QKeySequence>
#include <QString>

namespace vuredare::shortcuts {

// The window's keyboard shortcuts, in one place: the workspace binds them,
// buttons name them in their tooltips and the help sheet lists them.
QKeySequence loadImage();
QKeySequence exportNormal();
QKeySequence exportHeight();
// Ctrl+1 to Ctrl+4 for tabs 0 to 3.
QKeySequence selectTab(int tab);

// "Load image (Ctrl+O)".
QString tooltip(const QString& action, const QKeySequence& keys);
// The help sheet's line that lists every shortcut.
QString helpLine();

} // namespace vuredare::shortcuts
