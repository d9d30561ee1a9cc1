// A seeded random run of everything that can happen to the screen's state at
// once: loads (good, damaged, large), setting changes, presets, tab switches,
// exports (some cancelled or failing) and closing while work is in flight,
// with time moved by the test's clock and background work landing wherever it
// lands. After each step the state's promises are checked; whenever the run
// lets everything finish, the images and maps on show are compared with what
// the latest requests should give.
//
// A seed fixes the sequence of steps; the worker threads still finish in
// their own order, so a failure names its seed and its last steps. Replay one
// with `tst_state_stress -seed N`.

#include "app/examples.h"
#include "app/main_screen_state.h"
#include "pipeline/gpu.h"
#include "pipeline/map_export.h"
#include "pipeline/photo_prep.h"
#include "pipeline/presets.h"
#include "pipeline/settings.h"
#include "pipeline/uniform_layouts.h"
#include "platform_doubles.h"
#include "test_support.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <deque>
#include <random>
#include <set>

using namespace vuredare;
using namespace vuredare::test;

namespace {

// Every run plays these; `-seed N` plays N alone.
constexpr std::array<quint64, 8> kSeeds{20240611, 7, 1337, 424242, 99991, 31337, 2718281, 8675309};
constexpr int kStepsPerSeed = 1500;
std::optional<quint64> chosenSeed;

// A screen closes about once in this many steps.
constexpr int kStepsPerClose = 100;
// Steps named in a failure report.
constexpr int kStepsReported = 25;
// Rounds without any work left before the run counts as settled: each round
// lets one more hop of work handed from one turn of the event loop to the
// next run.
constexpr int kQuietRounds = 6;
constexpr int kSettleRounds = 400;
// Longer than any piece of work of the run takes, under a sanitizer too.
constexpr int kWorkerWaitMs = 20000;

const QString kDefaultExample = QStringLiteral("assets/examples/brick_heightmap.png");
const QString kDefaultLabel = QStringLiteral("Brick height");

// The prefixes of every message the run may show; anything else is a fault.
const QString kDecodeFailed = QStringLiteral("Could not decode that image: ");
const QString kAssetFailed = QStringLiteral("Could not load ");
const QString kOpenFailed = QStringLiteral("Could not open the image: ");
const QString kSaved = QStringLiteral("Saved ");
const QString kExportFailed = QStringLiteral("Export failed: ");
const QString kNoImage = QStringLiteral("Load an image first.");

// The run's randomness. Steps and the doubles' later answers draw from
// separate engines, so that a seed replays the same steps whatever order the
// threads finish in.
class Dice {
public:
    explicit Dice(quint64 seed) : engine_(seed) {}
    int below(int count) { return std::uniform_int_distribution<int>(0, count - 1)(engine_); }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    template <typename List>
    const auto& pick(const List& list)
    {
        return list[size_t(below(int(std::size(list))))];
    }

private:
    std::mt19937_64 engine_;
};

// Pixels in which every channel varies, so that each setting shows in the maps.
QImage noise(Dice& dice, int width, int height)
{
    QImage pixels(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.setPixel(x, y, qRgba(dice.below(256), dice.below(256), dice.below(256), 128 + dice.below(128)));
    return pixels;
}

QByteArray bmpBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP");
    return bytes;
}

// What one load hands the state, and what it must show.
struct LoadPlan {
    QByteArray bytes;
    std::optional<QSize> kept; // absent: the load must fail
};

// Bytes that no decoder may take for an image.
QByteArray damaged(Dice& dice)
{
    const QByteArray png = pngBytes(noise(dice, dice.between(2, 40), dice.between(2, 40)));
    switch (dice.below(4)) {
    case 0:
        return {};
    case 1:
        return png.left(dice.between(1, int(png.size()) - 1));
    case 2: {
        QByteArray random(dice.between(1, 2000), 0);
        for (char& byte : random)
            byte = char(dice.below(256));
        return random;
    }
    default:
        return QByteArrayLiteral("just some notes, not a picture\n");
    }
}

LoadPlan planLoad(Dice& dice)
{
    const int kind = dice.below(10);
    if (kind < 3)
        return {damaged(dice), std::nullopt};
    if (kind < 4) {
        // Longer than the kept side, so decoded twice; thin, so cheap.
        const int longSide = dice.between(2049, 4400);
        const int shortSide = dice.between(1, 6);
        const double scale = 2048.0 / longSide;
        const int keptShort = std::max(1, int(std::lround(shortSide * scale)));
        const bool wide = dice.chance(0.5);
        const QImage pixels = wide ? noise(dice, longSide, shortSide) : noise(dice, shortSide, longSide);
        return {pngBytes(pixels), wide ? QSize(2048, keptShort) : QSize(keptShort, 2048)};
    }
    const QImage pixels = noise(dice, dice.between(1, 96), dice.between(1, 96));
    return {dice.chance(0.8) ? pngBytes(pixels) : bmpBytes(pixels), pixels.size()};
}

// A value the setting's control offers.
double offeredValue(Dice& dice, const SettingInfo& info)
{
    switch (info.control) {
    case SettingControl::slider:
        return info.minimum + info.step * dice.between(0, info.divisions());
    case SettingControl::dropDown:
    case SettingControl::chips:
        return dice.pick(info.choices).value;
    case SettingControl::switchRow:
        break;
    }
    return dice.chance(0.5) ? 1 : 0;
}

// What a stored setting sets off, as the sidebar's controls do it.
void followUp(MainScreenState& state, SettingGroup group)
{
    switch (group) {
    case SettingGroup::generator:
        state._onGeneratorChanged();
        break;
    case SettingGroup::photoPrep:
        state._onPhotoChanged();
        break;
    case SettingGroup::displacement:
    case SettingGroup::lighting:
        break;
    }
}

bool samePixels(const QImage& a, const QImage& b)
{
    return a.convertToFormat(QImage::Format_RGBA8888) == b.convertToFormat(QImage::Format_RGBA8888);
}

// Example reads, told to the run before they start: the default example's
// read is a load that no step asked for.
class StressAssets : public ScriptedAssets {
public:
    std::function<void(const QString&)> beforeRead;
    void read(const QString& assetPath, std::function<void(Result<QByteArray>)> done) override
    {
        if (beforeRead)
            beforeRead(assetPath);
        ScriptedAssets::read(assetPath, std::move(done));
    }
};

// The open dialog answers as the step that opened it chose; the save dialog
// asks the run when an export gets there. Both tell the run just before they
// answer, while the state has not yet seen the answer.
class StressDialogs : public FileDialogs, public std::enable_shared_from_this<StressDialogs> {
public:
    using Pick = Result<std::optional<std::vector<PickedFile>>>;
    using Save = Result<std::optional<QString>>;
    struct PickScript {
        Pick answer = Pick(std::nullopt);
        std::function<void()> beforeAnswer;
    };
    PickScript nextPick;
    std::function<Save(const QString& proposedName)> chooseSave;
    std::function<void(const Save&)> beforeSaveAnswer;
    int pickCalls = 0;
    int saveCalls = 0;

