/*
 * Starts the screen, keeps it redrawn and closes it. initState starts the light's animation and
 * loads the programs one by one; when the last has compiled, their shader instances are stored and
 * the first image is requested. Changes go through setState, which gathers the rebuilds they ask
 * for into one per turn of the event loop. dispose clears open_ before it releases anything, and
 * callbacks that arrive later test that flag.
 */
#include "app/main_screen_state.h"

#include "pipeline/program_assets.h"

#include <QTimer>
#include <QtMath>

namespace vuredare {

namespace {

constexpr int kLightTurnMs = 5000;

const QString kDefaultExamplePath = QStringLiteral("assets/examples/brick_heightmap.png");
const QString kDefaultExampleLabel = QStringLiteral("Brick height");

} // namespace

// Starts no work of its own: loading and the animation wait for initState.
MainScreenState::MainScreenState(Platform platform, RenderContext& renderContext, std::optional<QString> startFile,
                                 QObject* parent)
    : QObject(parent), platform_(std::move(platform)), renderContext_(renderContext), startFile_(std::move(startFile))
{
}

MainScreenState::~MainScreenState()
{
    if (open_)
        dispose();
}

// The change is made before this returns, so callers can read the new values on their next line.
// On a closed screen it is still made, only without a rebuild.
void MainScreenState::setState(const std::function<void()>& change)
{
    change();
    requestRebuild();
}

void MainScreenState::requestRebuild()
{
    if (rebuildPending_ || !open_)
        return;
    rebuildPending_ = true;
    // Three setState calls in one turn find the flag set after the first and lead to one signal.
    // With `this` as context, the timer's call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a change made while rebuilding can ask for another
        // rebuild.
        rebuildPending_ = false;
        if (open_)
            emit rebuildRequested();
    });
}

void MainScreenState::initState()
{
    _loadShaders();
    _animController = std::make_unique<RepeatingAnimation>(scheduler(), kLightTurnMs);
    connect(_animController.get(), &RepeatingAnimation::ticked, this, &MainScreenState::_onAnimationTick);
    _animController->start();
}

void MainScreenState::_onAnimationTick(double value)
{
    // The animation keeps running while its ticks are ignored, so the light resumes at the angle
    // the clock has reached, not where it stopped. Returning here also spares a rebuild per tick.
    if (!_autoRotate || !isLitTab(_tab))
        return;
    // A value of 0.25 gives a quarter turn, which puts the light at (0, kLightOrbitRadius).
    const double theta = value * 2 * M_PI;
    setState([&] { _lightDir = {kLightOrbitRadius * std::cos(theta), kLightOrbitRadius * std::sin(theta)}; });
}

void MainScreenState::_loadShaders()
{
    loadProgramsFrom(0, {});
}

// Each call reads and compiles the program at `index`, appends it and calls itself with the next
// index; the call with index equal to the list's size stores them. Reading one at a time keeps
// `loaded` in the order of kAll, on which storeShaders depends.
void MainScreenState::loadProgramsFrom(int index, std::vector<ProgramPtr> loaded)
{
    if (index == int(program_assets::kAll.size())) {
        if (!open_)
            return;
        storeShaders(loaded);
        // An image opened while the programs loaded stays: the start image
        // is for a screen that shows none.
        if (_loadGeneration > 0)
            return;
        if (startFile_)
            openStartFile(*startFile_);
        else
            _loadAsset(kDefaultExamplePath, kDefaultExampleLabel);
        return;
    }
    const QString asset = QString::fromLatin1(program_assets::kAll.at(size_t(index)));
    platform_.assets->read(
        asset, whileAlive([this, index, asset, loaded = std::move(loaded)](Result<QByteArray> bytes) mutable {
            auto program = bytes.ok() ? compileProgram(asset, bytes.value()) : Result<ProgramPtr>::failure(bytes.error());
            if (!program.ok()) {
                // Nothing is kept, not even the programs that did load.
                platform_.log->line(QStringLiteral("Shader / asset load error: ") + program.error());
                if (open_)
                    setState([&] { _busy = false; });
                return;
            }
            loaded.push_back(program.value());
            loadProgramsFrom(index + 1, std::move(loaded));
        }));
}

Result<ProgramPtr> MainScreenState::compileProgram(const QString& asset, const QByteArray& source)
{
    // Asked for before each compile, since other work may have run while the source was being
    // read.
    if (!renderContext_.makeCurrent())
        return Result<ProgramPtr>::failure(QStringLiteral("no OpenGL context for ") + asset);
    return FragmentProgram::compile(QString::fromUtf8(source), asset);
}

// Goes by position: 0 is normal, 1 lighting, 2 material and 3 displacement, so a change to the
// order of kAll must be matched here. Programs 0 and 3 are also kept as such, because a full-size
// export hands them to startBandedMap.
void MainScreenState::storeShaders(const std::vector<ProgramPtr>& programs)
{
    setState([&] {
        _normalProgram = programs[0];
        _displacementProgram = programs[3];
        _normalShader = std::make_shared<ShaderInstance>(programs[0]);
        _lightingShader = std::make_shared<ShaderInstance>(programs[1]);
        _materialShader = std::make_shared<ShaderInstance>(programs[2]);
        _displacementShader = std::make_shared<ShaderInstance>(programs[3]);
    });
    // An image that arrived before the programs could not be rendered yet.
    if (isLitTab(_tab) && _heightImage && (_normalDirty || !_normalImage))
        _scheduleNormalPreview(true);
}

void MainScreenState::openStartFile(const QString& path)
{
    // A file that cannot be opened has said why in its message; the screen
    // then starts as it would without one.
    _loadDroppedFile(path, [this] {
        if (open_ && !_heightImage)
            _loadAsset(kDefaultExamplePath, kDefaultExampleLabel);
    });
}

void MainScreenState::_disposeImageLater(const ImagePtr& image)
{
    if (!image)
        return;
    // The callback holds its own share of the image, so the caller may reset its pointer at once.
    platform_.frames->addPostFrameCallback([image] { image->dispose(); });
}

void MainScreenState::_showMessage(const QString& text)
{
    if (!open_)
        return;
    emit messageRequested(text);
}

int MainScreenState::_normalChannel() const
{
    return settings.normalUniforms().channel;
}

void MainScreenState::dispose()
{
    if (!open_)
        return;
    // Comes first because endFullSizeRun reads it, and then leaves the progress display alone.
    open_ = false;
    _animController.reset();
    _prepTimer.reset();
    _normalTimer.reset();
    // Unlike _cancelExport, this also ends a run that is putting its file in place. The worker has
    // its own share of the stream, so that step still completes.
    if (fullSizeRun_)
        endFullSizeRun(fullSizeRun_, std::nullopt);
    if (_sourceImage)
        _sourceImage->dispose();
    // Both pointers may name one image, which must be disposed once.
    if (_heightImage && _heightImage != _sourceImage)
        _heightImage->dispose();
    if (_normalImage)
        _normalImage->dispose();
}

} // namespace vuredare
