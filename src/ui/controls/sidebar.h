#pragma once

#include "pipeline/settings.h"
#include "ui/controls/sidebar_texts.h"

#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace vuredare {

class MainScreenState;
class Panel;

// The 340-wide settings column on the left: a scrolling list of cards that
// load images, change every setting and export. Built once; sync() shows the
// state's current values and the cards of the selected tab.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    Sidebar(MainScreenState& state, QWidget* parent = nullptr);
    void sync();

    Panel* card(SidebarCard which) const { return cards_[size_t(which)]; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _buildSidebar();
    Panel* buildSourceCard();
    Panel* buildQuickPresetsCard();
    Panel* buildPhotoCard();
    // A card of one group's settings, generated from the settings table.
    Panel* settingsCard(const QString& title, SettingGroup group);
    // A "Reset" on the card's heading that puts its group back to the defaults.
    void addResetAction(Panel* card, SettingGroup group);
    Panel* buildExportCard();
    QWidget* exportSizeChoice();
    QWidget* exportDepthChoice();

    MainScreenState& state_;
    QScrollArea* scroll_;
    std::array<Panel*, 7> cards_{};
    // One entry per control: brings it up to date with the state.
    std::vector<std::function<void()>> syncers_;
};

} // namespace vuredare