    void pickImage(const QString&, std::function<void(Pick)> done) override
    {
        ++pickCalls;
        PickScript script = std::exchange(nextPick, {});
        later([done, script] {
            if (script.beforeAnswer)
                script.beforeAnswer();
            done(script.answer);
        });
    }

    void saveFile(const QString&, const QString& proposedName, const QStringList&, const QString&,
                  std::function<void(Save)> done) override
    {
        ++saveCalls;
        const Save answer = chooseSave(proposedName);
        later([self = weak_from_this(), done, answer] {
            if (auto dialogs = self.lock(); dialogs && dialogs->beforeSaveAnswer)
                dialogs->beforeSaveAnswer(answer);
            done(answer);
        });
    }
};

// One load asked of the state, in the order asked.
struct LoadRequest {
    QString name;
    std::optional<QSize> kept;          // absent: it must fail
    std::optional<QString> shownBefore; // what the screen showed when it was asked for
    qsizetype messagesBefore = 0;
};

// One export that reached the render, and what it must write.
struct ExportRequest {
    bool normal;
    QImage height; // the height image's pixels when it was asked for
    Settings settings;
    MapPrograms programs;
    std::optional<QImage> expected = std::nullopt; // rendered by the check when first needed
    bool matched = false;
};

enum class SaveKind { chosen, cancelled, dialogFailed, unwritable };

// One answer of the save dialog.
struct SaveAnswer {
    SaveKind kind;
    QString path;
    bool deliveredOpen = false;
    bool checked = false;
};

// What the state shows; nothing of it may change once the screen is closed.
struct Shown {
    const Image* source;
    const Image* height;
    const Image* normal;
    std::optional<QString> name;
    std::optional<QString> selected;
    bool busy;
    QString busyText;
    bool renderingNormal;
    bool normalDirty;
    bool checkingConvention;
    int prepGeneration;
    int normalGeneration;
    bool photoMode;
    int tab;
    bool operator==(const Shown&) const = default;

    QString describe() const
    {
        const auto address = [](const Image* image) { return QString::number(quintptr(image), 16); };
        return QStringLiteral("images %1/%2/%3, \"%4\", selected %5, busy %6 \"%7\", rendering %8, dirty %9, "
                              "checking %10, runs %11/%12, photo %13, tab %14")
            .arg(address(source), address(height), address(normal), name.value_or("-"), selected.value_or("-"))
            .arg(busy)
            .arg(busyText)
            .arg(renderingNormal)
            .arg(normalDirty)
            .arg(checkingConvention)
            .arg(prepGeneration)
            .arg(normalGeneration)
            .arg(photoMode)
            .arg(tab);
    }

