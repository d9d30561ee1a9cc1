#include "app/main_screen_state.h"

#include "app/examples.h"

#include "pipeline/presets.h"

namespace vuredare {

void MainScreenState::_onGeneratorChanged()
{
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
    setState([&] {
        if (const std::optional<NormalSettings> preset = quickPreset(name))
            settings.generator = *preset;
    });
    _onGeneratorChanged();
}

void MainScreenState::_applyPhotoPreset(const QString& name)
{
    setState([&] {
        _photoMode = true;
        if (const std::optional<PhotoPrepSettings> preset = photoPreset(name))
            settings.prep = *preset;
    });
    _onPhotoChanged();
}

void MainScreenState::_selectTab(int index)
{
    setState([&] { _tab = index; });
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
    if (_autoRotate)
        return;
    setState([&] { _lightDir = lightDirAt(position, canvasSize); });
}

} // namespace vuredare
