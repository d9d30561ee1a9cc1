#pragma once

#include <QWidget>

#include <functional>

namespace vuredare {

class MainScreenState;

// A small capsule on the stage: a view option that is on or off, or a plain
// action. A tap runs its action; it shows only what sync() gives it.
class ViewOption : public QWidget {
    Q_OBJECT
public:
    ViewOption(const QString& text, std::function<void()> tapped, QWidget* parent = nullptr);
    void sync(bool on);
    bool isOn() const { return on_; }
    const QString& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString text_;
    std::function<void()> tapped_;
    bool on_ = false;
    bool pressed_ = false;
};

// The view options in the viewport's top right corner: "Tile 2 × 2" and
// "Offset by half" on the tabs that show the map itself, "Reset light" on the
// lit tabs while the light stays where it is put.
class ViewBar : public QWidget {
    Q_OBJECT
public:
    explicit ViewBar(MainScreenState& state, QWidget* parent = nullptr);
    void sync();

    ViewOption* tiling() const { return tiling_; }
    ViewOption* offset() const { return offset_; }
    ViewOption* resetLight() const { return resetLight_; }

private:
    MainScreenState& state_;
    ViewOption* tiling_;
    ViewOption* offset_;
    ViewOption* resetLight_;
};

} // namespace vuredare
