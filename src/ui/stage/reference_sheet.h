#pragma once

#include <QString>

class QWidget;

namespace vuredare {

class ModalSheet;

// Opens the sheet that shows a bundled reference normal map whole, titled
// with the example's label, over the window; returns at once. It changes
// nothing and closes on its cross or a tap outside.
ModalSheet* _showReference(QWidget* window, const QString& assetPath, const QString& label);

} // namespace vuredare