    static Shown of(const MainScreenState& s)
    {
        return {s._sourceImage.get(), s._heightImage.get(),
                s._normalImage.get(), s._sourceName,
                s._selectedExample,   s._busy,
                s._busyText,          s._renderingNormal,
                s._normalDirty,       s._checkingConvention,
                s._prepGeneration,    s._normalGeneration,
                s._photoMode,         s._tab};
    }
};

// What was asked of one screen, and what it said.
struct Asked {
    std::vector<LoadRequest> loads;
    std::vector<ExportRequest> exports;
    std::vector<SaveAnswer> saves;
    QStringList messages;
    int shownIndex = -1; // the load whose image shows
    // Held to tell images apart by identity, never to keep them in use.
    ImagePtr lastSource;
    ImagePtr lastNormal;
    int lastNormalGeneration = 0;
    int rendersBeforeLoad = 0;
    int loadsAsked = 0;
    int loadsDone = 0;
    int exportsAsked = 0;
    int exportsDone = 0;
    int exportsWithoutImage = 0;
    int exportsWithoutPrograms = 0;
    int pickFailures = 0;
    bool awaitingDialog = false; // one save dialog at a time

    bool allWorkEnded() const { return loadsDone == loadsAsked && exportsDone == exportsAsked; }
    QString workCounts() const
    {
        return QStringLiteral("%1 of %2 loads, %3 of %4 exports")
            .arg(loadsDone)
            .arg(loadsAsked)
            .arg(exportsDone)
            .arg(exportsAsked);
    }
};

// One seeded run: a screen on scripted services, the steps a user and time
// take, and what the state must show after each. A closed screen is followed
// by a fresh one.
class StressRun {
public:
    StressRun(quint64 seed, std::shared_ptr<HeadlessContext> context)
        : seed_(seed), steps_(seed), answers_(seed ^ 0x9e3779b97f4a7c15ULL), context_(std::move(context))
    {
    }

    // A run that failed midway still lets its work end before its doubles go.
    ~StressRun()
    {
        if (state_)
            state_->dispose();
        state_.reset();
        if (clock_)
            settle();
    }

    // Plays the steps; the first broken promise with the steps before it, or empty.
    QString play(int steps)
    {
        liveAtStart_ = Image::liveCount();
        doubleDisposalsAtStart_ = Image::doubleDisposals();
        openScreen();
        for (step_ = 1; step_ <= steps && failure_.isEmpty(); ++step_) {
            takeStep();
            if (failure_.isEmpty() && state_)
                checkAlways();
        }
        if (failure_.isEmpty())
            closeScreen(false);
        return report();
    }

private:
    using Step = void (StressRun::*)();
    struct WeightedStep {
        const char* name;
        int weight;
        Step run;
    };

    // ---- The screen's life

    void openScreen()
    {
        assets_ = std::make_shared<StressAssets>();
        dialogs_ = std::make_shared<StressDialogs>();
        frames_ = std::make_shared<ManualFrames>();
        clock_ = std::make_shared<ManualScheduler>();
        asked_ = {};
        closed_ = false;
        folder_ = std::make_unique<QTemporaryDir>();

        const QImage brick = noise(steps_, 24, 24);
        assets_->overrides[kDefaultExample] = pngBytes(brick);
        assets_->beforeRead = [this, size = brick.size()](const QString& path) {
            if (path == kDefaultExample)
                recordRequest(kDefaultLabel, size);
        };
        dialogs_->chooseSave = [this](const QString& proposedName) { return chooseSave(proposedName); };
        dialogs_->beforeSaveAnswer = [this](const StressDialogs::Save& answer) { noteSaveDelivered(answer); };

        Platform platform;
        platform.assets = assets_;
        platform.dialogs = dialogs_;
        platform.log = std::make_shared<RecordingLog>();
        platform.frames = frames_;
        platform.scheduler = clock_;
        state_ = std::make_unique<MainScreenState>(platform, *context_);
        QObject::connect(state_.get(), &MainScreenState::messageRequested, state_.get(), [this](const QString& text) {
            asked_.messages << text;
            expect(!closed_, QStringLiteral("message after close: ") + text);
        });
        QObject::connect(state_.get(), &MainScreenState::rebuildRequested, state_.get(),
                         [this] { expect(!closed_, QStringLiteral("rebuild after close")); });
        state_->initState();
    }

