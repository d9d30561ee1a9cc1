#include "app/main_screen_state.h"

#include "pipeline/export_names.h"
#include "pipeline/file_write.h"
#include "pipeline/png_encoder.h"
#include "platform/background.h"

namespace vuredare {

void MainScreenState::_applyHeightUniforms(ShaderInstance& shader, const ImagePtr& heightImage, QSizeF size) const
{
    applyHeightUniforms(shader, heightImage, size, settings.height);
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

    const ExportRun run{exportFileName(_sourceName, normal), std::move(done)};
    const ImagePtr height = _heightImage;
    const ProgramPtr program = normal ? _normalProgram : _displacementProgram;
    if (!program) {
        finishExport(run, exportFailure(QStringLiteral("the fragment programs are not loaded")));
        return;
    }
    auto configure = [this, normal, height](ShaderInstance& shader, QSizeF renderSize) {
        if (normal)
            _applyNormalUniforms(shader, height, renderSize);
        else
            _applyHeightUniforms(shader, height, renderSize);
    };
    _renderShader(std::make_shared<ShaderInstance>(program), QSizeF(height->width(), height->height()), configure,
                  [this, run](Result<ImagePtr> rendered) { encodeExport(run, std::move(rendered)); });
}

QString MainScreenState::exportFailure(const QString& error)
{
    return QStringLiteral("Export failed: ") + error;
}

void MainScreenState::encodeExport(const ExportRun& run, Result<ImagePtr> rendered)
{
    if (!rendered.ok()) {
        finishExport(run, exportFailure(rendered.error()));
        return;
    }
    const QImage pixels = rendered.value()->pixels();
    rendered.value()->dispose();
    runInBackground<QByteArray>([pixels] { return encodePng(pixels); }, whileAlive([this, run](QByteArray png) {
        if (png.isEmpty())
            finishExport(run, exportFailure(QStringLiteral("Bad state: PNG encoding failed")));
        else
            saveExport(run, png);
    }));
}

void MainScreenState::saveExport(const ExportRun& run, const QByteArray& png)
{
    platform_.dialogs->saveFile(QStringLiteral("Save ") + run.fileName, run.fileName, {QStringLiteral("png")},
                                whileAlive([this, run, png](Result<std::optional<QString>> path) {
        if (!path.ok()) {
            finishExport(run, exportFailure(path.error()));
            return;
        }
        if (!path.value()) {
            finishExport(run, std::nullopt);
            return;
        }
        const QString target = *path.value();
        runInBackground<Status>([target, png] { return writeFileAtomically(target, png); },
                                whileAlive([this, run](Status written) {
            finishExport(run, written.ok() ? QStringLiteral("Saved ") + run.fileName : exportFailure(written.error()));
        }));
    }));
}

void MainScreenState::finishExport(const ExportRun& run, const std::optional<QString>& message)
{
    if (message)
        _showMessage(*message);
    if (open_)
        setState([&] { _busy = false; });
    if (run.done)
        run.done();
}

} // namespace vuredare
