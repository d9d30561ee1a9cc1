/*
 * Provides the sidebar's building blocks: cards, headings, chips, switch rows, sliders, a wrapping
 * layout and text that elides. Data flows in a circle: user input calls the action given at
 * construction, the caller stores the new value, and a sync method brings the control up to date.
 * Chips and switch rows never change their own value on a click. Sliders move by themselves but
 * work in whole steps, which stepValue() and nearestStep() convert to and from the setting's
 * units. The sync methods skip unchanged values, so they can be called often.
 */
#include "ui/controls/control_kit.h"

#include "base/rounding.h"
#include "ui/controls/sidebar_texts.h"
#include "ui/look/palette.h"
#include "ui/stage/focus_ring.h"

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vuredare {

namespace {

// The space between cards is part of each Panel: its layout reserves this strip at the bottom and
// its paintEvent leaves it unpainted.
constexpr int kCardGap = 12;
constexpr int kCardPaddingX = 14;
constexpr int kCardPaddingTop = 12;
constexpr int kCardPaddingBottom = 14;
constexpr qreal kCardRadius = 12;
constexpr int kCardFillAlpha = 0xB3;
constexpr int kHeadingGap = 10;
constexpr int kChildSpacing = 10;

constexpr int kTitleSize = 11;
constexpr qreal kTitleLetterSpacing = 0.9;
constexpr int kTrailingSize = 10;
constexpr int kHeadingActionGap = 10;
constexpr int kSubheadSize = 12;
constexpr int kSubheadBelow = 2;

constexpr int kChipHeight = 30;
constexpr int kChipPaddingX = 13;
constexpr int kChipTextSize = 12;

constexpr int kSwitchRowTitleSize = 13;
constexpr int kSwitchRowSubtitleSize = 11;
constexpr int kSwitchRowPaddingY = 4;
constexpr QSize kSwitchSize{38, 22};
constexpr qreal kThumbOn = 16;
constexpr qreal kThumbOff = 12;

constexpr int kCaptionGap = 2;
constexpr qreal kHandleRingGap = 3;
constexpr qreal kSwitchRowRingRadius = 6;
constexpr qreal kChipRingInset = 0.5;

// The switch drawn by a switch row; it takes no input of its own.
class SwitchIndicator : public QWidget {
public:
    SwitchIndicator()
    {
        setFixedSize(kSwitchSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setOn(bool on)
    {
        if (on == on_)
            return;
        on_ = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track(0, 0, width(), height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(on_ ? palette::accent : palette::outline);
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);

        // In the 22 high track the thumb is 16 when on, so the inset is 3 and x is 38 - 3 - 16 =
        // 19. When off it is 12, so the inset and x are both 5. QRectF::right() is the true edge,
        // without the 1 that QRect::right() lacks.
        const qreal thumb = on_ ? kThumbOn : kThumbOff;
        const qreal inset = (track.height() - thumb) / 2;
        const qreal x = on_ ? track.right() - inset - thumb : track.left() + inset;
        painter.setBrush(on_ ? QColor(Qt::white) : palette::mutedText);
        painter.drawEllipse(QRectF(x, inset, thumb, thumb));
    }

private:
    bool on_ = false;
};

// A slider that jumps to the pointer on a tap on its track and leaves wheel
// events to the scrolling sidebar, so scrolling never changes a setting.
// It maps the pointer to a value itself, with the handle's resting geometry:
// the theme draws the pressed handle larger, and the stock mapping would then
// shift the value as soon as a drag starts.
class TrackSlider : public QSlider {
public:
    TrackSlider() : QSlider(Qt::Horizontal) {}

    // Optional callbacks around a left-button gesture: `pressed` runs before the press can change
    // the value, `released` after the base class has finished the release.
    std::function<void()> pressed;
    std::function<void()> released;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && pressed)
            pressed();
        const QPoint position = event->position().toPoint();
        // A press on the handle itself keeps the value, so grabbing it off-centre does not shift
        // the setting.
        if (event->button() == Qt::LeftButton && !handleRect().contains(position))
            setValue(valueAt(position.x()));
        // The handle is now under the pointer, so a drag can go on from here.
        grabOffset_ = position.x() - handleRect().center().x();
        QSlider::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!isSliderDown()) {
            QSlider::mouseMoveEvent(event);
            return;
        }
        // Keeps the handle as far from the pointer as it was at the press. Grabbed 3 pixels right
        // of its centre and dragged to x = 113, the handle is asked to centre on 110.
        setSliderPosition(valueAt(int(event->position().x()) - grabOffset_));
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QSlider::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && released)
            released();
    }

    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

    void paintEvent(QPaintEvent* event) override
    {
        QSlider::paintEvent(event);
        if (!showsFocusRing(this))
            return;
        QPainter painter(this);
        const QRectF handle =
            QRectF(handleRect()).adjusted(-kHandleRingGap, -kHandleRingGap, kHandleRingGap, kHandleRingGap);
        paintFocusRing(painter, handle, handle.height() / 2);
    }

private:
    // The style options with the pressed look removed. handleRect() and valueAt() both use them,
    // so their geometry stays the same before and during a drag.
    QStyleOptionSlider restingOptions() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.activeSubControls = QStyle::SC_None;
        option.state &= ~QStyle::State_Sunken;
        return option;
    }

    QRect handleRect() const
    {
        const QStyleOptionSlider option = restingOptions();
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }

    // The value whose handle centre is nearest to x.
    int valueAt(int x) const
    {
        // The handle's centre travels the groove's width less one handle. With a groove 210 wide
        // from x = 0, a handle of 10 and steps 0 to 10, x = 105 is 100 along a span of 200, which
        // is step 5. Positions beyond either end give the end value.
        const QStyleOptionSlider option = restingOptions();
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const int handleWidth = handleRect().width();
        const int span = groove.width() - handleWidth;
        return QStyle::sliderValueFromPosition(minimum(), maximum(), x - groove.x() - handleWidth / 2, span,
                                               option.upsideDown);
    }

    // Horizontal distance in pixels from the handle's centre to the pointer, taken at the press
    // and used by each move.
    int grabOffset_ = 0;
};

