#pragma once

#include <QWidget>

class QPushButton;

namespace vuredare {

class MainScreenState;

// Shown while no image is loaded: a texture icon, a title, a hint and a
// button that loads the brick example.
class EmptyStage : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStage(MainScreenState& state, QWidget* parent = nullptr);
    QPushButton* loadButton() const { return loadButton_; }

private:
    QPushButton* loadButton_;
};

} // namespace vuredare