    // Closes the screen with its work in flight, lets the work end, checks
    // that nothing touched the closed state, and opens a fresh screen.
    // `destroyAtOnce` drops the state object with the close, as the
    // window's destructor does.
    void closeScreen(bool destroyAtOnce)
    {
        state_->dispose();
        closed_ = true;
        const Shown atClose = Shown::of(*state_);
        const int picksAtClose = dialogs_->pickCalls;
        const int savesAtClose = dialogs_->saveCalls;
        if (destroyAtOnce)
            state_.reset();
        if (!settle())
            return;
        if (state_) {
            const Shown now = Shown::of(*state_);
            expect(now == atClose,
                   QStringLiteral("the closed state changed from %1 to %2").arg(atClose.describe(), now.describe()));
            expect(asked_.allWorkEnded(), QStringLiteral("work never ended after close: ") + asked_.workCounts());
        }
        expect(dialogs_->pickCalls == picksAtClose && dialogs_->saveCalls == savesAtClose,
               QStringLiteral("a dialog opened after close"));
        checkExportFiles();
        asked_.lastSource.reset();
        asked_.lastNormal.reset();
        expect(Image::liveCount() == liveAtStart_,
               QStringLiteral("%1 images alive after close").arg(Image::liveCount() - liveAtStart_));
        state_.reset();
        expect(Image::liveCount() == liveAtStart_, QStringLiteral("images alive after the state went"));
    }

    // ---- Steps

    void takeStep()
    {
        static const WeightedStep table[] = {
            {"advance the clock a little", 8, &StressRun::advanceLittle},
            {"advance the clock past the debounces", 4, &StressRun::advancePastDebounces},
            {"process events", 10, &StressRun::processEvents},
            {"let the workers finish", 3, &StressRun::letWorkersFinish},
            {"draw a frame", 5, &StressRun::drawFrame},
            {"change a setting", 10, &StressRun::changeSetting},
            {"apply a quick preset", 2, &StressRun::applyQuickPreset},
            {"apply a photo preset", 2, &StressRun::applyPhotoPreset},
            {"select a tab", 4, &StressRun::selectTab},
            {"aim the light", 1, &StressRun::aimLight},
            {"load bytes", 4, &StressRun::loadBytes},
            {"pick a file", 3, &StressRun::pickFile},
            {"open an example", 3, &StressRun::openExample},
            {"drop a file", 1, &StressRun::dropFile},
            {"export a map", 3, &StressRun::exportMap},
            {"settle and check", 3, &StressRun::settleAndCheck},
        };
        if (steps_.below(kStepsPerClose) == 0) {
            const bool destroyAtOnce = steps_.chance(0.3);
            note(destroyAtOnce ? "close and destroy the screen" : "close the screen");
            closeScreen(destroyAtOnce);
            if (failure_.isEmpty())
                openScreen();
            return;
        }
        int total = 0;
        for (const WeightedStep& step : table)
            total += step.weight;
        int roll = steps_.below(total);
        for (const WeightedStep& step : table) {
            if (roll < step.weight) {
                note(step.name);
                (this->*step.run)();
                return;
            }
            roll -= step.weight;
        }
    }

    void advanceLittle() { clock_->advance(steps_.between(1, 40)); }
    void advancePastDebounces() { clock_->advance(steps_.between(100, 400)); }
    void processEvents() { QCoreApplication::processEvents(); }
    void letWorkersFinish()
    {
        expect(QThreadPool::globalInstance()->waitForDone(kWorkerWaitMs), QStringLiteral("a worker never finished"));
    }
    void drawFrame() { frames_->drawFrame(); }

    void changeSetting()
    {
        MainScreenState& s = *state_;
        const SettingRow& row = steps_.pick(kSettingTable);
        const double value = offeredValue(steps_, *row.info);
        detail(QStringLiteral("%1 = %2").arg(row.info->key).arg(value));
        s.setState([&] { storeSetting(row, s.settings, value); });
        followUp(s, row.info->group);
    }

    void applyQuickPreset()
    {
        const QStringList names = quickPresetNames() << QStringLiteral("No such preset");
        const QString name = steps_.pick(names);
        detail(name);
        state_->_applyPreset(name);
    }

    void applyPhotoPreset()
    {
        const QStringList names = photoPresetNames() << QStringLiteral("No such preset");
        const QString name = steps_.pick(names);
        detail(name);
        state_->_applyPhotoPreset(name);
    }

    void selectTab()
    {
        const int tab = steps_.below(kTabCount);
        detail(QString::number(tab));
        state_->_selectTab(tab);
    }

    void aimLight() { state_->_aimLight(QPointF(steps_.between(0, 400), steps_.between(0, 300)), QSizeF(400, 300)); }

    void loadBytes()
    {
        const LoadPlan plan = planLoad(steps_);
        const QString name = requestName(QStringLiteral("bytes"));
        const bool photo = steps_.chance(0.3);
        detail(name + (photo ? QStringLiteral(" as a photo") : QString()));
        recordRequest(name, plan.kept);
        ++asked_.loadsAsked;
        state_->_loadBytes(plan.bytes, name, photo, [this] { ++asked_.loadsDone; });
    }