// What a screen reader hears of a setting's slider: its label, its value as
// the caption shows it, and values in the setting's own units, not steps.
class SettingSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    // Attached to the inner QSlider, which has the focus, while the answers come from the
    // SettingSlider around it.
    explicit SettingSliderAccessible(SettingSlider* owner)
        : QAccessibleWidget(owner->slider(), QAccessible::Slider), owner_(owner)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return owner_->label();
        if (kind == QAccessible::Value)
            return owner_->valueText();
        return QAccessibleWidget::text(kind);
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Screen readers ask for the value interface through this call. The cast matters: with two
        // base classes the interface lies at another address than the object itself, and the
        // caller turns the void pointer straight back into the interface.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override
    {
        return stepValue(owner_->slider()->value(), owner_->minimum(), owner_->maximum(), owner_->divisions());
    }
    void setCurrentValue(const QVariant& value) override
    {
        // Snaps to the nearest step and sets it on the slider, so a change made by a screen reader
        // reaches the action in the same way as a drag.
        owner_->slider()->setValue(nearestStep(value.toDouble(), owner_->minimum(), owner_->maximum(), owner_->divisions()));
    }
    QVariant maximumValue() const override { return owner_->maximum(); }
    QVariant minimumValue() const override { return owner_->minimum(); }
    QVariant minimumStepSize() const override { return (owner_->maximum() - owner_->minimum()) / owner_->divisions(); }

private:
    SettingSlider* owner_;
};

// Qt offers an object's class names to the installed factories. TrackSlider declares no
// meta-object of its own, so it arrives here as "QSlider". A null return leaves other sliders to
// the next factory, including a QSlider whose parent is not a SettingSlider.
QAccessibleInterface* settingSliderAccessible(const QString& className, QObject* object)
{
    if (className != QLatin1String("QSlider"))
        return nullptr;
    auto* slider = qobject_cast<QSlider*>(object);
    auto* owner = slider ? qobject_cast<SettingSlider*>(slider->parentWidget()) : nullptr;
    return owner && owner->slider() == slider ? new SettingSliderAccessible(owner) : nullptr;
}

} // namespace

// ---- WrappingLayout

