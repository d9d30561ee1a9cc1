#pragma once

// The building blocks of the settings sidebar. Each is created once; its
// sync() shows the current values and never fires its action. Whatever a
// control changes, it changes through the action it was given.

#include "ui/look/text_style.h"

#include <QAbstractButton>
#include <QFont>
#include <QLayout>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace vuredare {

// Lays its items out in a row and wraps them onto further lines when they do
// not fit the width.
class WrappingLayout : public QLayout {
public:
    explicit WrappingLayout(QWidget* parent = nullptr, int spacing = 8);
    ~WrappingLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> items_;
};

// A widget holding the given widgets in a wrapping row.
QWidget* wrappingRow(const QList<QWidget*>& widgets);

// One line of text in a given colour and font, cut with an ellipsis when it
// does not fit, so a long text never widens the sidebar. A kept tail is never
// cut while it fits on its own: the text before it gives way first.
class OneLineText : public QWidget {
    Q_OBJECT
public:
    OneLineText(const QColor& colour, const QFont& font, QWidget* parent = nullptr);
    // Repaints only when the text differs.
    void setText(const QString& text, const QString& keptTail = QString());
    // The whole text, tail included.
    QString text() const { return text_ + tail_; }
    // What fits in the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString tail_;
    QColor colour_;
};

// A card's heading: the title in upper case, muted, bold, slightly letter-spaced.
QLabel* _sectionTitle(const QString& title);

// A titled card on a translucent raised surface. Children are stretched to the
// card's inner width; a fixed space below the card separates it from the next.
class Panel : public QWidget {
    Q_OBJECT
public:
    explicit Panel(const QString& title, const std::optional<QString>& trailing = std::nullopt, QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    void addChild(QWidget* child);
    // A small text button at the right end of the heading row.
    QAbstractButton* addHeadingAction(const QString& text, std::function<void()> action);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QHBoxLayout* heading_;
    QVBoxLayout* body_;
};

// A card heading's small text button: faint, light accent under the pointer.
class HeadingAction : public QAbstractButton {
    Q_OBJECT
public:
    HeadingAction(const QString& text, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A sub-heading row: muted semi-bold title, smaller faint trailing text.
class Subhead : public QWidget {
    Q_OBJECT
public:
    Subhead(const QString& title, const QString& trailing, QWidget* parent = nullptr);
};

// A capsule button whose look depends only on `selected`. A press spreads a
// ripple from the pointer, kept inside the capsule.
class Chip : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kRippleMs = 320;

    Chip(const QString& label, std::function<void()> action, QWidget* parent = nullptr);
    void sync(bool selected);
    // For chips whose label names a value that changes, such as a size.
    void syncLabel(const QString& label);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
    QPointF rippleOrigin_;
    QVariantAnimation ripple_;
};

// A title, a one-line subtitle and a switch. A tap anywhere on the row asks
// for the opposite value; the row shows only what sync() gives it.
class SwitchRow : public QAbstractButton {
    Q_OBJECT
public:
    SwitchRow(const QString& title, std::function<void(bool)> action, QWidget* parent = nullptr);
    void sync(const QString& subtitle, bool value);
    QString title() const;
    QString subtitle() const;
    bool value() const { return value_; }
    QWidget* titleText() const { return title_; }

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;

private:
    OneLineText* title_;
    OneLineText* subtitle_;
    QWidget* switch_;
    bool value_ = false;
};

// The value of step `step` of a slider divided into `divisions` equal steps.
double stepValue(int step, double minimum, double maximum, int divisions);
// The step nearest to `value`, clamped into [0, divisions].
int nearestStep(double value, double minimum, double maximum, int divisions);

// A caption "label: value text" over a slider of `divisions` steps. The action
// gets the snapped value on every step a drag passes and on a tap on the
// track, never at the start or the end of a drag.
class SettingSlider : public QWidget {
    Q_OBJECT
public:
    SettingSlider(const QString& label, int divisions, double minimum, double maximum, std::function<void(double)> action,
                  QWidget* parent = nullptr);
    void sync(const QString& valueText, double value);
    // Called when the slider is pressed, before a tap on the track changes
    // anything, and when it is let go.
    void onGesture(std::function<void()> started, std::function<void()> ended);

    const QString& label() const { return label_; }
    // The value as the caption shows it ("2.5").
    const QString& valueText() const { return valueText_; }
    QString caption() const;
    QSlider* slider() const { return slider_; }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    int divisions() const { return divisions_; }

private:
    QString label_;
    QString valueText_;
    double minimum_;
    double maximum_;
    int divisions_;
    QLabel* caption_;
    QSlider* slider_;
};

// Sets a label's text only when it differs, so an unchanged rebuild costs no layout.
void syncText(QLabel* label, const QString& text);
// Shows or hides a widget only when that changes.
void syncVisible(QWidget* widget, bool visible);

} // namespace vuredare
