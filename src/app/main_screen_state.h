#pragma once

#include "app/preview_tab.h"
#include "app/setting_history.h"
#include "app/stage_view.h"
#include "pipeline/convention_check.h"
#include "pipeline/gpu.h"
#include "pipeline/image.h"
#include "pipeline/render_context.h"
#include "pipeline/settings.h"
#include "pipeline/uniform_layouts.h"
#include "platform/animation.h"
#include "platform/platform.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUndoStack>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace vuredare {

struct ExampleAsset;

// The one screen's state: every setting, image, program, shader instance,
// timer and counter. All of it lives on the UI thread; work that waits resumes
// there and checks that the screen is still open before it touches anything.
class MainScreenState : public QObject {
    Q_OBJECT
public:
    // `startFile` is opened once the programs are in, instead of the default
    // example; the example still loads when that file cannot be opened.
    MainScreenState(Platform platform, RenderContext& renderContext, std::optional<QString> startFile = std::nullopt,
                    QObject* parent = nullptr);
    ~MainScreenState() override;

    // ---- Programs and shader instances (all absent until _loadShaders succeeds)
    ProgramPtr _normalProgram;
    ProgramPtr _displacementProgram;
    ShaderPtr _normalShader;
    ShaderPtr _lightingShader;
    ShaderPtr _materialShader;
    ShaderPtr _displacementShader;

    // ---- Images and names
    ImagePtr _sourceImage;
    ImagePtr _heightImage;
    ImagePtr _normalImage;
    std::optional<QString> _sourceName;
    std::optional<QString> _selectedExample;
    // The loaded file as it came in, and its size before the working image's
    // cap: a full-size export decodes it again. Empty until a load succeeds.
    QByteArray _sourceBytes;
    QSize _sourceFullSize;
    // Where the next save dialog starts: the loaded file's folder until the
    // user saves somewhere, then that folder. Absent for an example: the last
    // export folder remembered between runs.
    std::optional<QString> _saveFolder;

    // ---- Settings: every setting, grouped as the programs and photo prep
    // take them (pipeline/settings.h holds their defaults and ranges). The
    // names below are the same fields, as the rest of the screen calls them.
    Settings settings;

    // Generator settings
    double& _strength = settings.generator.strength;
    bool& _invertX = settings.generator.invertX;
    bool& _invertY = settings.generator.invertY;
    int& _heightChannel = settings.generator.channel;
    double& _kernelScale = settings.generator.kernelScale;
    bool& _seamless = settings.generator.seamless;

    // Photo-prep settings
    bool& _photoMode = settings.photoPrep;
    double& _prepRadius = settings.prep.radius;
    double& _prepAmount = settings.prep.amount;
    double& _prepSmoothing = settings.prep.smoothing;
    double& _prepContrast = settings.prep.contrast;
    bool& _prepInvert = settings.prep.invert;

    // Displacement view settings
    double& _depthExponent = settings.height.depthExponent;
    double& _depthContrast = settings.height.depthContrast;
    bool& _depthInvert = settings.height.depthInvert;

    // Lighting settings
    double& _shininess = settings.light.shininess;
    double& _specular = settings.light.specular;
    QPointF& _lightDir = settings.light.lightDir;
    bool& _autoRotate = settings.autoRotate;

    // ---- Export choices; every load resets them to the working size and
    // the source's own depth.
    bool _exportFullSize = false;
    PixelDepth _exportDepth = PixelDepth::Bits8;
    // Set while a full-size export runs: its share done, 0..1. The busy
    // overlay shows it with a Cancel button.
    std::optional<double> _exportProgress;
    // Stops a running full-size export; it leaves no file.
    void _cancelExport();
    // Whether the source is larger than the working image, so that a
    // full-size export is offered.
    bool _offersFullSize() const;
    // The size an export writes: the source's own when the full size is
    // chosen and offered, else the height image's; empty without an image.
    QSize _exportSize() const;