WrappingLayout::WrappingLayout(QWidget* parent, int spacing) : QLayout(parent)
{
    // arrange() takes no account of margins, so they have to stay zero.
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

WrappingLayout::~WrappingLayout()
{
    // A layout owns its items, so they are deleted here; the widgets in them belong to their
    // parent widget.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WrappingLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}

int WrappingLayout::count() const
{
    return int(items_.size());
}

QLayoutItem* WrappingLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, which is how Qt notices the end when it walks
    // through a layout.
    return items_.value(index);
}

QLayoutItem* WrappingLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations WrappingLayout::expandingDirections() const
{
    return {};
}

bool WrappingLayout::hasHeightForWidth() const
{
    return true;
}

int WrappingLayout::heightForWidth(int width) const
{
    // A trial run that moves nothing; the height passed in the rectangle is not used.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrappingLayout::minimumSize() const
{
    // As wide as the widest item and as high as the highest. That is enough for one item per line;
    // the height really needed comes from heightForWidth().
    QSize size;
    for (const QLayoutItem* item : items_)
        size = size.expandedTo(item->minimumSize());
    return size;
}

QSize WrappingLayout::sizeHint() const
{
    return minimumSize();
}

void WrappingLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Places items from left to right and starts a new line when the next one does not fit; returns
// the height used. With width 100, spacing 6 and three items of 40 by 30, the first two sit at x =
// 0 and 46. The third would end at 132, so it goes to x = 0, y = 36, and the height is 66.
int WrappingLayout::arrange(const QRect& rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : items_) {
        // Hidden widgets count as empty and take neither room nor spacing.
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // The first test keeps an item wider than the whole line at its start, where wrapping
        // would only leave a blank line above it.
        if (x > rect.x() && x + size.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + spacing();
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + spacing();
        lineHeight = std::max(lineHeight, size.height());
    }
    return y + lineHeight - rect.y();
}

// The widgets become children of the returned row, which has no parent itself until the caller
// places it.
QWidget* wrappingRow(const QList<QWidget*>& widgets)
{
    auto* row = new QWidget;
    auto* layout = new WrappingLayout(row);
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    return row;
}

// ---- OneLineText

OneLineText::OneLineText(const QColor& colour, const QFont& font, QWidget* parent) : QWidget(parent), colour_(colour)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void OneLineText::setText(const QString& text, const QString& keptTail)
{
    // An unchanged text returns early, so repeated syncs cause no new layout or repaint.
    if (text == text_ && keptTail == tail_)
        return;
    text_ = text;
    tail_ = keptTail;
    updateGeometry();
    update();
}

QString OneLineText::shownText() const
{
    // Elided to the current width at each call, so the shown text follows a resize without being
    // stored.
    return elidedKeepingTail(fontMetrics(), text_, tail_, width());
}

QSize OneLineText::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()};
}

QSize OneLineText::minimumSizeHint() const
{
    // A minimum width of 0 lets the layout squeeze the text below its full length; shownText()
    // then shortens it.
    return {0, fontMetrics().height()};
}

void OneLineText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(colour_);
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

// ---- Headings and cards

QLabel* _sectionTitle(const QString& title)
{
    QFont font = styledFont(kTitleSize, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, kTitleLetterSpacing);
    return styledLabel(sectionTitleText(title), palette::mutedText, font);
}

Panel::Panel(const QString& title, const std::optional<QString>& trailing, QWidget* parent)
    : QWidget(parent), title_(title), heading_(new QHBoxLayout), body_(new QVBoxLayout)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kCardPaddingX, kCardPaddingTop, kCardPaddingX, kCardPaddingBottom + kCardGap);
    column->setSpacing(0);

    heading_->setContentsMargins(0, 0, 0, 0);
    heading_->setSpacing(kHeadingActionGap);
    // The stretch of 1 gives the title the spare width and pushes the trailing text and later
    // heading actions to the right edge.
    heading_->addWidget(_sectionTitle(title), 1);
    if (trailing)
        heading_->addWidget(styledLabel(*trailing, palette::faintText, styledFont(kTrailingSize, QFont::Normal)));
    column->addLayout(heading_);
    column->addSpacing(kHeadingGap);

    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(kChildSpacing);
    column->addLayout(body_);
}

void Panel::addChild(QWidget* child)
{
    body_->addWidget(child);
}

QAbstractButton* Panel::addHeadingAction(const QString& text, std::function<void()> action)
{
    auto* button = new HeadingAction(text, std::move(action));
    heading_->addWidget(button);
    return button;
}

HeadingAction::HeadingAction(const QString& text, std::function<void()> action, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setFont(styledFont(kTrailingSize, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    // Keeps the button out of the Tab order and leaves the focus where it was on a click.
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt repaint when the pointer enters or leaves, which the colour chosen in paintEvent
    // depends on.
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QSize HeadingAction::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()), metrics.height()};
}

