/*
 * Shows a row of tab buttons and keeps them in step with the tab held in the shared state. A
 * click, Space, Enter or a screen reader's press all end in activate(), which runs the button's
 * callback; the strip's callback selects that tab in the state. The buttons' look follows when
 * sync() copies the state's tab back to them. While a button's emphasis changes it repaints the
 * strip too, because the strip draws the glow behind it. Left and Right are caught by the strip's
 * event filter and move the focus without choosing a tab.
 */
#include "ui/stage/tab_strip.h"

#include "app/main_screen_state.h"
#include "app/shortcuts.h"
#include "base/rounding.h"
#include "ui/look/palette.h"
#include "ui/stage/focus_ring.h"
#include "ui/stage/stage_texts.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vuredare {

namespace {
constexpr int kTextSize = 13;
constexpr int kTabPaddingX = 14;
constexpr int kTabPaddingY = 8;
constexpr int kTabRadius = 8;
constexpr int kStripPadding = 4;
constexpr int kStripRadius = 11;
constexpr int kGlowRings = 4;
// The rings overlap, so this faint alpha adds up: a point just outside the tab lies under all
// four, one at the rim under the largest alone.
constexpr int kGlowRingAlpha = 20;

// A tab as screen readers see it: a page tab, named by its text, selected
// when it is the shown one, and pressed to choose it.
class TabAccessible : public QAccessibleWidget {
public:
    explicit TabAccessible(TabButton* tab) : QAccessibleWidget(tab, QAccessible::PageTab), tab_(tab) {}

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? tab_->text() : QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        // Starting from the base state keeps the widget's general flags, such as focus, beside the
        // two set here.
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = tab_->isSelected();
        return state;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& action) override
    {
        // The press takes the same path as a click; other actions, such as setting the focus, stay
        // with the base class.
        if (action == pressAction())
            tab_->activate();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    TabButton* tab_;
};

QAccessibleInterface* tabAccessible(const QString& className, QObject* object)
{
    // The name is the meta-object's, namespace included, so it must change along with the class or
    // namespace. Null tells Qt that this factory doesn't handle the object, and the cast below
    // relies on this test.
    if (className != QLatin1String("vuredare::TabButton"))
        return nullptr;
    return new TabAccessible(static_cast<TabButton*>(object));
}

} // namespace

// The tab selected when the screen opens shows its fill at once.
TabButton::TabButton(const QString& text, bool selected, std::function<void()> tapped, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      text_(text),
      tapped_(std::move(tapped)),
      selected_(selected),
      emphasis_(selected ? 1 : 0),
      change_(scheduler, kChangeMs)
{
    QFont semiBold = font();
    semiBold.setPixelSize(kTextSize);
    semiBold.setWeight(QFont::DemiBold);
    setFont(semiBold);
    // Tab moves focus onto the strip; the arrow keys move along it (TabStrip).
    setFocusPolicy(Qt::TabFocus);
    // A function-local static is initialised once, so the factory is installed with the first
    // button and not again for later ones.
    static const bool accessible = (QAccessible::installFactory(tabAccessible), true);
    Q_UNUSED(accessible);
    connect(&change_, &Transition::valueChanged, this, [this](double value) {
        emphasis_ = value;
        update();
        if (parentWidget())
            parentWidget()->update(); // the glow lies on the strip
    });
}

void TabButton::setSelected(bool selected)
{
    // sync() calls this for every tab each time, so an unchanged value must not restart the
    // transition.
    if (selected == selected_)
        return;
    selected_ = selected;
    // Starts from the emphasis reached so far, not from 0 or 1: a tab deselected at 0.4 fades from
    // 0.4 without a jump.
    change_.start(emphasis_, selected ? 1.0 : 0.0);
    update();
}

QSize TabButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text_) + 2 * kTabPaddingX, metrics.height() + 2 * kTabPaddingY};
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (emphasis_ > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::withAlpha(palette::accent, int(roundHalfAway(255 * emphasis_))));
        painter.drawRoundedRect(QRectF(rect()), kTabRadius, kTabRadius);
    }
    painter.setPen(selected_ ? QColor(Qt::white) : palette::mutedText);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
    if (showsFocusRing(this))
        paintFocusRing(painter, QRectF(rect()), kTabRadius);
}