    // ---- View
    int _tab = 0;
    std::array<StageView, kTabCount> _views{}; // zoom and pan, one per tab
    bool _tiled = false;                       // the map repeated 2 × 2
    bool _tileOffset = false;                  // the tiling shifted by half a map

    // ---- Status shown to the user
    bool _busy = false;
    QString _busyText = QStringLiteral("Loading…");
    bool _renderingNormal = false;
    bool _normalDirty = true;

    // ---- Green convention of a source image named like a normal map
    bool _checkingConvention = false;
    std::optional<Result<ConventionCheck>> _convention;

    // ---- Work control
    int _prepGeneration = 0;
    int _normalGeneration = 0;
    // Loads asked for (examples, picked and dropped files): only the newest
    // stores its image, so the screen shows what the user asked for last.
    int _loadGeneration = 0;
    ScheduledCallPtr _prepTimer;   // absent unless a run is pending
    ScheduledCallPtr _normalTimer; // absent unless a render is pending
    std::unique_ptr<RepeatingAnimation> _animController;

    // ---- Lifecycle
    void initState();
    void dispose();
    // The clock the debounces and animations run on.
    Scheduler& scheduler() const { return *platform_.scheduler; }

    // Runs `change` at once and asks for one coalesced rebuild.
    void setState(const std::function<void()>& change);
    void requestRebuild();

    void _loadShaders();
    void _disposeImageLater(const ImagePtr& image);
    void _showMessage(const QString& text);
    int _normalChannel() const;
    void _onAnimationTick(double value);

    // ---- Image intake
    void _loadAsset(const QString& assetPath, const QString& label, bool photo = false, std::function<void()> done = {});
    void _loadBytes(const QByteArray& bytes, const QString& name, bool photo = false, std::function<void()> done = {});
    void _pickImage(std::function<void()> done = {});
    // A file dropped onto the window (or named at start) loads as a picked file would.
    void _loadDroppedFile(const QString& path, std::function<void()> done = {});

    // Checks the green convention of the source image in the background when
    // its name says it is a normal map; clears the last result otherwise.
    void _checkConvention();

    // ---- Normal map rendering
    void _scheduleNormalPreview(bool immediate = false);
    void _rebuildNormalPreview();
    void _renderShader(ShaderPtr shader, QSizeF size, std::function<void(ShaderInstance&, QSizeF)> configure,
                       std::function<void(Result<ImagePtr>)> done, PixelDepth depth = PixelDepth::Bits8);
    void _applyNormalUniforms(ShaderInstance& shader, const ImagePtr& heightImage, QSizeF size) const;

    // ---- Photo prep
    void _schedulePhotoPrep(bool immediate = false);
    void _runPhotoPrep();

    // ---- Export
    void _exportMap(bool normal, std::function<void()> done = {});
    void _applyHeightUniforms(ShaderInstance& shader, const ImagePtr& heightImage, QSizeF size) const;

    // ---- Setting changes and presets
    void _onGeneratorChanged();
    void _onPhotoChanged();
    void _applyPreset(const QString& name);
    void _applyPhotoPreset(const QString& name);

    // ---- Setting history: every change of a setting, preset and card reset
    // is one step that Ctrl+Z undoes. A new image starts a new history.
    QUndoStack _history;
    // Stores a setting's new value with a rebuild, then runs its follow-up.
    void _changeSetting(const SettingRow& row, double value);
    // While a gesture lasts (a slider held down), its changes of one setting are one step.
    void _beginGesture();
    void _endGesture();
    // Puts the settings of a sidebar card's group back to their defaults;
    // the photo card keeps photo prep on or off.
    void _resetCard(SettingGroup group);
    // What a change of a setting of the group sets off once it is stored.
    void _followUp(SettingGroup group);

