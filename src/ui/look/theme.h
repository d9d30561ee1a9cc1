#pragma once

class QApplication;

namespace vuredare {

// Applies the one dark theme to the whole application: the Fusion style with a
// dark palette built from the role colours, plus the style sheet for buttons,
// sliders and dialogs. Dark whatever the desktop prefers.
void applyTheme(QApplication& app);

} // namespace vuredare