    void pickFile()
    {
        const int kind = steps_.below(6);
        if (kind == 0) {
            detail(QStringLiteral("cancelled"));
        } else if (kind == 1) {
            detail(QStringLiteral("the dialog fails"));
            dialogs_->nextPick.answer = StressDialogs::Pick::failure(QStringLiteral("permission denied"));
            ++asked_.pickFailures;
        } else {
            const LoadPlan plan = planLoad(steps_);
            const QString name = requestName(QStringLiteral("picked"));
            detail(name);
            dialogs_->nextPick.answer = std::optional(std::vector<PickedFile>{{name, plan.bytes}});
            // The file is asked for when the dialog hands it over.
            dialogs_->nextPick.beforeAnswer = [this, name, kept = plan.kept] { recordRequest(name, kept); };
        }
        ++asked_.loadsAsked;
        state_->_pickImage([this] { ++asked_.loadsDone; });
    }

    void openExample()
    {
        std::vector<ExampleAsset> rows;
        for (const auto* table : {&_textureExamples(), &_photoExamples()})
            for (const ExampleAsset& row : *table)
                if (!row.isReference && row.path != kDefaultExample)
                    rows.push_back(row);
        const ExampleAsset& row = steps_.pick(rows);
        const QString label = requestName(row.label);
        const bool missing = steps_.chance(0.2);
        std::optional<QSize> kept;
        if (missing) {
            assets_->failures[row.path] = QStringLiteral("no such asset");
        } else {
            const QImage pixels = noise(steps_, steps_.between(1, 80), steps_.between(1, 80));
            assets_->overrides[row.path] = pngBytes(pixels);
            kept = pixels.size();
        }
        detail(label + (missing ? QStringLiteral(", missing") : QString()));
        recordRequest(label, kept);
        ++asked_.loadsAsked;
        state_->_loadAsset(row.path, label, row.isPhoto, [this] { ++asked_.loadsDone; });
        assets_->failures.remove(row.path);
    }

    void dropFile()
    {
        const QString name = requestName(QStringLiteral("dropped"));
        const QString path = folder_->filePath(name);
        std::optional<QSize> kept;
        if (steps_.chance(0.8)) {
            const LoadPlan plan = planLoad(steps_);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(plan.bytes) != plan.bytes.size()) {
                expect(false, QStringLiteral("could not write the dropped file"));
                return;
            }
            kept = plan.kept;
        }
        detail(name + (kept ? QString() : QStringLiteral(", missing or damaged")));
        recordRequest(name, kept);
        ++asked_.loadsAsked;
        state_->_loadDroppedFile(path, [this] { ++asked_.loadsDone; });
    }

    void exportMap()
    {
        MainScreenState& s = *state_;
        const bool normal = steps_.chance(0.5);
        detail(normal ? QStringLiteral("normal") : QStringLiteral("height"));
        if (!s._heightImage)
            ++asked_.exportsWithoutImage;
        else if (asked_.awaitingDialog)
            ; // one save dialog at a time: the second request is dropped
        else if (!s._normalProgram)
            ++asked_.exportsWithoutPrograms;
        else {
            asked_.exports.push_back(
                {normal, s._heightImage->pixels(), s.settings, MapPrograms{s._normalProgram, s._displacementProgram}});
            asked_.awaitingDialog = true;
        }
        ++asked_.exportsAsked;
        s._exportMap(normal, [this] { ++asked_.exportsDone; });
    }

    void settleAndCheck()
    {
        if (settle())
            checkSettled();
    }

    // ---- The model

    QString requestName(const QString& stem)
    {
        // Unique, so that the name on show tells which request it came from;
        // some look like normal maps, which sets off the convention check.
        const QString suffix = steps_.chance(0.2) ? QStringLiteral("_normal") : QString();
        return QStringLiteral("%1 %2 %3%4.png").arg(stem).arg(step_).arg(asked_.loads.size()).arg(suffix);
    }

    void recordRequest(const QString& name, std::optional<QSize> kept)
    {
        asked_.loads.push_back({name, kept, state_ ? state_->_sourceName : std::nullopt, asked_.messages.size()});
    }

    StressDialogs::Save chooseSave(const QString& proposedName)
    {
        expect(!closed_, QStringLiteral("save dialog opened after close for ") + proposedName);
        const int roll = answers_.below(10);
        SaveAnswer answer{SaveKind::chosen, {}};
        if (roll < 5)
            answer.path = folder_->filePath(QStringLiteral("export %1 %2").arg(asked_.saves.size()).arg(proposedName));
        else if (roll < 7)
            answer.kind = SaveKind::cancelled;
        else if (roll < 8)
            answer.kind = SaveKind::dialogFailed;
        else
            answer = {SaveKind::unwritable, folder_->filePath(QStringLiteral("no such folder/") + proposedName)};
        asked_.saves.push_back(answer);
        switch (answer.kind) {
        case SaveKind::chosen:
        case SaveKind::unwritable:
            return std::optional<QString>(answer.path);
        case SaveKind::cancelled:
            return std::optional<QString>();
        case SaveKind::dialogFailed:
            break;
        }
        return StressDialogs::Save::failure(QStringLiteral("the dialog could not open"));
    }