    // ---- Stage
    void _selectTab(int index);
    void _openExample(const ExampleAsset& example);
    // The light aimed from a pointer at (x, y) in a canvas of the given size.
    void _aimLight(QPointF position, QSizeF canvasSize);
    // Puts the light back where it starts.
    void _resetLight();
    // Frames the selected tab's picture.
    void _setView(const StageView& view);
    void _setTiled(bool tiled);
    void _setTileOffset(bool offset);

signals:
    void rebuildRequested();
    void messageRequested(const QString& text);
    void referenceRequested(const QString& assetPath, const QString& label);

private:
    // Wraps a callback so that it runs only while this object exists: work
    // that outlives the object is dropped, and what it made goes with its
    // last owner.
    template <typename Callback>
    auto whileAlive(Callback callback)
    {
        return [self = QPointer<MainScreenState>(this), callback = std::move(callback)](auto&&... args) mutable {
            if (self)
                callback(std::forward<decltype(args)>(args)...);
        };
    }

    void loadProgramsFrom(int index, std::vector<ProgramPtr> loaded);
    Result<ProgramPtr> compileProgram(const QString& asset, const QByteArray& source);
    void storeShaders(const std::vector<ProgramPtr>& programs);
    void replaceHeightImage(const ImagePtr& image);
    // Moves the settings to `target` as one step of the history; with
    // nothing to change, still runs the follow-up of `kind`.
    void changeSettings(const Settings& target, const QString& text, SettingGroup kind);
    void openStartFile(const QString& path);
    // _loadBytes for bytes read from a file in `folder`, absent for an asset;
    // `load` is the number the load took when it was asked for.
    void loadBytesFrom(const QByteArray& bytes, const QString& name, const std::optional<QString>& folder, int load,
                       bool photo, std::function<void()> done);
    // True while the screen is open and no load was asked for after `load`.
    bool isNewestLoad(int load) const;
    void rememberOpenFolder(const QString& folder);
    QString rememberedFolder(const QString& key) const;

    // One export from render to message: each step hands the run on.
    struct ExportRun {
        QString fileName;
        std::function<void()> done;
        bool normal = true; // the normal map, else the height map
    };
    static QString exportFailure(const QString& error);
    // After each wait: a closed screen ends the run there, with nothing more
    // shown, asked or written.
    bool endsAtClose(const ExportRun& run);
    // Ends a run that fails before its save dialog opens.
    void failBeforeDialog(const ExportRun& run, const QString& error);
    void encodeExport(const ExportRun& run, const Result<QImage>& rendered);
    void saveExport(const ExportRun& run, const QByteArray& png);
    void rememberExportFolder(const QString& folder);
    void finishExport(const ExportRun& run, const std::optional<QString>& message);

    // A full-size export streams the map into the chosen file while it
    // renders, so it asks for the path first; held here while it runs, so
    // that Cancel and closing the screen stop it.
    struct FullSizeRun;
    std::shared_ptr<FullSizeRun> fullSizeRun_;
    void exportAtFullSize(bool normal, const ExportRun& exportRun);
    void decodeAtFullSize(const std::shared_ptr<FullSizeRun>& run);
    void startFullSizeRender(const std::shared_ptr<FullSizeRun>& run);
    void renderFullSizeTile(const std::shared_ptr<FullSizeRun>& run);
    void appendFullSizeBand(const std::shared_ptr<FullSizeRun>& run, const QImage& band);
    void commitFullSize(const std::shared_ptr<FullSizeRun>& run);
    void showFullSizeProgress(const FullSizeRun& run);
    void endFullSizeRun(const std::shared_ptr<FullSizeRun>& ending, const std::optional<QString>& message);

    Platform platform_;
    RenderContext& renderContext_;
    std::optional<QString> startFile_;
    // From an export request until its save dialog answers; a second request
    // meanwhile would only stack a second dialog on the first.
    bool exportAwaitsDialog_ = false;
    bool open_ = true;
    bool rebuildPending_ = false;
    int gesture_ = 0; // the gesture in progress, 0 between gestures
    int gestureCount_ = 0;
};

} // namespace vuredare
