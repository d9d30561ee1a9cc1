#pragma once

#include "app/examples.h"

#include <QWidget>

#include <array>
#include <optional>

namespace vuredare {

class MainScreenState;

// Three columns of square thumbnails of one example table. A tap on a tile
// opens its example; the tile of the selected example is highlighted. As tall
// as its rows; it scrolls with the sidebar. With keyboard focus the arrow keys
// move between tiles and Enter or Space opens the focused one.
class ExampleGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 3;
    static constexpr int kGap = 7;

    ExampleGrid(MainScreenState& state, const std::array<ExampleAsset, 8>& rows, QWidget* parent = nullptr);

    // Highlights the tile whose path equals `selectedPath`.
    void sync(const std::optional<QString>& selectedPath);

    int highlightedTile() const { return highlighted_; }
    int focusedTile() const { return focused_; }
    QRect tileRect(int index) const;
    const std::array<ExampleAsset, 8>& rows() const { return rows_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setFocusedTile(int index);
    int tileSide(int width) const;
    int tileAt(QPoint position) const;
    void paintTile(QPainter& painter, int index) const;

    MainScreenState& state_;
    const std::array<ExampleAsset, 8>& rows_;
    int highlighted_ = -1;
    int pressed_ = -1;
    int focused_ = 0;
};

// The grid of one table, as the sidebar places it.
ExampleGrid* _exampleGrid(MainScreenState& state, const std::array<ExampleAsset, 8>& rows);

} // namespace vuredare
