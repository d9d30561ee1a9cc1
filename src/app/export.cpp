#include "app/main_screen_state.h"

#include "pipeline/export_names.h"
#include "pipeline/file_write.h"
#include "pipeline/png_encoder.h"
#include "platform/background.h"

namespace vuredare {

HeightSettings MainScreenState::heightSettings() const
{
    return {_depthExponent, _depthContrast, _depthInvert};
}

LightSettings MainScreenState::lightSettings() const
{
    return {_lightDir, _shininess, _specular};
}

void MainScreenState::_applyHeightUniforms(ShaderInstance& shader, const ImagePtr& heightImage, QSizeF size) const
{
    applyHeightUniforms(shader, heightImage, size, heightSettings());
}

QString MainScreenState::_baseName() const
{
    return baseName(_sourceName);
}

void MainScreenState::_exportMap(bool normal, std::function<void()> done)
{
    if (!_heightImage) {
        _showMessage(QStringLiteral("Load an image first."));
        if (done)
            done();
        return;
    }
    const QString word = normal ? QStringLiteral("normal") : QStringLiteral("height");
    setState([&] {
        _busy = true;
        _busyText = QStringLiteral("Rendering ") + word + QStringLiteral(" map…");
    });

    // Every way out ends here: the message, if any, then busy off.
    auto finish = std::make_shared<std::function<void(std::optional<QString>)>>(
        [this, done](std::optional<QString> message) {
            if (message)
                _showMessage(*message);
            if (open_)
                setState([&] { _busy = false; });
            if (done)
                done();
        });
    auto fail = [finish](const QString& error) { (*finish)(QStringLiteral("Export failed: ") + error); };

    const ImagePtr height = _heightImage;
    const QSizeF size(height->width(), height->height());
    const ProgramPtr program = normal ? _normalProgram : _displacementProgram;
    if (!program) {
        fail(QStringLiteral("the fragment programs are not loaded"));
        return;
    }
    const QString fileName = exportFileName(_sourceName, normal);
    auto configure = [this, normal, height](ShaderInstance& shader, QSizeF renderSize) {
        if (normal)
            _applyNormalUniforms(shader, height, renderSize);
        else
            _applyHeightUniforms(shader, height, renderSize);
    };
    _renderShader(std::make_shared<ShaderInstance>(program), size, configure,
                  [this, fileName, finish, fail](Result<ImagePtr> rendered) {
        if (!rendered.ok()) {
            fail(rendered.error());
            return;
        }
        const QImage pixels = rendered.value()->pixels();
        rendered.value()->dispose();
        runInBackground<QByteArray>([pixels] { return encodePng(pixels); },
                                    whileAlive([this, fileName, finish, fail](QByteArray png) {
            if (png.isEmpty()) {
                fail(QStringLiteral("Bad state: PNG encoding failed"));
                return;
            }
            platform_.dialogs->saveFile(QStringLiteral("Save ") + fileName, fileName, {QStringLiteral("png")},
                                        whileAlive([this, fileName, png, finish, fail](Result<std::optional<QString>> path) {
                if (!path.ok()) {
                    fail(path.error());
                    return;
                }
                if (!path.value()) {
                    (*finish)(std::nullopt);
                    return;
                }
                const QString target = *path.value();
                runInBackground<Status>([target, png] { return writeFileAtomically(target, png); },
                                        whileAlive([fileName, finish, fail](Status written) {
                    if (!written.ok())
                        fail(written.error());
                    else
                        (*finish)(QStringLiteral("Saved ") + fileName);
                }));
            }));
        }));
    });
}

} // namespace vuredare
