#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace vuredare {

// A circular progress spinner: an arc that turns while the widget is shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation turn_;
};

} // namespace vuredare
