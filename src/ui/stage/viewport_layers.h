#pragma once

#include "ui/stage/stage_texts.h"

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

// The pill in the lower-left corner that names what is shown. Given less room
// than its text needs, it shortens the name and keeps the facts after it.
class RenderBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 24;

    explicit RenderBadge(QWidget* parent = nullptr);
    void setText(const ElidableText& text);
    // The widest the badge may be.
    void setAvailableWidth(int width);
    QString text() const { return text_.whole(); }
    // What fits in the badge's width.
    QString shownText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textRoom() const;

    ElidableText text_;
    int availableWidth_ = QWIDGETSIZE_MAX;
};

} // namespace vuredare