void HeadingAction::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(underMouse() ? palette::lightAccent : palette::faintText);
    painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void Panel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Ends kCardGap above the widget's bottom, so the strip between cards shows the background.
    // The half pixels put the 1 pixel outline on whole pixels.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kCardGap);
    painter.setPen(QPen(palette::divider, 1));
    painter.setBrush(palette::withAlpha(palette::raisedSurface, kCardFillAlpha));
    painter.drawRoundedRect(card, kCardRadius, kCardRadius);
}

Subhead::Subhead(const QString& title, const QString& trailing, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, kSubheadBelow);
    row->addWidget(styledLabel(title, palette::mutedText, styledFont(kSubheadSize, QFont::DemiBold)), 1);
    row->addWidget(styledLabel(trailing, palette::faintText, styledFont(kTrailingSize, QFont::Normal)));
}

// ---- Chip

Chip::Chip(const QString& label, std::function<void()> action, QWidget* parent) : QAbstractButton(parent)
{
    setText(label);
    setFont(styledFont(kChipTextSize, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    ripple_.setDuration(kRippleMs);
    ripple_.setStartValue(0.0);
    ripple_.setEndValue(1.0);
    // Each animation step only asks for a repaint; paintEvent reads the progress itself.
    connect(&ripple_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void Chip::mousePressEvent(QMouseEvent* event)
{
    rippleOrigin_ = event->position();
    // start() does nothing on an animation that is already running, so it is stopped first and a
    // quick second press begins a new ripple at its own origin.
    ripple_.stop();
    ripple_.start();
    QAbstractButton::mousePressEvent(event);
}

void Chip::sync(bool selected)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    update();
}

void Chip::syncLabel(const QString& label)
{
    if (label == text())
        return;
    setText(label);
    // A new label changes the width in sizeHint(), so the layout around the chip has to be told.
    updateGeometry();
}

QSize Chip::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(text()) + 2 * kChipPaddingX, kChipHeight};
}

void Chip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = capsule.height() / 2;
    painter.setPen(QPen(selected_ ? palette::withAlpha(palette::accent, 0x80) : palette::outline, 1));
    painter.setBrush(selected_ ? palette::withAlpha(palette::accent, 0x24) : palette::surface);
    painter.drawRoundedRect(capsule, radius, radius);
    // The layers go from back to front: capsule, hover tint, ripple, label, focus ring. Changing
    // the order would tint the label.
    if (underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::withAlpha(palette::lightAccent, 0x12));
        painter.drawRoundedRect(capsule, radius, radius);
    }
    if (ripple_.state() == QAbstractAnimation::Running) {
        const double progress = ripple_.currentValue().toDouble();
        QPainterPath clip;
        clip.addRoundedRect(capsule, radius, radius);
        painter.setClipPath(clip);
        painter.setPen(Qt::NoPen);
        // Fades while it grows: the alpha starts at 0x38, which is 56, is 28 halfway and 0 at the
        // end.
        painter.setBrush(palette::withAlpha(palette::lightAccent, int(0x38 * (1 - progress))));
        // The full reach is the chip's diagonal, so the circle covers the whole chip at the end
        // wherever the press was.
        const qreal reach = std::hypot(qreal(width()), qreal(height())) * progress;
        painter.drawEllipse(rippleOrigin_, reach, reach);
        // The clip is lifted again so that it does not cut into the label and the focus ring.
        painter.setClipping(false);
    }
    painter.setPen(selected_ ? palette::lightAccent : palette::mutedText);
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (showsFocusRing(this)) {
        const QRectF ring = capsule.adjusted(-kChipRingInset, -kChipRingInset, kChipRingInset, kChipRingInset);
        paintFocusRing(painter, ring, ring.height() / 2);
    }
}

// ---- SwitchRow

SwitchRow::SwitchRow(const QString& title, std::function<void(bool)> action, QWidget* parent)
    : QAbstractButton(parent),
      title_(new OneLineText(palette::primaryText, styledFont(kSwitchRowTitleSize, QFont::Normal))),
      subtitle_(new OneLineText(palette::faintText, styledFont(kSwitchRowSubtitleSize, QFont::Normal))),
      switch_(new SwitchIndicator)
{
    setCursor(Qt::PointingHandCursor);
    // Checkable so that screen readers hear a switch with its state; the
    // row never flips itself (nextCheckState), sync() shows the value.
    setCheckable(true);
    setAccessibleName(title);
    title_->setText(title);
    // Lets clicks on the texts fall through to the row, so the whole row acts as one button.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kSwitchRowPaddingY, 0, kSwitchRowPaddingY);
    row->setSpacing(10);
    row->addLayout(texts, 1);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    // Asks for the opposite of the value last synced. value_ itself changes in sync(), so if the
    // caller refuses the change, the row goes on showing the old value.
    connect(this, &QAbstractButton::clicked, this, [this, action = std::move(action)] { action(!value_); });
}

