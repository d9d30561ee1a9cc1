/*
 * Covers a window with a dimmed child widget, centres a card in it and closes on Escape or a press
 * outside the card. The constructor adopts the card, shows the sheet and takes the focus, so
 * callers need no further step. An event filter on the window keeps the sheet at its size, and
 * each resize places the card anew.
 */
#include "ui/stage/modal_sheet.h"

#include "ui/look/widget_sheets.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vuredare {

ModalSheet::ModalSheet(QWidget* window, QWidget* card, QSize maxCardSize)
    : QWidget(window), card_(card), maxCardSize_(maxCardSize)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("modalSheet"));
    card_->setParent(this);
    card_->setObjectName(QStringLiteral("sheetCard"));
    // A plain QWidget does not paint a style sheet background without this attribute.
    card_->setAttribute(Qt::WA_StyledBackground);
    card_->setStyleSheet(sheets::sheetCard());
    window->installEventFilter(this);
    setGeometry(window->rect());
    placeCard();
    setFocusPolicy(Qt::StrongFocus);
    show();
    raise();
    setFocus();
}

bool ModalSheet::event(QEvent* event)
{
    // The barrier is modal for the keyboard too: the window's shortcuts wait,
    // and Escape closes the sheet.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary key press instead of
        // triggering a shortcut.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QWidget::event(event);
}

void ModalSheet::mousePressEvent(QMouseEvent* event)
{
    // Presses that the card's own widgets ignore climb up to the sheet too, so the position has to
    // be checked.
    if (!card_->geometry().contains(event->position().toPoint()))
        close();
}

void ModalSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 0x8A));
}

void ModalSheet::resizeEvent(QResizeEvent*)
{
    placeCard();
}

bool ModalSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ModalSheet::placeCard()
{
    const QRect room = rect().adjusted(kWindowMargin, kWindowMargin, -kWindowMargin, -kWindowMargin);
    QSize size = card_->sizeHint().expandedTo(card_->minimumSizeHint());
    // In a 1000 x 700 window the room is 952 x 652, so a card limited to 620 x 660 gets at most
    // 620 x 652.
    size = size.boundedTo(maxCardSize_).boundedTo(room.size());
    QRect geometry(QPoint(0, 0), size);
    geometry.moveCenter(rect().center());
    card_->setGeometry(geometry);
}

} // namespace vuredare