    void noteSaveDelivered(const StressDialogs::Save& answer)
    {
        asked_.awaitingDialog = false;
        for (SaveAnswer& recorded : asked_.saves)
            if (answer.ok() && answer.value() && recorded.path == *answer.value())
                recorded.deliveredOpen = state_ && !closed_;
    }

    // ---- Settling

    // Lets every debounce fall due and all work end, as long as any is left.
    bool settle()
    {
        int quiet = 0;
        for (int round = 0; round < kSettleRounds && quiet < kQuietRounds; ++round) {
            clock_->flush();
            if (!finishBackgroundWork()) {
                expect(false, QStringLiteral("background work did not finish"));
                return false;
            }
            const bool idle = clock_->waiting() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0;
            quiet = idle ? quiet + 1 : 0;
        }
        frames_->drawFrame();
        expect(quiet >= kQuietRounds, QStringLiteral("work kept coming"));
        return failure_.isEmpty();
    }

    // ---- Checks

    void expect(bool holds, const QString& what)
    {
        if (!holds && failure_.isEmpty()) {
            failure_ = what;
            failedStep_ = step_;
        }
    }

    int requestIndexOf(const std::optional<QString>& name) const
    {
        for (size_t i = 0; i < asked_.loads.size(); ++i)
            if (name && asked_.loads[i].name == *name)
                return int(i);
        return -1;
    }

    // What holds after every step while the screen is open.
    void checkAlways()
    {
        const MainScreenState& s = *state_;
        const bool programs[] = {bool(s._normalProgram),  bool(s._displacementProgram), bool(s._normalShader),
                                 bool(s._lightingShader), bool(s._materialShader),      bool(s._displacementShader)};
        expect(std::all_of(std::begin(programs), std::end(programs), [&](bool p) { return p == programs[0]; }),
               QStringLiteral("programs half stored"));
        expect(bool(s._sourceImage) == bool(s._heightImage), QStringLiteral("source and height image not together"));
        for (const ImagePtr* image : {&s._sourceImage, &s._heightImage, &s._normalImage})
            expect(!*image || !(*image)->isDisposed(), QStringLiteral("the state holds a disposed image"));
        expect(!s._normalImage || (s._normalImage != s._sourceImage && s._normalImage != s._heightImage),
               QStringLiteral("the normal image is the source or the height image"));
        expect(Image::doubleDisposals() == doubleDisposalsAtStart_, QStringLiteral("an image was disposed twice"));
        // A normal image that turns up after a load must come from a render
        // started after it: the renders counted before the step that saw
        // the load are all older.
        if (s._sourceImage != asked_.lastSource)
            asked_.rendersBeforeLoad = asked_.lastNormalGeneration;
        if (s._normalImage && s._normalImage != asked_.lastNormal)
            expect(s._normalGeneration > asked_.rendersBeforeLoad,
                   QStringLiteral("a normal image rendered before the latest load was stored"));
        asked_.lastSource = s._sourceImage;
        asked_.lastNormal = s._normalImage;
        asked_.lastNormalGeneration = s._normalGeneration;
        if (s._sourceImage) {
            const int shown = requestIndexOf(s._sourceName);
            expect(shown >= 0, QStringLiteral("shows an image nobody asked for"));
            expect(shown >= asked_.shownIndex,
                   QStringLiteral("went back from \"%1\" to the older \"%2\"")
                       .arg(asked_.shownIndex >= 0 ? asked_.loads[size_t(asked_.shownIndex)].name : QString(),
                            s._sourceName.value_or(QString())));
            asked_.shownIndex = shown;
        }
    }

    // What holds once all work has ended on an open screen.
    void checkSettled()
    {
        checkAlways();
        const MainScreenState& s = *state_;
        expect(!s._busy && !s._renderingNormal && !s._checkingConvention,
               QStringLiteral("still busy with nothing to do: busy %1 (%2), rendering %3, checking %4")
                   .arg(s._busy)
                   .arg(s._busyText)
                   .arg(s._renderingNormal)
                   .arg(s._checkingConvention));
        expect(asked_.allWorkEnded(), QStringLiteral("work never ended: ") + asked_.workCounts());
        std::set<const Image*> held{s._sourceImage.get(), s._heightImage.get(), s._normalImage.get()};
        held.erase(nullptr);
        expect(
            Image::liveCount() - liveAtStart_ == int(held.size()),
            QStringLiteral("%1 images alive, %2 held by the state").arg(Image::liveCount() - liveAtStart_).arg(held.size()));
        checkLatestLoad();
        checkHeightImage();
        checkNormalImage();
        checkMessages();
        checkExportFiles();
    }

