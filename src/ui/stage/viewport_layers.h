#pragma once

#include "ui/stage/stage_texts.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace vuredare {

class Spinner;

// Corner radius of the viewport and of everything that fills it.
inline constexpr double kViewportRadius = 14;

// A thin bar that fills from the left with the share of work done.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    // 0..1.
    void setFraction(double fraction);
    double fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

// Covers the whole viewport while work runs: a near-black veil with a spinner
// and one line of text; for work that reports progress, a progress bar and a
// Cancel button under it. It takes every other pointer event in its area.
class BusyOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BusyOverlay(std::function<void()> cancel, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    // Shows the bar and Cancel at the given share done, or hides them.
    void setProgress(const std::optional<double>& fraction);
    ProgressBar* progressBar() const { return bar_; }
    QString percentText() const;
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QLabel* label_;
    QWidget* progress_; // the bar and the percentage after it
    ProgressBar* bar_;
    QLabel* percent_;
    QPushButton* cancel_;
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
