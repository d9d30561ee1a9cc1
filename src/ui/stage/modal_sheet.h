#pragma once

#include <QWidget>

namespace vuredare {

// A modal sheet over the whole window: a dimming barrier that takes all input
// and closes the sheet when tapped, and a card in the middle on the raised
// surface colour. Deletes itself when closed.
class ModalSheet : public QWidget {
    Q_OBJECT
public:
    // Inset kept between the card and the window's edges.
    static constexpr int kWindowMargin = 24;

    ModalSheet(QWidget* window, QWidget* card, QSize maxCardSize);
    QWidget* card() const { return card_; }

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeCard();
    QWidget* card_;
    QSize maxCardSize_;
};

} // namespace vuredare