    void checkLatestLoad()
    {
        if (asked_.loads.empty())
            return;
        const MainScreenState& s = *state_;
        const LoadRequest& latest = asked_.loads.back();
        if (latest.kept) {
            expect(s._sourceName == latest.name, QStringLiteral("shows \"%1\", not the latest request \"%2\"")
                                                     .arg(s._sourceName.value_or("nothing"), latest.name));
            expect(s._sourceImage && QSize(s._sourceImage->width(), s._sourceImage->height()) == *latest.kept,
                   QStringLiteral("\"%1\" shows at the wrong size").arg(latest.name));
            return;
        }
        expect(s._sourceName == latest.shownBefore,
               QStringLiteral("after the failed \"%1\" shows \"%2\", not \"%3\"")
                   .arg(latest.name, s._sourceName.value_or("nothing"), latest.shownBefore.value_or("nothing")));
        bool reported = false;
        for (qsizetype i = latest.messagesBefore; i < asked_.messages.size(); ++i)
            reported |= asked_.messages[i].startsWith(kDecodeFailed) || asked_.messages[i].startsWith(kAssetFailed)
                     || asked_.messages[i].startsWith(kOpenFailed);
        expect(reported, QStringLiteral("the failed \"%1\" said nothing").arg(latest.name));
    }

    // The height image is the source, or photo prep's output of it with the
    // settings as they are now.
    void checkHeightImage()
    {
        const MainScreenState& s = *state_;
        if (!s._sourceImage)
            return;
        if (!s._photoMode) {
            expect(s._heightImage == s._sourceImage,
                   QStringLiteral("photo prep is off but the height image is not the source"));
            return;
        }
        expect(s._heightImage != s._sourceImage, QStringLiteral("photo prep is on but the height image is the source"));
        const QImage expected = photoPrepPixels(s._sourceImage->pixels(), s.settings.photoPrepOptions());
        expect(samePixels(s._heightImage->pixels(), expected),
               QStringLiteral("the height image is not photo prep of the source with the current settings"));
    }

    // On a lit tab the normal image is there and fresh; anywhere, an image
    // marked fresh is the normal map of the height image as set now.
    void checkNormalImage()
    {
        MainScreenState& s = *state_;
        if (isLitTab(s._tab) && s._heightImage)
            expect(s._normalImage && !s._normalDirty,
                   QStringLiteral(
                       "a lit tab without a fresh normal image (image %1, dirty %2, rendering %3, busy %4, photo %5)")
                       .arg(bool(s._normalImage))
                       .arg(s._normalDirty)
                       .arg(s._renderingNormal)
                       .arg(s._busy)
                       .arg(s._photoMode));
        if (!s._normalImage || s._normalDirty || !s._heightImage)
            return;
        const QSizeF size = fitSize(s._heightImage->width(), s._heightImage->height());
        ShaderInstance shader(s._normalProgram);
        s._applyNormalUniforms(shader, s._heightImage, size);
        expect(context_->makeCurrent(), QStringLiteral("no GL context"));
        const Result<ImagePtr> expected = renderToImage(shader, size.width(), size.height());
        expect(expected.ok(), QStringLiteral("the check's own render failed"));
        if (!expected.ok())
            return;
        expect(samePixels(s._normalImage->pixels(), expected.value()->pixels()),
               QStringLiteral("the normal image is not the map of the height image as set now"));
        expected.value()->dispose();
    }

    void checkMessages()
    {
        int decodeOrLoad = 0, opened = 0, saved = 0, exportFailed = 0, noImage = 0;
        for (const QString& text : asked_.messages) {
            if (text.startsWith(kDecodeFailed) || text.startsWith(kAssetFailed))
                ++decodeOrLoad;
            else if (text.startsWith(kOpenFailed))
                ++opened;
            else if (text.startsWith(kSaved))
                ++saved;
            else if (text.startsWith(kExportFailed))
                ++exportFailed;
            else if (text == kNoImage)
                ++noImage;
            else
                expect(false, QStringLiteral("unexpected message: ") + text);
        }
        const auto failing = std::count_if(asked_.loads.begin(), asked_.loads.end(), [](const auto& r) { return !r.kept; });
        expect(decodeOrLoad + opened <= failing + asked_.pickFailures,
               QStringLiteral("more load failures shown than asked for"));
        expect(opened >= asked_.pickFailures, QStringLiteral("a failed open dialog said nothing"));
        const auto count = [&](SaveKind kind) {
            return int(
                std::count_if(asked_.saves.begin(), asked_.saves.end(), [&](const auto& a) { return a.kind == kind; }));
        };
        expect(noImage == asked_.exportsWithoutImage, QStringLiteral("%1 \"%2\" for %3 exports without an image")
                                                          .arg(noImage)
                                                          .arg(kNoImage)
                                                          .arg(asked_.exportsWithoutImage));
        expect(dialogs_->saveCalls == int(asked_.exports.size()),
               QStringLiteral("%1 save dialogs for %2 exports").arg(dialogs_->saveCalls).arg(asked_.exports.size()));
        expect(saved == count(SaveKind::chosen),
               QStringLiteral("%1 saved messages for %2 saves").arg(saved).arg(count(SaveKind::chosen)));
        const int failures = asked_.exportsWithoutPrograms + count(SaveKind::dialogFailed) + count(SaveKind::unwritable);
        expect(exportFailed == failures,
               QStringLiteral("%1 export failures shown, %2 expected").arg(exportFailed).arg(failures));
    }

