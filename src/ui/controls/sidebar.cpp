/*
 * Builds the settings column once and then only refreshes it. The builders create a card's widgets
 * and, for those that depend on the state, append a closure to `syncers_`; `sync()` first picks
 * the cards for the selected tab and then runs these closures in the order they were added. User
 * input goes the other way: a callback hands the new value or action to `MainScreenState` and
 * leaves the display to the next `sync()`. Callbacks and closures hold the state by reference, so
 * it has to outlive the sidebar. The setting controls come from `kSettingTable`, so a card's
 * content follows from the table.
 */
#include "ui/controls/sidebar.h"

#include "app/examples.h"
#include "app/main_screen_state.h"
#include "app/shortcuts.h"
#include "pipeline/presets.h"
#include "pipeline/settings.h"
#include "ui/controls/control_kit.h"
#include "ui/look/button_looks.h"
#include "ui/look/palette.h"
#include "ui/stage/example_grid.h"
#include "ui/stage/stage_texts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace vuredare {

namespace {

using Syncers = std::vector<std::function<void()>>;

constexpr int kListMargin = 12;
constexpr int kGroupSpacing = 6;
constexpr int kBodyTextSize = 12;
constexpr int kSummarySize = 11;
// In logical pixels; `folderOpenIcon` draws at twice this resolution.
constexpr int kIconSide = 14;
constexpr int kIconGap = 3; // the style puts the label right against the icon

// Stores a new value of the setting as one step of the history; the state
// runs the follow-up of its group.
std::function<void(double)> storeAction(MainScreenState& state, const SettingRow& row)
{
    // Both are captured by reference, so the row must live as long as the widget that keeps this
    // action. Pass a row of the table, not a local copy.
    return [&state, &row](double value) { state._changeSetting(row, value); };
}

QString text(const char* utf8)
{
    // Decodes explicitly, so that labels with characters outside ASCII come out right; a null
    // pointer gives an empty string.
    return QString::fromUtf8(utf8);
}

QLabel* mutedText(const char* utf8)
{
    return styledLabel(text(utf8), palette::mutedText, styledFont(kBodyTextSize));
}

SettingSlider* slider(MainScreenState& state, Syncers& syncers, const SettingRow& row)
{
    const SettingInfo& info = *row.info;
    // The table row supplies the range and the number of steps, so changing a setting's limits
    // there needs no change here.
    auto* widget = new SettingSlider(text(info.label), info.divisions(), info.minimum, info.maximum,
                                     storeAction(state, row));
    // A drag, from the press to the release, is one step of the history.
    widget->onGesture([&state] { state._beginGesture(); }, [&state] { state._endGesture(); });
    // The text is formatted from the stored value, not from the handle's position, so a value
    // changed elsewhere, such as by a preset or a reset, shows up in the same way.
    syncers.push_back([&state, widget, &row] {
        const double value = settingValue(row, state.settings);
        widget->sync(sliderValueText(value, row.info->decimals), value);
    });
    return widget;
}

SwitchRow* switchRow(MainScreenState& state, Syncers& syncers, const SettingRow& row)
{
    // Settings are stored as doubles: on becomes 1.0 and off 0.0, and the syncer below reads
    // whatever is not zero as on.
    auto* widget = new SwitchRow(text(row.info->label), [store = storeAction(state, row)](bool on) { store(on); });
    syncers.push_back([&state, widget, &row] {
        const bool on = settingValue(row, state.settings) != 0;
        // The subtitle can depend on the selected tab, so this has to run after a tab change too,
        // not just after a change of the value.
        widget->sync(switchSubtitle(*row.info, on, state._tab), on);
    });
    return widget;
}

// A drop-down of a setting's choices: the current item and a muted arrow, no
// frame or underline. Wheel events scroll the sidebar instead of choosing.
class ChoiceDropDown : public QComboBox {
public:
    explicit ChoiceDropDown(const SettingInfo& info)
    {
        setObjectName(text(info.key));
        setCursor(Qt::PointingHandCursor);
        // Each item carries its setting value as item data. `dropDownRow` stores that data and
        // finds the current item by it, so labels can change freely.
        for (const SettingChoice& choice : info.choices)
            addItem(text(choice.label), choice.value);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int arrowRoom = 20;
        painter.setPen(palette::primaryText);
        // The text ends 20 pixels before the right edge to leave room for the arrow. With no
        // current item it is empty and only the arrow is drawn.
        painter.drawText(rect().adjusted(4, 0, -arrowRoom, 0), Qt::AlignVCenter | Qt::AlignRight, currentText());
        painter.setPen(QPen(palette::mutedText, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The arrow is centred in the reserved strip: in a box 100 wide and 30 high the centre is
        // (90, 15), and the line runs from (86, 13) down to (90, 17) and up to (94, 13).
        const QPointF centre(width() - arrowRoom / 2.0, height() / 2.0);
        painter.drawPolyline(QPolygonF({centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)}));
    }

    // An ignored wheel event is passed on to the parent widgets, which is how it reaches the
    // scroll area.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

// The label on the left, the drop-down at the right end.
QWidget* dropDownRow(MainScreenState& state, Syncers& syncers, const SettingRow& row)
{
    auto* widget = new QWidget;
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the label all spare width and so pushes the drop-down to the right
    // end.
    line->addWidget(mutedText(row.info->label), 1);
    auto* dropDown = new ChoiceDropDown(*row.info);
    line->addWidget(dropDown);
    // `activated` is emitted for a choice by the user, not for `setCurrentIndex`, so the syncer
    // below can't store a value back into the state.
    QObject::connect(dropDown, &QComboBox::activated, dropDown, [dropDown, store = storeAction(state, row)](int index) {
        const QVariant value = dropDown->itemData(index);
        if (value.isValid())
            store(value.toDouble());
    });
    syncers.push_back([&state, dropDown, &row] {
        // The lookup goes by value. If no choice has the current one, `findData` returns -1 and
        // the box shows no item, instead of a wrong one.
        const int index = dropDown->findData(settingValue(row, state.settings));
        if (dropDown->currentIndex() != index) {
            // Keeps `currentIndexChanged` from reaching listeners while the box merely follows the
            // state.
            const QSignalBlocker quiet(dropDown);
            dropDown->setCurrentIndex(index);
        }
    });
    return widget;
}

// The label, then a wrapping row of one chip per choice; the chip of the
// current value is selected. A tap stores its value, also when it is selected.
QList<QWidget*> chipRows(MainScreenState& state, Syncers& syncers, const SettingRow& row)
{
    QList<QWidget*> chips;
    const auto store = storeAction(state, row);
    for (const SettingChoice& choice : row.info->choices) {
        const double value = choice.value;
        auto* chip = new Chip(text(choice.label), [store, value] { store(value); });
        // The comparison is exact, with no tolerance: if the choices were 3 and 5 and the setting
        // held 4, no chip would be selected.
        syncers.push_back([&state, chip, &row, value] { chip->sync(settingValue(row, state.settings) == value); });
        chips << chip;
    }
    // Label and chips are returned as two widgets, so the caller places them as separate entries
    // with its own spacing, unlike the single widget of a drop-down row.
    return {mutedText(row.info->label), wrappingRow(chips)};
}

QList<QWidget*> settingControls(MainScreenState& state, Syncers& syncers, const SettingRow& row)
{
    // Returns a list because one setting may need several widgets. A new kind of control needs a
    // case here; without one it falls through to the empty list and its settings don't appear.
    switch (row.info->control) {
    case SettingControl::dropDown:
        return {dropDownRow(state, syncers, row)};
    case SettingControl::slider:
        return {slider(state, syncers, row)};
    case SettingControl::chips:
        return chipRows(state, syncers, row);
    case SettingControl::switchRow:
        return {switchRow(state, syncers, row)};
    }
    return {};
}

// The settings of a group as its card lists them: drop-downs, then sliders,
// then chip rows, then switch rows, each kind in table order.
std::vector<const SettingRow*> rowsOf(SettingGroup group)
{
    std::vector<const SettingRow*> rows;
    // Collects pointers into the table itself, which is what lets the controls keep references to
    // their rows after this vector is gone.
    for (const SettingRow& row : kSettingTable)
        if (row.info->group == group)
            rows.push_back(&row);
    // The order of the kinds is the order of the `SettingControl` enumerators, so reordering that
    // enum rearranges the cards. The sort must be stable, or settings of one kind could lose their
    // table order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SettingRow* a, const SettingRow* b) { return a->info->control < b->info->control; });
    return rows;
}

QPushButton* button(const QString& label, const char* look, std::function<void()> action)
{
    auto* widget = new QPushButton(label);
    // The style sheet selects on this property. It is set before the button is first shown, so the
    // look applies without polishing the widget again.
    widget->setProperty(kButtonLook, look);
    widget->setCursor(Qt::PointingHandCursor);
    QObject::connect(widget, &QPushButton::clicked, widget, [action = std::move(action)] { action(); });
    return widget;
}

// A small open folder in the filled button's label colour, with room on its
// right before the label.
QIcon folderOpenIcon()
{
    // The icon is 17 by 14 logical pixels, made of 34 by 28 real ones. With the ratio set before
    // the painter starts, the paths below use logical coordinates; they end at x = 13, which
    // leaves the gap on the right empty.
    QPixmap pixmap((kIconSide + kIconGap) * 2, kIconSide * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath back;
    // The back stays an open line, since the closed front flap drawn next supplies the missing
    // edges.
    back.moveTo(1.5, 11.5);
    back.lineTo(1.5, 3);
    back.lineTo(5, 3);
    back.lineTo(6.5, 4.5);
    back.lineTo(11, 4.5);
    back.lineTo(11, 6.5);
    painter.drawPath(back);
    QPainterPath front;
    front.moveTo(1.5, 11.5);
    front.lineTo(3.5, 6.5);
    front.lineTo(13, 6.5);
    front.lineTo(11, 11.5);
    front.closeSubpath();
    painter.drawPath(front);
    return QIcon(pixmap);
}

// A sub-heading and the grid it names, a little closer to each other than to
// the rest of the card.
QWidget* group(QWidget* heading, QWidget* content)
{
    // Created without a parent: adding a widget to a layout that is installed on a parent gives it
    // that parent, which then owns it.
    auto* widget = new QWidget;
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGroupSpacing);
    column->addWidget(heading);
    column->addWidget(content);
    return widget;
}

QSize sourceSize(const MainScreenState& state)
{
    // Without an image this is the default `QSize`, -1 by -1. `sourceLineParts` leaves the size
    // out when there is no name.
    return state._sourceImage ? QSize(state._sourceImage->width(), state._sourceImage->height()) : QSize();
}

} // namespace

// The constructor builds the widgets but runs no syncer, so `sync()` must be called before the
// sidebar shows the state's values.
Sidebar::Sidebar(MainScreenState& state, QWidget* parent) : QWidget(parent), state_(state), scroll_(new QScrollArea)
{
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(kWidth);
    _buildSidebar();
}

void Sidebar::_buildSidebar()
{
    // The order must match the `SidebarCard` enumerators, because `card()` and `sync()` use them
    // as indexes into this array. A new card needs its enumerator at the same position and a
    // larger array.
    cards_ = {buildSourceCard(),
              buildQuickPresetsCard(),
              buildPhotoCard(),
              settingsCard(QStringLiteral("Height & detail"), SettingGroup::generator),
              settingsCard(QStringLiteral("Lighting preview"), SettingGroup::lighting),
              settingsCard(QStringLiteral("Displacement / height"), SettingGroup::displacement),
              buildExportCard()};

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("sidebarList"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(kListMargin, kListMargin, kListMargin, kListMargin);
    column->setSpacing(0);
    for (Panel* card : cards_)
        column->addWidget(card);
    // Takes up the spare height, so that the cards stay together at the top when few of them are
    // shown.
    column->addStretch(1);

    // The list already has its layout here, as `QScrollArea` needs: with a layout added after
    // `setWidget` the list would not become visible.
    scroll_->setWidget(list);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The viewport and the list stay unfilled, so that the surface painted in `paintEvent` shows
    // through.
    scroll_->viewport()->setAutoFillBackground(false);
    // Has to come after `setWidget`, which turns this property on for the widget it receives.
    list->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    // The last pixel column is the divider line.
    layout->setContentsMargins(0, 0, 1, 0);
    layout->addWidget(scroll_);
}

void Sidebar::sync()
{
    // Closures run for hidden cards as well, so a card that appears after a tab change already has
    // current values.
    for (size_t index = 0; index < cards_.size(); ++index)
        syncVisible(cards_[index], cardShownOnTab(SidebarCard(index), state_._tab));
    for (const auto& syncer : syncers_)
        syncer();
}

Panel* Sidebar::buildSourceCard()
{
    auto* card = new Panel(QStringLiteral("Source"), QStringLiteral("load or pick"));
    auto* load = button(QStringLiteral("Load image"), kFilledLook, [this] { state_._pickImage(); });
    load->setToolTip(shortcuts::tooltip(QStringLiteral("Load image"), shortcuts::loadImage()));
    load->setIcon(folderOpenIcon());
    load->setIconSize(QSize(kIconSide + kIconGap, kIconSide));
    // The example is looked up at the click, and both example lists must have at least one entry
    // for these two buttons.
    auto* brick = button(QStringLiteral("Brick"), kOutlinedLook, [this] { state_._openExample(_textureExamples()[0]); });
    auto* minifig = button(QStringLiteral("Minifig"), kOutlinedLook, [this] { state_._openExample(_photoExamples()[0]); });
    card->addChild(wrappingRow({load, brick, minifig}));

    auto* line = new OneLineText(palette::mutedText, styledFont(kBodyTextSize));
    line->setObjectName(QStringLiteral("sourceLine"));
    auto* working = new OneLineText(palette::mutedText, styledFont(kSummarySize));
    working->setObjectName(QStringLiteral("workingSizeLine"));
    auto* convention = new OneLineText(palette::mutedText, styledFont(kSummarySize));
    convention->setObjectName(QStringLiteral("conventionLine"));
    // Nesting the groups keeps all three lines at the small spacing. A hidden line takes no room
    // in its layout, so the others close up.
    card->addChild(group(group(line, working), convention));
    syncers_.push_back([this, line, working, convention] {
        // Head and tail are passed separately so that a long file name can be shortened while the
        // size after it stays readable.
        const ElidableText parts = sourceLineParts(state_._sourceName, sourceSize(state_));
        line->setText(parts.head, parts.tail);
        // No silent downscale: the line says when the working image is smaller.
        syncVisible(working, state_._offersFullSize());
        if (state_._offersFullSize())
            working->setText(workingSizeLine(sourceSize(state_), state_._sourceFullSize));
        // The line is there while a check runs and as long as the state holds a result.
        syncVisible(convention, state_._checkingConvention || state_._convention);
        convention->setText(conventionLineText(state_._convention));
    });

    auto* textures = _exampleGrid(state_, _textureExamples());
    auto* photos = _exampleGrid(state_, _photoExamples());
    card->addChild(group(new Subhead(QStringLiteral("Example textures"), QStringLiteral("built in")), textures));
    card->addChild(group(new Subhead(QStringLiteral("Standard image examples"), QStringLiteral("colour / photo")), photos));
    // The selected example may be in either grid, so both get the same selection.
    syncers_.push_back([this, textures, photos] {
        textures->sync(state_._selectedExample);
        photos->sync(state_._selectedExample);
    });
    return card;
}

Panel* Sidebar::buildQuickPresetsCard()
{
    auto* card = new Panel(QStringLiteral("Quick presets"));
    QList<QWidget*> chips;
    // Built unselected and never synced: a preset chip never looks selected.
    for (const QuickPreset& preset : quickPresets()) {
        const QString name = text(preset.name);
        // The closure keeps its own copy of the name and the state finds the preset by it, so
        // nothing refers to the loop variable later.
        chips << new Chip(text(preset.chipLabel), [this, name] { state_._applyPreset(name); });
    }
    card->addChild(wrappingRow(chips));
    return card;
}

Panel* Sidebar::buildPhotoCard()
{
    auto* card = new Panel(QStringLiteral("Photo → normal"), QStringLiteral("standard images"));
    card->addChild(switchRow(state_, syncers_, settingRow(setting::photoMode)));

    // Everything that depends on photo mode sits in this one container, so that a single
    // visibility change covers it. The switch stays outside, or it could not be turned on again.
    auto* controls = new QWidget;
    controls->setObjectName(QStringLiteral("photoControls"));
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QList<QWidget*> chips;
    for (const PhotoPreset& preset : photoPresets()) {
        const QString name = text(preset.name);
        chips << new Chip(name, [this, name] { state_._applyPhotoPreset(name); });
    }
    column->addWidget(wrappingRow(chips));
    for (const SettingRow* row : rowsOf(SettingGroup::photoPrep))
        if (row->info != &setting::photoMode) // above, and it shows or hides the rest
            for (QWidget* control : settingControls(state_, syncers_, *row))
                column->addWidget(control);
    card->addChild(controls);
    syncers_.push_back([this, controls] { syncVisible(controls, state_._photoMode); });
    addResetAction(card, SettingGroup::photoPrep);
    return card;
}

Panel* Sidebar::settingsCard(const QString& title, SettingGroup group)
{
    auto* card = new Panel(title);
    addResetAction(card, group);
    // A setting added to the table under this group appears here, with its syncer, without further
    // code.
    for (const SettingRow* row : rowsOf(group))
        for (QWidget* control : settingControls(state_, syncers_, *row))
            card->addChild(control);
    return card;
}

void Sidebar::addResetAction(Panel* card, SettingGroup group)
{
    QAbstractButton* reset = card->addHeadingAction(QStringLiteral("Reset"), [this, group] { state_._resetCard(group); });
    // Each card with a reset uses this same object name, so look the button up from its card, not
    // from the whole sidebar.
    reset->setObjectName(QStringLiteral("reset"));
    reset->setToolTip(QStringLiteral("Put this card's settings back to their defaults"));
}

Panel* Sidebar::buildExportCard()
{
    auto* card = new Panel(QStringLiteral("Export"), QStringLiteral("PNG"));
    card->addChild(exportSizeChoice());
    card->addChild(exportDepthChoice());
    // The argument selects the map: true exports the normal map, false the height map.
    auto* normal = button(QStringLiteral("Normal PNG"), kFilledLook, [this] { state_._exportMap(true); });
    auto* height = button(QStringLiteral("Height PNG"), kOutlinedLook, [this] { state_._exportMap(false); });
    normal->setToolTip(shortcuts::tooltip(QStringLiteral("Export the normal map"), shortcuts::exportNormal()));
    height->setToolTip(shortcuts::tooltip(QStringLiteral("Export the height map"), shortcuts::exportHeight()));
    card->addChild(wrappingRow({normal, height}));

    auto* summary = new OneLineText(palette::faintText, styledFont(kSummarySize));
    summary->setObjectName(QStringLiteral("exportSummary"));
    card->addChild(summary);
    syncers_.push_back([this, summary] {
        // Stays empty until there is a height map, and `exportSummary` then leaves out size and
        // depth.
        std::optional<ExportTarget> target;
        if (state_._heightImage)
            target = ExportTarget{state_._exportSize(), state_._exportDepth};
        summary->setText(exportSummary(state_._invertY, state_._kernelScale, state_._photoMode, target));
    });
    return card;
}

// "Size", then the working size and, when the source is larger, its full
// size; shown once an image is loaded.
QWidget* Sidebar::exportSizeChoice()
{
    // The export size has no row in the settings table, so it is set directly through `setState`
    // and not through `storeAction`. The label is empty until the syncer fills it in.
    auto* working = new Chip(QString(), [this] { state_.setState([this] { state_._exportFullSize = false; }); });
    auto* full = new Chip(QString(), [this] { state_.setState([this] { state_._exportFullSize = true; }); });
    working->setObjectName(QStringLiteral("workingSizeChip"));
    full->setObjectName(QStringLiteral("fullSizeChip"));
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGroupSpacing);
    column->addWidget(mutedText("Size"));
    column->addWidget(wrappingRow({working, full}));
    syncers_.push_back([this, row, working, full] {
        syncVisible(row, state_._heightImage != nullptr);
        // Without a height map the row is hidden and there are no sizes to put in the labels.
        if (!state_._heightImage)
            return;
        const bool offered = state_._offersFullSize();
        // `_exportFullSize` can still be true while no larger size is offered. The working chip is
        // then shown as selected, so the row never has its selection on a hidden chip.
        const bool fullChosen = offered && state_._exportFullSize;
        working->syncLabel(workingSizeChoice(sourceSize(state_)));
        working->sync(!fullChosen);
        syncVisible(full, offered);
        full->syncLabel(fullSizeChoice(state_._sourceFullSize));
        full->sync(fullChosen);
    });
    return row;
}

// "Depth", then "8-bit" and "16-bit".
QWidget* Sidebar::exportDepthChoice()
{
    QList<QWidget*> chips;
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGroupSpacing);
    column->addWidget(mutedText("Depth"));
    for (const PixelDepth depth : {PixelDepth::Bits8, PixelDepth::Bits16}) {
        auto* chip = new Chip(depthText(depth),
                              [this, depth] { state_.setState([this, depth] { state_._exportDepth = depth; }); });
        // The chips don't switch each other off; each compares its own depth with the state, which
        // leaves one selected.
        syncers_.push_back([this, chip, depth] { chip->sync(state_._exportDepth == depth); });
        chips << chip;
    }
    column->addWidget(wrappingRow(chips));
    return row;
}

void Sidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::surface);
    // At the fixed width of 340 this is column 339, which the layout's right margin of 1 keeps
    // free of the scroll area.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), palette::divider);
}

} // namespace vuredare