void TabButton::activate()
{
    tapped_();
}

void TabButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activate();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TabButton::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void TabButton::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void TabButton::mousePressEvent(QMouseEvent* event)
{
    // Not calling the base class leaves the event accepted, so the button also gets the matching
    // release.
    pressed_ = event->button() == Qt::LeftButton;
}

void TabButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A tap needs press and release of the left button on this tab; dragging off before letting go
    // cancels it.
    const bool tapped = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tapped)
        activate();
}

TabStrip::TabStrip(MainScreenState& state, QWidget* parent) : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("tabStrip"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kStripPadding, kStripPadding, kStripPadding, kStripPadding);
    row->setSpacing(2);
    // tabs_ has four slots and paintEvent() visits them all, so kTabCount must be four: with more,
    // at() throws; with fewer, null pointers would remain.
    for (int index = 0; index < kTabCount; ++index) {
        // The index is captured by value, since the loop variable is gone when a tap comes. The
        // layout's addWidget() below gives the button its parent.
        auto* button = new TabButton(
            tabText(index), index == state._tab, [this, index] { state_._selectTab(index); }, state.scheduler());
        button->setObjectName(QStringLiteral("tab%1").arg(index));
        button->setToolTip(shortcuts::tooltip(tabText(index), shortcuts::selectTab(index)));
        // The filter sees key presses before the button does; Space and Enter pass through it to
        // keyPressEvent().
        button->installEventFilter(this);
        tabs_.at(static_cast<size_t>(index)) = button;
        row->addWidget(button);
    }
}

bool TabStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int step = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0;
    const auto found = std::find(tabs_.begin(), tabs_.end(), watched);
    if (step == 0 || found == tabs_.end())
        return QWidget::eventFilter(watched, event);
    // The focus stops at the ends instead of wrapping: Left on tab 0 stays at 0, and the key still
    // counts as handled.
    const int next = std::clamp(int(found - tabs_.begin()) + step, 0, kTabCount - 1);
    tab(next)->setFocus(Qt::TabFocusReason);
    return true;
}

void TabStrip::sync()
{
    for (int index = 0; index < kTabCount; ++index)
        tab(index)->setSelected(index == state_._tab);
}

void TabStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1-pixel outline on pixel centres, which keeps it sharp under
    // antialiasing.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(palette::divider, 1));
    painter.setBrush(palette::surface);
    painter.drawRoundedRect(frame, kStripRadius, kStripRadius);

    // A soft glow: rings of faint accent, fading with the tab's emphasis.
    QPainterPath inside;
    // The clip lies one pixel inside the frame, so the glow can't tint the border or spill past
    // the rounded corners.
    inside.addRoundedRect(frame.adjusted(1, 1, -1, -1), kStripRadius - 1, kStripRadius - 1);
    painter.setClipPath(inside);
    painter.setPen(Qt::NoPen);
    // A parent paints before its children, so the buttons cover the middle of these rings. During
    // a change two tabs may glow at once.
    for (const TabButton* button : tabs_) {
        if (button->emphasis() <= 0)
            continue;
        painter.setBrush(palette::withAlpha(palette::accent, int(roundHalfAway(kGlowRingAlpha * button->emphasis()))));
        const QRectF pill = QRectF(button->geometry());
        // Each ring grows by its number and sits one pixel low: ring 4 reaches 4 pixels out at the
        // sides, 3 above and 5 below.
        for (int ring = kGlowRings; ring > 0; --ring)
            painter.drawRoundedRect(pill.adjusted(-ring, -ring + 1, ring, ring + 1), kTabRadius + ring, kTabRadius + ring);
    }
}

} // namespace vuredare