    // Each chosen path holds the map of the export that got there, rendered
    // from the image and settings it was asked with; no failed or dropped
    // write left a file, and no temporary is left.
    void checkExportFiles()
    {
        for (SaveAnswer& answer : asked_.saves) {
            if (answer.checked)
                continue;
            const bool written = QFileInfo::exists(answer.path);
            if (answer.kind != SaveKind::chosen || !answer.deliveredOpen) {
                expect(!written || answer.path.isEmpty(), QStringLiteral("a file where no write may be: ") + answer.path);
                continue;
            }
            expect(written, QStringLiteral("the saved file is missing: ") + answer.path);
            if (!written)
                continue;
            const QImage file(answer.path);
            ExportRequest* match = nullptr;
            for (ExportRequest& request : asked_.exports)
                if (!request.matched && !match && samePixels(expectedMap(request), file))
                    match = &request;
            expect(match != nullptr, QStringLiteral("no export asked for the map in ") + answer.path);
            if (match)
                match->matched = true;
            QFile::remove(answer.path);
            answer.checked = true;
        }
        const QStringList leftovers = QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden).filter("vuredare-tmp");
        expect(leftovers.isEmpty(), QStringLiteral("temporaries left: ") + leftovers.join(", "));
    }

    const QImage& expectedMap(ExportRequest& request)
    {
        if (!request.expected) {
            expect(context_->makeCurrent(), QStringLiteral("no GL context"));
            const ImagePtr height = Image::fromPixels(request.height);
            const Result<QImage> map = renderMap(MapRequest{height, request.settings, request.normal}, request.programs);
            height->dispose();
            expect(map.ok(), QStringLiteral("the check's own export render failed"));
            request.expected = map.ok() ? map.value() : QImage();
        }
        return *request.expected;
    }

    // ---- Report

    void note(const char* step)
    {
        log_.push_back(QStringLiteral("%1 %2").arg(step_).arg(QString::fromLatin1(step)));
        while (log_.size() > kStepsReported)
            log_.pop_front();
    }
    void detail(const QString& text) { log_.back() += QStringLiteral(": ") + text; }

    QString report() const
    {
        if (failure_.isEmpty())
            return {};
        QStringList lines{QStringLiteral("seed %1, step %2: %3").arg(seed_).arg(failedStep_).arg(failure_),
                          QStringLiteral("replay: tst_state_stress -seed %1").arg(seed_), QStringLiteral("last steps:")};
        for (const QString& line : log_)
            lines << QStringLiteral("  ") + line;
        return lines.join('\n');
    }

    quint64 seed_;
    Dice steps_;
    Dice answers_;
    std::shared_ptr<HeadlessContext> context_;
    int step_ = 0;
    QString failure_;
    int failedStep_ = 0;
    std::deque<QString> log_;
    int liveAtStart_ = 0;
    int doubleDisposalsAtStart_ = 0;

    // The screen of the moment
    std::shared_ptr<StressAssets> assets_;
    std::shared_ptr<StressDialogs> dialogs_;
    std::shared_ptr<ManualFrames> frames_;
    std::shared_ptr<ManualScheduler> clock_;
    std::unique_ptr<MainScreenState> state_;
    std::unique_ptr<QTemporaryDir> folder_;
    bool closed_ = false;

    Asked asked_;
};

} // namespace

class StateStressTest : public QObject {
    Q_OBJECT

private slots:
    void interleavedWorkKeepsTheStateWhole_data()
    {
        QTest::addColumn<quint64>("seed");
        if (chosenSeed) {
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(*chosenSeed))) << *chosenSeed;
            return;
        }
        for (quint64 seed : kSeeds)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void interleavedWorkKeepsTheStateWhole()
    {
        QFETCH(quint64, seed);
        const int liveBefore = Image::liveCount();
        QString failure;
        {
            StressRun run(seed, headlessContext());
            failure = run.play(kStepsPerSeed);
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(Image::liveCount(), liveBefore);
    }
};

// QTest's own options, plus `-seed N` to play one seed of the caller's choice.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char*> passed;
    for (int i = 0; i < argc; ++i) {
        if (QByteArray(argv[i]) == "-seed" && i + 1 < argc) {
            bool ok = false;
            chosenSeed = QByteArray(argv[++i]).toULongLong(&ok);
            if (!ok)
                qFatal("-seed takes a whole number");
            continue;
        }
        passed.push_back(argv[i]);
    }
    StateStressTest test;
    return QTest::qExec(&test, int(passed.size()), passed.data());
}

#include "tst_state_stress.moc"
