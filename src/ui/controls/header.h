#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace vuredare {

class MainScreenState;

// What the status pill says and whether it looks active.
struct StatusPillContent {
    QString text;
    bool active = false;
};
StatusPillContent statusPillContent(const MainScreenState& state);

// The capsule in the header: a dot and one line of text, at most 280 wide.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 280;
    explicit StatusPill(QWidget* parent = nullptr);
    void setContent(const StatusPillContent& content);
    const StatusPillContent& content() const { return content_; }
    // The text as it fits in the pill's current width.
    QString shownText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;
    StatusPillContent content_;
};

// The header bar: icon, name, subtitle with its badge, status pill, "Tutorial".
class Header : public QWidget {
    Q_OBJECT
public:
    Header(std::function<void()> showHelp, QWidget* parent = nullptr);
    void sync(const MainScreenState& state);
    StatusPill* statusPill() const { return pill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusPill* pill_;
};

} // namespace vuredare