void SwitchRow::sync(const QString& subtitle, bool value)
{
    subtitle_->setText(subtitle);
    if (accessibleDescription() != subtitle)
        setAccessibleDescription(subtitle);
    value_ = value;
    // Sets the state that screen readers hear. It does not emit clicked, so syncing never calls
    // the action.
    setChecked(value);
    // The cast holds because the constructor always puts a SwitchIndicator here.
    static_cast<SwitchIndicator*>(switch_)->setOn(value);
}

void SwitchRow::nextCheckState()
{
    // The caller stores the new value and syncs the row.
}

QString SwitchRow::title() const
{
    return title_->text();
}

QString SwitchRow::subtitle() const
{
    return subtitle_->text();
}

void SwitchRow::paintEvent(QPaintEvent*)
{
    // The labels and the switch draw themselves; the row has no fill.
    if (!showsFocusRing(this))
        return;
    // Around the whole row: the switch sits against the card's inner edge.
    QPainter painter(this);
    paintFocusRing(painter, QRectF(rect()), kSwitchRowRingRadius);
}

// ---- SettingSlider

double stepValue(int step, double minimum, double maximum, int divisions)
{
    // With a range of 0 to 2 in 20 divisions, step 5 is 0 + 5 * 2 / 20 = 0.5. `divisions` must not
    // be 0.
    return minimum + step * (maximum - minimum) / divisions;
}

int nearestStep(double value, double minimum, double maximum, int divisions)
{
    // An empty or reversed range has no steps, and an empty one would divide by zero below.
    if (maximum <= minimum)
        return 0;
    // The reverse of stepValue(): in a range of 0 to 2 with 20 divisions, 0.53 lies at 5.3 and
    // gives step 5. A value outside, such as 3, lies at 30 and is clamped to 20.
    const long step = roundHalfAway((value - minimum) / (maximum - minimum) * divisions);
    return int(std::clamp<long>(step, 0, divisions));
}

SettingSlider::SettingSlider(const QString& label, int divisions, double minimum, double maximum,
                             std::function<void(double)> action, QWidget* parent)
    : QWidget(parent),
      label_(label),
      minimum_(minimum),
      maximum_(maximum),
      divisions_(divisions),
      caption_(new QLabel),
      slider_(new TrackSlider)
{
    // A static is initialised once, so the factory is installed with the first slider and not
    // again for later ones.
    static const bool accessible = (QAccessible::installFactory(settingSliderAccessible), true);
    Q_UNUSED(accessible);
    // The slider counts whole steps from 0; the setting's own units appear only where stepValue()
    // and nearestStep() convert.
    slider_->setRange(0, divisions);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kCaptionGap);
    column->addWidget(caption_, 0, Qt::AlignLeft);
    column->addWidget(slider_);
    connect(slider_, &QSlider::valueChanged, this,
            [this, action = std::move(action)](int step) { action(stepValue(step, minimum_, maximum_, divisions_)); });
}

void SettingSlider::sync(const QString& valueText, double value)
{
    valueText_ = valueText;
    syncText(caption_, label_ + QStringLiteral(": ") + valueText);
    const int step = nearestStep(value, minimum_, maximum_, divisions_);
    if (slider_->value() != step) {
        // Without the blocker, showing a value would call the action and write the rounded one
        // back: a stored 0.53 on steps of 0.1 would turn into 0.5 just by being displayed.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(step);
    }
}

// Reports the start and end of a left-button press on the slider. Changes made by keyboard or by a
// screen reader reach the action without these calls. A second call replaces the earlier pair.
void SettingSlider::onGesture(std::function<void()> started, std::function<void()> ended)
{
    auto* track = static_cast<TrackSlider*>(slider_);
    track->pressed = std::move(started);
    track->released = std::move(ended);
}

QString SettingSlider::caption() const
{
    return caption_->text();
}

// ---- Sync helpers

void syncText(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

void syncVisible(QWidget* widget, bool visible)
{
    // isHidden() is the widget's own setting, while isVisible() is also false when a parent is
    // hidden. The two values being equal means the widget is in the wrong state: hidden but
    // wanted, or shown but not wanted.
    if (widget->isHidden() == visible)
        widget->setVisible(visible);
}

} // namespace vuredare
