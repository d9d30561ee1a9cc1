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

// The settings' history: Ctrl+Z, and Ctrl+Shift+Z or Ctrl+Y.
QKeySequence undo();
QList<QKeySequence> redo();

// The stage's view: 0 fits, 1 shows 1:1, + and - step the zoom (also = and
// the keypad's keys).
QList<QKeySequence> fitView();
QList<QKeySequence> actualSize();
QList<QKeySequence> zoomIn();
QList<QKeySequence> zoomOut();

// "Load image (Ctrl+O)".
QString tooltip(const QString& action, const QKeySequence& keys);
// The help sheet's line that lists every shortcut.
QString helpLine();

} // namespace vuredare::shortcuts
