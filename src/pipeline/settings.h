#pragma once

// Every user setting, described once. The sidebar builds its controls from
// these descriptions, the batch tool its options and help, and the settings
// structs below take their defaults from them. A new setting is a description,
// a field in its struct and a row of the table at the end of this file; then
// only the code that uses its value needs to know it.

#include <QPointF>

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace vuredare {

struct PhotoPrepOptions;

// What a change of the setting sets off, and which sidebar card shows it.
enum class SettingGroup { generator, photoPrep, displacement, lighting };

// How the sidebar shows a setting. A card lists its drop-downs, then its
// sliders, then its chip rows, then its switch rows, each in table order.
enum class SettingControl { dropDown, slider, chips, switchRow };

// One value of a drop-down or chip setting: its label in the sidebar, its word
// on the command line and the value it stores.
struct SettingChoice {
    const char* label;
    const char* word;
    double value;
};

// The values a number setting may take.
struct SettingRange {
    double minimum;
    double maximum;
};

struct SettingInfo {
    const char* key;   // the setting's name in code and in test rows
    const char* label; // slider label, switch title, or the text that names the choices
    SettingGroup group;
    SettingControl control;
    double defaultValue; // switches: 0 off, 1 on
    // Sliders: the range, the step the slider snaps to, and the decimals of
    // the value text (0: a whole number).
    double minimum = 0;
    double maximum = 0;
    double step = 0;
    int decimals = 0;
    const char* subtitle = nullptr; // switch rows whose subtitle never changes
    std::span<const SettingChoice> choices = {};
    // The batch tool's option name, without "--", and its help; settings that
    // do not shape an exported map have none.
    const char* option = nullptr;
    const char* help = nullptr;
    // Sliders whose option takes more than the slider's range: the batch tool
    // converts textures that need values the slider does not reach.
    std::optional<SettingRange> optionRange = std::nullopt;

    constexpr bool onByDefault() const { return defaultValue != 0; }
    // The values the batch tool's option accepts.
    constexpr SettingRange commandLineRange() const { return optionRange.value_or(SettingRange{minimum, maximum}); }
    // The number of equal steps between minimum and maximum.
    int divisions() const;
};

inline constexpr std::array<SettingChoice, 5> kHeightChannelChoices{{
    {"Luminance", "luminance", 0},
    {"Red channel", "red", 1},
    {"Green channel", "green", 2},
    {"Blue channel", "blue", 3},
    {"Alpha channel", "alpha", 4},
}};

inline constexpr std::array<SettingChoice, 3> kKernelChoices{{
    {"Fine 3×3", "3", 1},
    {"Medium 5×5", "5", 2},
    {"Soft 7×7", "7", 3},
}};

// One description per setting, a few fields to a line so that each reads as a
// row of a table.
// clang-format off
namespace setting {

using enum SettingGroup;
using enum SettingControl;

inline constexpr SettingInfo strength{
    .key = "strength", .label = "Bump strength", .group = generator, .control = slider, .defaultValue = 2.5,
    .minimum = 0.5, .maximum = 10, .step = 0.1, .decimals = 1,
    .option = "strength", .help = "Bump strength", .optionRange = SettingRange{0.01, 100}};
inline constexpr SettingInfo invertX{
    .key = "invertX", .label = "Invert red (X axis)", .group = generator, .control = switchRow, .defaultValue = 0,
    .subtitle = "Flip the horizontal gradient",
    .option = "invert-x", .help = "Invert the red (X) gradient."};
// Its subtitle names the convention the switch selects (sidebar_texts).
inline constexpr SettingInfo invertY{
    .key = "invertY", .label = "Invert green (Y axis)", .group = generator, .control = switchRow, .defaultValue = 0,
    .option = "invert-y", .help = "Invert the green (Y) gradient: DirectX convention (Y-) instead of OpenGL (Y+)."};
inline constexpr SettingInfo heightChannel{
    .key = "heightChannel", .label = "Height source", .group = generator, .control = dropDown, .defaultValue = 0,
    .choices = kHeightChannelChoices,
    .option = "height-channel", .help = "Channel read as height"};
inline constexpr SettingInfo kernelScale{
    .key = "kernelScale", .label = "Detail filter scale", .group = generator, .control = chips, .defaultValue = 1,
    .choices = kKernelChoices,
    .option = "kernel", .help = "Detail filter size (3x3, 5x5, 7x7)"};
inline constexpr SettingInfo seamless{
    .key = "seamless", .label = "Seamless tiling", .group = generator, .control = switchRow, .defaultValue = 0,
    .subtitle = "Wrap edge gradients infinitely",
    .option = "seamless", .help = "Wrap at the image edges so that the maps tile."};

// The photo card's own switch: it shows or hides the rest of its group.
inline constexpr SettingInfo photoMode{
    .key = "photoMode", .label = "Enable photo prep", .group = photoPrep, .control = switchRow, .defaultValue = 0,
    .subtitle = "Remove broad lighting from colour images",
    .option = "photo-prep", .help = "Remove broad lighting from colour images before the maps are computed."};
inline constexpr SettingInfo prepRadius{
    .key = "prepRadius", .label = "Detail radius", .group = photoPrep, .control = slider, .defaultValue = 6,
    .minimum = 1, .maximum = 32, .step = 1, .decimals = 0,
    .option = "prep-radius", .help = "Photo prep detail radius in pixels"};
inline constexpr SettingInfo prepAmount{
    .key = "prepAmount", .label = "Detail amount", .group = photoPrep, .control = slider, .defaultValue = 0.8,
    .minimum = 0, .maximum = 1, .step = 0.05, .decimals = 2,
    .option = "prep-amount", .help = "Photo prep detail amount"};
inline constexpr SettingInfo prepSmoothing{
    .key = "prepSmoothing", .label = "Smoothing", .group = photoPrep, .control = slider, .defaultValue = 0.1,
    .minimum = 0, .maximum = 1, .step = 0.05, .decimals = 2,
    .option = "prep-smoothing", .help = "Photo prep smoothing"};
inline constexpr SettingInfo prepContrast{
    .key = "prepContrast", .label = "Contrast", .group = photoPrep, .control = slider, .defaultValue = 1.1,
    .minimum = 0.5, .maximum = 3, .step = 0.05, .decimals = 2,
    .option = "prep-contrast", .help = "Photo prep contrast"};
inline constexpr SettingInfo prepInvert{
    .key = "prepInvert", .label = "Invert height", .group = photoPrep, .control = switchRow, .defaultValue = 0,
    .subtitle = "Swap peaks and valleys",
    .option = "prep-invert", .help = "Invert the height that photo prep makes."};

inline constexpr SettingInfo depthExponent{
    .key = "depthExponent", .label = "Depth exponent", .group = displacement, .control = slider, .defaultValue = 1,
    .minimum = 0.2, .maximum = 3, .step = 0.05, .decimals = 2,
    .option = "depth-exponent", .help = "Height map depth exponent"};
inline constexpr SettingInfo depthContrast{
    .key = "depthContrast", .label = "Contrast boost", .group = displacement, .control = slider, .defaultValue = 1,
    .minimum = 0.5, .maximum = 2.5, .step = 0.05, .decimals = 2,
    .option = "depth-contrast", .help = "Height map contrast boost"};
inline constexpr SettingInfo depthInvert{
    .key = "depthInvert", .label = "Invert height map", .group = displacement, .control = switchRow,
    .defaultValue = 0, .subtitle = "Swap peaks and valleys",
    .option = "invert-height", .help = "Invert the height map."};

inline constexpr SettingInfo shininess{
    .key = "shininess", .label = "Shininess", .group = lighting, .control = slider, .defaultValue = 32,
    .minimum = 8, .maximum = 128, .step = 1, .decimals = 0};
inline constexpr SettingInfo specular{
    .key = "specular", .label = "Specular intensity", .group = lighting, .control = slider, .defaultValue = 0.8,
    .minimum = 0, .maximum = 2, .step = 0.05, .decimals = 2};
// Its subtitle names what the selected tab lets the user drag (sidebar_texts).
inline constexpr SettingInfo autoRotate{
    .key = "autoRotate", .label = "Auto-rotate light", .group = lighting, .control = switchRow, .defaultValue = 1};

} // namespace setting
// clang-format on

// Inputs of the normal-map program ("shaders/normal_map.frag").
struct NormalSettings {
    double strength = setting::strength.defaultValue;
    bool invertX = setting::invertX.onByDefault();
    bool invertY = setting::invertY.onByDefault();
    int channel = int(setting::heightChannel.defaultValue); // 0 luminance, 1 red, 2 green, 3 blue, 4 alpha
    double kernelScale = setting::kernelScale.defaultValue;
    bool seamless = setting::seamless.onByDefault();

    bool operator==(const NormalSettings&) const = default;
};

// Photo prep's own settings; a run also takes the height channel and
// seamless tiling (PhotoPrepOptions).
struct PhotoPrepSettings {
    double radius = setting::prepRadius.defaultValue;
    double amount = setting::prepAmount.defaultValue;
    double smoothing = setting::prepSmoothing.defaultValue;
    double contrast = setting::prepContrast.defaultValue;
    bool invert = setting::prepInvert.onByDefault();

    bool operator==(const PhotoPrepSettings&) const = default;
};

// Inputs of the displacement program ("shaders/displacement_map.frag").
struct HeightSettings {
    double depthExponent = setting::depthExponent.defaultValue;
    double depthContrast = setting::depthContrast.defaultValue;
    bool depthInvert = setting::depthInvert.onByDefault();

    bool operator==(const HeightSettings&) const = default;
};

// The circle the turning light runs on; it starts to the right.
inline constexpr double kLightOrbitRadius = 0.9;

// Inputs shared by the lighting- and material-preview programs. The light
// direction is aimed by dragging or the light's turn, not by a control.
struct LightSettings {
    QPointF lightDir{kLightOrbitRadius, 0};
    double shininess = setting::shininess.defaultValue;
    double specular = setting::specular.defaultValue;

    // Exact: QPointF's own comparison is fuzzy, and a light that moved at all repaints.
    bool operator==(const LightSettings& other) const
    {
        return lightDir.x() == other.lightDir.x() && lightDir.y() == other.lightDir.y() && shininess == other.shininess
            && specular == other.specular;
    }
};

// Every user setting, grouped as the programs and photo prep take them. The
// app's export and the batch tool read the maps' settings from here.
struct Settings {
    NormalSettings generator; // `channel` is the chosen height channel
    bool photoPrep = setting::photoMode.onByDefault();
    PhotoPrepSettings prep;
    HeightSettings height;
    LightSettings light;
    bool autoRotate = setting::autoRotate.onByDefault();

    // What the normal-map program takes: photo prep's output is grey, so the
    // program then reads luminance.
    NormalSettings normalUniforms() const;
    // What photo prep takes: its own settings plus the generator's height
    // channel and seamless tiling.
    PhotoPrepOptions photoPrepOptions() const;
};

// Where a setting's value lives in Settings.
using SettingField = std::variant<double*, bool*, int*>;

// A setting's description and its field.
struct SettingRow {
    const SettingInfo* info;
    SettingField (*field)(Settings&);
};

// Every setting, in the order of the state's fields.
inline constexpr auto kSettingTable = std::to_array<SettingRow>({
    {&setting::strength, [](Settings& s) -> SettingField { return &s.generator.strength; }},
    {&setting::invertX, [](Settings& s) -> SettingField { return &s.generator.invertX; }},
    {&setting::invertY, [](Settings& s) -> SettingField { return &s.generator.invertY; }},
    {&setting::heightChannel, [](Settings& s) -> SettingField { return &s.generator.channel; }},
    {&setting::kernelScale, [](Settings& s) -> SettingField { return &s.generator.kernelScale; }},
    {&setting::seamless, [](Settings& s) -> SettingField { return &s.generator.seamless; }},
    {&setting::photoMode, [](Settings& s) -> SettingField { return &s.photoPrep; }},
    {&setting::prepRadius, [](Settings& s) -> SettingField { return &s.prep.radius; }},
    {&setting::prepAmount, [](Settings& s) -> SettingField { return &s.prep.amount; }},
    {&setting::prepSmoothing, [](Settings& s) -> SettingField { return &s.prep.smoothing; }},
    {&setting::prepContrast, [](Settings& s) -> SettingField { return &s.prep.contrast; }},
    {&setting::prepInvert, [](Settings& s) -> SettingField { return &s.prep.invert; }},
    {&setting::depthExponent, [](Settings& s) -> SettingField { return &s.height.depthExponent; }},
    {&setting::depthContrast, [](Settings& s) -> SettingField { return &s.height.depthContrast; }},
    {&setting::depthInvert, [](Settings& s) -> SettingField { return &s.height.depthInvert; }},
    {&setting::shininess, [](Settings& s) -> SettingField { return &s.light.shininess; }},
    {&setting::specular, [](Settings& s) -> SettingField { return &s.light.specular; }},
    {&setting::autoRotate, [](Settings& s) -> SettingField { return &s.autoRotate; }},
});

// The table's row of a setting; for a setting missing from the table this
// does not compile. Rows are found by key: under AddressSanitizer GCC cannot
// compare the addresses of two constants at compile time.
consteval const SettingRow& settingRow(const SettingInfo& info)
{
    for (const SettingRow& row : kSettingTable)
        if (std::string_view(row.info->key) == info.key)
            return row;
    throw "the setting is not in the table";
}

// A setting's value as a number (switches 0 or 1), and storing one: switches
// store whether it is non-zero, the height channel its whole part.
double settingValue(const SettingRow& row, Settings& settings);
void storeSetting(const SettingRow& row, Settings& settings, double value);

} // namespace vuredare
