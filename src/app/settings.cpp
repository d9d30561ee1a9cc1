/*
 * Carries user actions into the settings and the state. Setting changes are made on a copy,
 * compared with the current settings and pushed to the history as edits; the pushed command stores
 * them and calls _followUp, which starts photo prep or a normal preview. Tab, example and light
 * changes skip the history and go straight to setState.
 */
#include "app/main_screen_state.h"

#include "app/examples.h"

#include "pipeline/presets.h"

namespace vuredare {

void MainScreenState::_onGeneratorChanged()
{
    // In photo mode the prep run asks for the normal preview itself when it succeeds, so only one
    // of the two is scheduled.
    if (_photoMode)
        _schedulePhotoPrep();
    else
        _scheduleNormalPreview();
}

void MainScreenState::_onPhotoChanged()
{
    _schedulePhotoPrep();
}

void MainScreenState::_applyPreset(const QString& name)
{
    Settings target = settings;
    if (const std::optional<NormalSettings> preset = quickPreset(name))
        target.generator = *preset;
    changeSettings(target, name, SettingGroup::generator);
}

void MainScreenState::_applyPhotoPreset(const QString& name)
{
    Settings target = settings;
    // Choosing a photo preset also switches photo prep on, in the same undo step.
    target.photoPrep = true;
    if (const std::optional<PhotoPrepSettings> preset = photoPreset(name))
        target.prep = *preset;
    changeSettings(target, name, SettingGroup::photoPrep);
}

void MainScreenState::_changeSetting(const SettingRow& row, double value)
{
    Settings target = settings;
    storeSetting(row, target, value);
    // Compares what the copy reads back after the store, so the edit holds the stored value and
    // not the raw argument.
    std::vector<SettingEdit> edits = settingEdits(settings, target);
    if (edits.empty()) {
        // The same value again (a chip tapped twice) still runs its follow-up.
        setState([] {});
        _followUp(row.info->group);
        return;
    }
    // The history takes ownership of the command and runs its redo() at once, which is where the
    // settings really change.
    _history.push(new SettingChange(*this, std::move(edits), gesture_, QString::fromUtf8(row.info->label)));
}

void MainScreenState::_beginGesture()
{
    // Counts up from the last gesture, so two drags of the same slider get different numbers and
    // stay two undo steps.
    gesture_ = ++gestureCount_;
}

void MainScreenState::_endGesture()
{
    gesture_ = 0;
}

void MainScreenState::_resetCard(SettingGroup group)
{
    Settings target = settings;
    // Photo mode is left as it is, even when its group is reset.
    for (const SettingRow& row : kSettingTable)
        if (row.info->group == group && row.info != &setting::photoMode)
            storeSetting(row, target, row.info->defaultValue);
    changeSettings(target, QStringLiteral("Reset"), group);
}

void MainScreenState::changeSettings(const Settings& target, const QString& text, SettingGroup kind)
{
    std::vector<SettingEdit> edits = settingEdits(settings, target);
    if (!edits.empty()) {
        // Gesture 0 keeps a preset or a reset from merging with its neighbours.
        _history.push(new SettingChange(*this, std::move(edits), 0, text));
        return;
    }
    setState([] {});
    // Without edits there is no group to derive, so the caller's `kind` picks the follow-up.
    _followUp(kind);
}

void MainScreenState::_followUp(SettingGroup group)
{
    switch (group) {
    case SettingGroup::generator:
        _onGeneratorChanged();
        break;
    case SettingGroup::photoPrep:
        _onPhotoChanged();
        break;
    case SettingGroup::displacement:
    case SettingGroup::lighting:
        break; // view settings: the previews read them on their next paint
    }
}

void MainScreenState::_selectTab(int index)
{
    setState([&] { _tab = index; });
    // Catches up on changes made while no lit tab was showing, without the debounce.
    if (isLitTab(index) && (_normalDirty || !_normalImage))
        _scheduleNormalPreview(true);
}

void MainScreenState::_openExample(const ExampleAsset& example)
{
    if (example.isReference) {
        emit referenceRequested(example.path, example.label);
        return;
    }
    setState([&] { _selectedExample = example.path; });
    _loadAsset(example.path, example.label, example.isPhoto);
}

void MainScreenState::_aimLight(QPointF position, QSizeF canvasSize)
{
    // While the light rotates by itself, the pointer does not aim it.
    if (_autoRotate)
        return;
    setState([&] { _lightDir = lightDirAt(position, canvasSize); });
}

} // namespace vuredare
