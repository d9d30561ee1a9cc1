#pragma once

#include <QWidget>

class QLabel;

namespace vuredare {

// One line under the viewport: what the selected tab computes, and at the
// right end that nothing leaves the machine.
class Footer : public QWidget {
    Q_OBJECT
public:
    explicit Footer(QWidget* parent = nullptr);
    void sync(int tab);
    QString text() const;

private:
    QLabel* caption_;
};

} // namespace vuredare
