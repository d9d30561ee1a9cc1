#pragma once

#include <QWidget>

class QLabel;

namespace vuredare {

class Spinner;

// Corner radius of the viewport and of everything that fills it.
inline constexpr double kViewportRadius = 14;

// Covers the whole viewport while work runs: a near-black veil with a spinner
// and one line of text. It takes every pointer event in its area.
class BusyOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QLabel* label_;
};

// The pill in the lower-left corner that names what is shown.
class RenderBadge : public QWidget {
    Q_OBJECT
public:
    explicit RenderBadge(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

} // namespace vuredare
