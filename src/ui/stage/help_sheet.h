#pragma once

#include <QString>

class QWidget;

namespace vuredare {

class ModalSheet;

// The quick tour's text, one line per step.
QString quickTourText();

// Opens the "Quick tour" sheet over the window and returns at once.
ModalSheet* _showHelp(QWidget* window);

} // namespace vuredare
