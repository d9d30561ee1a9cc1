#include "ui/controls/sidebar.h"

#include "app/button_looks.h"
#include "app/examples.h"
#include "app/main_screen_state.h"
#include "app/palette.h"
#include "app/shortcuts.h"
#include "pipeline/presets.h"
#include "pipeline/setting_ranges.h"
#include "ui/controls/control_kit.h"
#include "ui/stage/example_grid.h"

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

namespace vuredare {

namespace {

using Syncers = std::vector<std::function<void()>>;

constexpr int kListMargin = 12;
constexpr int kGroupSpacing = 6;
constexpr int kBodyTextSize = 12;
constexpr int kSummarySize = 11;
constexpr int kIconSide = 14;
constexpr int kIconGap = 3;  // the style puts the label right against the icon

// What a change of a setting sets off after it is stored.
enum class SettingKind { generator, photoPrep, view };

void followUp(MainScreenState& state, SettingKind kind)
{
    switch (kind) {
    case SettingKind::generator:
        state._onGeneratorChanged();
        break;
    case SettingKind::photoPrep:
        state._onPhotoChanged();
        break;
    case SettingKind::view:
        break;  // the previews read view settings on their next paint
    }
}

// Stores a new value in `field` with a rebuild, then runs the follow-up of its kind.
template <typename T>
std::function<void(T)> storeAction(MainScreenState& state, T MainScreenState::*field, SettingKind kind)
{
    return [&state, field, kind](T value) {
        state.setState([&] { state.*field = value; });
        followUp(state, kind);
    };
}

struct SliderSetting {
    const char* label;
    double MainScreenState::*field;
    SettingRange range;
    int decimals;  // 0: whole number
    SettingKind kind;
};

const SliderSetting kDetailRadius{"Detail radius", &MainScreenState::_prepRadius, ranges::prepRadius, 0, SettingKind::photoPrep};
const SliderSetting kDetailAmount{"Detail amount", &MainScreenState::_prepAmount, ranges::prepAmount, 2, SettingKind::photoPrep};
const SliderSetting kSmoothing{"Smoothing", &MainScreenState::_prepSmoothing, ranges::prepSmoothing, 2, SettingKind::photoPrep};
const SliderSetting kContrast{"Contrast", &MainScreenState::_prepContrast, ranges::prepContrast, 2, SettingKind::photoPrep};
const SliderSetting kBumpStrength{"Bump strength", &MainScreenState::_strength, ranges::strength, 1, SettingKind::generator};
const SliderSetting kShininess{"Shininess", &MainScreenState::_shininess, ranges::shininess, 0, SettingKind::view};
const SliderSetting kSpecular{"Specular intensity", &MainScreenState::_specular, ranges::specular, 2, SettingKind::view};
const SliderSetting kDepthExponent{"Depth exponent", &MainScreenState::_depthExponent, ranges::depthExponent, 2, SettingKind::view};
const SliderSetting kContrastBoost{"Contrast boost", &MainScreenState::_depthContrast, ranges::depthContrast, 2, SettingKind::view};

SettingSlider* slider(MainScreenState& state, Syncers& syncers, const SliderSetting& setting)
{
    auto* widget = new SettingSlider(QString::fromUtf8(setting.label), setting.range.divisions, setting.range.minimum,
                                     setting.range.maximum,
                                     storeAction(state, setting.field, setting.kind));
    syncers.push_back([&state, widget, setting] {
        const double value = state.*setting.field;
        widget->sync(sliderValueText(value, setting.decimals), value);
    });
    return widget;
}

SwitchRow* switchRow(MainScreenState& state, Syncers& syncers, const QString& title, bool MainScreenState::*field,
                     SettingKind kind, std::function<QString()> subtitle)
{
    auto* row = new SwitchRow(title, storeAction(state, field, kind));
    syncers.push_back([&state, row, field, subtitle = std::move(subtitle)] { row->sync(subtitle(), state.*field); });
    return row;
}

SwitchRow* switchRow(MainScreenState& state, Syncers& syncers, const QString& title, bool MainScreenState::*field,
                     SettingKind kind, const QString& subtitle)
{
    return switchRow(state, syncers, title, field, kind, [subtitle] { return subtitle; });
}

QPushButton* button(const QString& label, const char* look, std::function<void()> action)
{
    auto* widget = new QPushButton(label);
    widget->setProperty(kButtonLook, look);
    widget->setCursor(Qt::PointingHandCursor);
    QObject::connect(widget, &QPushButton::clicked, widget, [action = std::move(action)] { action(); });
    return widget;
}

// A small open folder in the filled button's label colour, with room on its
// right before the label.
QIcon folderOpenIcon()
{
    QPixmap pixmap((kIconSide + kIconGap) * 2, kIconSide * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath back;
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

// The "Height source" drop-down: the current item and a muted arrow, no
// frame or underline. Wheel events scroll the sidebar instead of choosing.
class HeightSourceDropDown : public QComboBox {
public:
    HeightSourceDropDown()
    {
        setObjectName(QStringLiteral("heightSource"));
        setCursor(Qt::PointingHandCursor);
        for (const ValueChoice& choice : heightSourceChoices())
            addItem(QString::fromUtf8(choice.label), choice.value);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int arrowRoom = 20;
        painter.setPen(palette::primaryText);
        painter.drawText(rect().adjusted(4, 0, -arrowRoom, 0), Qt::AlignVCenter | Qt::AlignRight, currentText());
        painter.setPen(QPen(palette::mutedText, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF centre(width() - arrowRoom / 2.0, height() / 2.0);
        painter.drawPolyline(QPolygonF({centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)}));
    }

    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

// A sub-heading and the grid it names, a little closer to each other than to
// the rest of the card.
QWidget* group(QWidget* heading, QWidget* content)
{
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
    return state._sourceImage ? QSize(state._sourceImage->width(), state._sourceImage->height()) : QSize();
}

} // namespace

Sidebar::Sidebar(MainScreenState& state, QWidget* parent) : QWidget(parent), state_(state), scroll_(new QScrollArea)
{
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(kWidth);
    _buildSidebar();
}

void Sidebar::_buildSidebar()
{
    cards_ = {buildSourceCard(),   buildQuickPresetsCard(),  buildPhotoCard(), buildHeightDetailCard(),
              buildLightingCard(), buildDisplacementCard(), buildExportCard()};

    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("sidebarList"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(kListMargin, kListMargin, kListMargin, kListMargin);
    column->setSpacing(0);
    for (Panel* card : cards_)
        column->addWidget(card);
    column->addStretch(1);

    scroll_->setWidget(list);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    // The last pixel column is the divider line.
    layout->setContentsMargins(0, 0, 1, 0);
    layout->addWidget(scroll_);
}

void Sidebar::sync()
{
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
    auto* brick = button(QStringLiteral("Brick"), kOutlinedLook, [this] { state_._openExample(_textureExamples()[0]); });
    auto* minifig = button(QStringLiteral("Minifig"), kOutlinedLook, [this] { state_._openExample(_photoExamples()[0]); });
    card->addChild(wrappingRow({load, brick, minifig}));

    auto* line = new OneLineText(palette::mutedText, styledFont(kBodyTextSize));
    line->setObjectName(QStringLiteral("sourceLine"));
    card->addChild(line);
    syncers_.push_back([this, line] {
        const ElidableText parts = sourceLineParts(state_._sourceName, sourceSize(state_));
        line->setText(parts.head, parts.tail);
    });

    auto* textures = _exampleGrid(state_, _textureExamples());
    auto* photos = _exampleGrid(state_, _photoExamples());
    card->addChild(group(new Subhead(QStringLiteral("Example textures"), QStringLiteral("built in")), textures));
    card->addChild(group(new Subhead(QStringLiteral("Standard image examples"), QStringLiteral("colour / photo")), photos));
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
    for (const QuickPresetChip& preset : quickPresetChips()) {
        const QString name = QString::fromUtf8(preset.presetName);
        chips << new Chip(QString::fromUtf8(preset.label), [this, name] { state_._applyPreset(name); });
    }
    card->addChild(wrappingRow(chips));
    return card;
}

Panel* Sidebar::buildPhotoCard()
{
    auto* card = new Panel(QStringLiteral("Photo → normal"), QStringLiteral("standard images"));
    card->addChild(switchRow(state_, syncers_, QStringLiteral("Enable photo prep"), &MainScreenState::_photoMode,
                             SettingKind::photoPrep, QStringLiteral("Remove broad lighting from colour images")));

    auto* controls = new QWidget;
    controls->setObjectName(QStringLiteral("photoControls"));
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QList<QWidget*> chips;
    for (const QString& name : photoPresetNames())
        chips << new Chip(name, [this, name] { state_._applyPhotoPreset(name); });
    column->addWidget(wrappingRow(chips));
    for (const SliderSetting* setting : {&kDetailRadius, &kDetailAmount, &kSmoothing, &kContrast})
        column->addWidget(slider(state_, syncers_, *setting));
    column->addWidget(switchRow(state_, syncers_, QStringLiteral("Invert height"), &MainScreenState::_prepInvert,
                                SettingKind::photoPrep, QStringLiteral("Swap peaks and valleys")));
    card->addChild(controls);
    syncers_.push_back([this, controls] { syncVisible(controls, state_._photoMode); });
    return card;
}

Panel* Sidebar::buildHeightDetailCard()
{
    auto* card = new Panel(QStringLiteral("Height & detail"));

    auto* sourceRow = new QWidget;
    auto* row = new QHBoxLayout(sourceRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(styledLabel(QStringLiteral("Height source"), palette::mutedText, styledFont(kBodyTextSize)), 1);
    auto* dropDown = new HeightSourceDropDown;
    row->addWidget(dropDown);
    card->addChild(sourceRow);
    const auto storeChannel = storeAction(state_, &MainScreenState::_heightChannel, SettingKind::generator);
    connect(dropDown, &QComboBox::activated, this, [dropDown, storeChannel](int index) {
        const QVariant value = dropDown->itemData(index);
        if (value.isValid())
            storeChannel(value.toInt());
    });
    syncers_.push_back([this, dropDown] {
        const int index = dropDown->findData(state_._heightChannel);
        if (dropDown->currentIndex() != index) {
            const QSignalBlocker quiet(dropDown);
            dropDown->setCurrentIndex(index);
        }
    });

    card->addChild(slider(state_, syncers_, kBumpStrength));
    card->addChild(styledLabel(QStringLiteral("Detail filter scale"), palette::mutedText, styledFont(kBodyTextSize)));

    QList<QWidget*> chips;
    const auto storeKernel = storeAction(state_, &MainScreenState::_kernelScale, SettingKind::generator);
    for (const ValueChoice& choice : kernelChoices()) {
        const double value = choice.value;
        auto* chip = new Chip(QString::fromUtf8(choice.label), [storeKernel, value] { storeKernel(value); });
        syncers_.push_back([this, chip, value] { chip->sync(state_._kernelScale == value); });
        chips << chip;
    }
    card->addChild(wrappingRow(chips));

    card->addChild(switchRow(state_, syncers_, QStringLiteral("Invert red (X axis)"), &MainScreenState::_invertX,
                             SettingKind::generator, QStringLiteral("Flip the horizontal gradient")));
    card->addChild(switchRow(state_, syncers_, QStringLiteral("Invert green (Y axis)"), &MainScreenState::_invertY,
                             SettingKind::generator, [this] { return greenAxisSubtitle(state_._invertY); }));
    card->addChild(switchRow(state_, syncers_, QStringLiteral("Seamless tiling"), &MainScreenState::_seamless,
                             SettingKind::generator, QStringLiteral("Wrap edge gradients infinitely")));
    return card;
}

Panel* Sidebar::buildLightingCard()
{
    auto* card = new Panel(QStringLiteral("Lighting preview"));
    card->addChild(slider(state_, syncers_, kShininess));
    card->addChild(slider(state_, syncers_, kSpecular));
    card->addChild(switchRow(state_, syncers_, QStringLiteral("Auto-rotate light"), &MainScreenState::_autoRotate,
                             SettingKind::view, [this] { return autoRotateSubtitle(state_._tab); }));
    return card;
}

Panel* Sidebar::buildDisplacementCard()
{
    auto* card = new Panel(QStringLiteral("Displacement / height"));
    card->addChild(slider(state_, syncers_, kDepthExponent));
    card->addChild(slider(state_, syncers_, kContrastBoost));
    card->addChild(switchRow(state_, syncers_, QStringLiteral("Invert height map"), &MainScreenState::_depthInvert,
                             SettingKind::view, QStringLiteral("Swap peaks and valleys")));
    return card;
}

Panel* Sidebar::buildExportCard()
{
    auto* card = new Panel(QStringLiteral("Export"), QStringLiteral("PNG"));
    auto* normal = button(QStringLiteral("Normal PNG"), kFilledLook, [this] { state_._exportMap(true); });
    auto* height = button(QStringLiteral("Height PNG"), kOutlinedLook, [this] { state_._exportMap(false); });
    normal->setToolTip(shortcuts::tooltip(QStringLiteral("Export the normal map"), shortcuts::exportNormal()));
    height->setToolTip(shortcuts::tooltip(QStringLiteral("Export the height map"), shortcuts::exportHeight()));
    card->addChild(wrappingRow({normal, height}));

    auto* summary = new OneLineText(palette::faintText, styledFont(kSummarySize));
    summary->setObjectName(QStringLiteral("exportSummary"));
    card->addChild(summary);
    syncers_.push_back([this, summary] {
        summary->setText(exportSummary(state_._invertY, state_._kernelScale, state_._photoMode));
    });
    return card;
}

void Sidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::surface);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), palette::divider);
}

} // namespace vuredare
