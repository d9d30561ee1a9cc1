/*
 * Checks the state's life from construction to dispose(): its defaults, the loading of the shader
 * programs and the first example, the turning light, and the release of images and timers. The
 * state runs on Doubles, whose asset reads, log, frames and clock the test scripts and inspects. A
 * test calls makeState() first, then scripts the doubles, then calls initState(), because
 * makeState() replaces the doubles and initState() starts the reads. Tests that need no programs
 * skip initState() and set the fields directly.
 */
#include "app/main_screen_state.h"
#include "pipeline/png_encoder.h"
#include "platform_doubles.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QtMath>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

namespace {

// The content does not matter here; the tests look at size, identity and disposal.
ImagePtr solidImage(int width, int height)
{
    QImage pixels(width, height, QImage::Format_RGBA8888);
    pixels.fill(Qt::gray);
    return Image::fromPixels(pixels);
}

// The program that tests make fail, break or hold back. It is the third of four to be read, so two
// have already arrived when it goes wrong.
const QString kShaderMissing = QStringLiteral("shaders/material_preview.frag");
// Read after the four programs, and not at all when one of them fails or another image is already
// there.
const QString kDefaultExample = QStringLiteral("assets/examples/brick_heightmap.png");

} // namespace

class StateLifecycleTest : public QObject {
    Q_OBJECT

    std::shared_ptr<HeadlessContext> context_ = headlessContext();
    Doubles doubles_;
    // Declared last, so it is destroyed before the doubles and the context it was built on.
    std::unique_ptr<MainScreenState> state_;

    // Gives each test empty logs and request lists along with a new state. The reference holds
    // until cleanup() or the next call.
    MainScreenState& makeState()
    {
        doubles_ = Doubles();
        state_ = std::make_unique<MainScreenState>(doubles_.platform(), *context_);
        return *state_;
    }

private slots:
    // Also runs after each row of a data-driven test, so no state outlives the doubles that the
    // next makeState() replaces.
    void cleanup() { state_.reset(); }

    // Looks at the state as constructed, before initState(), so no program or image may be there
    // yet.
    void defaultsHoldEverySetting()
    {
        const MainScreenState& s = makeState();
        QVERIFY(!s._normalProgram && !s._displacementProgram && !s._normalShader && !s._lightingShader && !s._materialShader
                && !s._displacementShader);
        QVERIFY(!s._sourceImage && !s._heightImage && !s._normalImage);
        QVERIFY(!s._sourceName && !s._selectedExample);
        QCOMPARE(s._strength, 2.5);
        QCOMPARE(s._invertX, false);
        QCOMPARE(s._invertY, false);
        QCOMPARE(s._heightChannel, 0);
        QCOMPARE(s._kernelScale, 1.0);
        QCOMPARE(s._seamless, false);
        QCOMPARE(s._photoMode, false);
        QCOMPARE(s._prepRadius, 6.0);
        QCOMPARE(s._prepAmount, 0.8);
        QCOMPARE(s._prepSmoothing, 0.1);
        QCOMPARE(s._prepContrast, 1.1);
        QCOMPARE(s._prepInvert, false);
        QCOMPARE(s._depthExponent, 1.0);
        QCOMPARE(s._depthContrast, 1.0);
        QCOMPARE(s._depthInvert, false);
        QCOMPARE(s._shininess, 32.0);
        QCOMPARE(s._specular, 0.8);
        QCOMPARE(s._lightDir, QPointF(0.9, 0));
        QCOMPARE(s._autoRotate, true);
        QCOMPARE(s._tab, 0);
        QCOMPARE(s._busy, false);
        // The text has a value from the start, although _busy is false.
        QCOMPARE(s._busyText, QStringLiteral("Loading…"));
        QCOMPARE(s._renderingNormal, false);
        // There is no normal map yet, so it counts as out of date.
        QCOMPARE(s._normalDirty, true);
        QCOMPARE(s._prepGeneration, 0);
        QCOMPARE(s._normalGeneration, 0);
        QVERIFY(!s._prepTimer && !s._normalTimer && !s._animController);
    }

    void programsLoadInOrderThenTheDefaultExample()
    {
        MainScreenState& s = makeState();
        s.initState();
        // Exists as soon as initState() returns, before any program has been read.
        QVERIFY(s._animController);
        QTRY_VERIFY_WITH_TIMEOUT(s._normalShader, kWorkTimeoutMs);
        // Not waited for: the programs and shaders are stored together, so once one is there the
        // others must be too.
        QVERIFY(s._normalProgram && s._displacementProgram && s._lightingShader && s._materialShader
                && s._displacementShader);
        // mid() takes at most five entries, so a shorter list fails the comparison instead of
        // reading past its end.
        QCOMPARE(doubles_.assets->requested.mid(0, 5),
                 QStringList({"shaders/normal_map.frag", "shaders/lighting_preview.frag", "shaders/material_preview.frag",
                              "shaders/displacement_map.frag", kDefaultExample}));
        QTRY_VERIFY_WITH_TIMEOUT(s._sourceName.has_value(), kWorkTimeoutMs);
        QCOMPARE(*s._sourceName, QStringLiteral("Brick height"));
        QCOMPARE(*s._selectedExample, kDefaultExample);
    }

    void aMissingProgramIsLoggedAndNothingIsStored()
    {
        MainScreenState& s = makeState();
        // Must come after makeState(), which would throw the script away, and before initState(),
        // which starts the reads.
        doubles_.assets->failures[kShaderMissing] = QStringLiteral("no such asset");
        QSignalSpy messages(&s, &MainScreenState::messageRequested);
        s.initState();
        const QStringList logged{QStringLiteral("Shader / asset load error: no such asset")};
        QTRY_COMPARE_WITH_TIMEOUT(doubles_.log->lines, logged, kWorkTimeoutMs);
        // Lets anything still under way land first, so that a late store would be caught below.
        QVERIFY(finishBackgroundWork());
        // The normal map and lighting programs were read before the failing one, yet they are not
        // kept: it is all of them or none.
        QVERIFY(!s._normalProgram && !s._normalShader && !s._lightingShader);
        QVERIFY(!doubles_.assets->requested.contains(kDefaultExample));
        // The error goes to the log and is not shown to the user.
        QCOMPARE(messages.count(), 0);
        QCOMPARE(s._busy, false);
    }

    void aProgramThatDoesNotCompileIsLoggedWithTheCompilerText()
    {
        MainScreenState& s = makeState();
        doubles_.assets->overrides[kShaderMissing] = "#version 330 core\nvoid main() { nonsense; }\n";
        s.initState();
        QTRY_COMPARE_WITH_TIMEOUT(doubles_.log->lines.size(), 1, kWorkTimeoutMs);
        QVERIFY(doubles_.log->lines.first().startsWith(QStringLiteral("Shader / asset load error: ")));
        // The compiler's wording depends on the driver, so only the length is checked. The prefix
        // takes 27 characters, so more than 40 means at least 14 of compiler text.
        QVERIFY(doubles_.log->lines.first().size() > 40);
        QVERIFY(!s._normalShader);
    }

    void closingWhileProgramsLoadStoresNothing()
    {
        MainScreenState& s = makeState();
        QSignalSpy messages(&s, &MainScreenState::messageRequested);
        s.initState();
        // Closes before the event loop has turned, with the reads still under way.
        s.dispose();
        // The reads go on to the last program, and then stop.
        QTRY_COMPARE_WITH_TIMEOUT(doubles_.assets->requested.size(), 4, kWorkTimeoutMs);
        QVERIFY(finishBackgroundWork());
        QVERIFY(!s._normalProgram && !s._normalShader);
        QVERIFY(!doubles_.assets->requested.contains(kDefaultExample));
        QCOMPARE(messages.count(), 0);
        QVERIFY(!s._animController);
    }

    // A file that arrives while the programs still load, on a lit tab: once
    // they are in, its normal map is rendered.
    void anImageThatComesBeforeTheProgramsIsRenderedOnceTheyAreIn()
    {
        MainScreenState& s = makeState();
        // Keeps this read open until release(), so the programs cannot be stored before the image
        // is in.
        doubles_.assets->held << kShaderMissing;
        s.initState();
        s._selectTab(sphereTab);
        bool loaded = false;
        s._loadBytes(encodePng(solidImage(16, 12)->pixels()), QStringLiteral("early.png"), false, [&] { loaded = true; });
        QTRY_VERIFY_WITH_TIMEOUT(loaded, kWorkTimeoutMs);
        QVERIFY(s._heightImage && !s._normalProgram);
        // A lit tab wants a normal map, but without a program none can be rendered, so the request
        // stays open as _normalDirty.
        QVERIFY(s._normalDirty && !s._normalImage);

        doubles_.assets->release();
        QTRY_VERIFY_WITH_TIMEOUT(s._normalShader, kWorkTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(s._normalImage && !s._renderingNormal, kWorkTimeoutMs);
        QVERIFY(!s._normalDirty);
        // The start image does not replace it.
        QVERIFY(finishBackgroundWork());
        QCOMPARE(s._sourceName, std::optional(QStringLiteral("early.png")));
        // With an image already loaded, the default example is not even read.
        QVERIFY(!doubles_.assets->requested.contains(kDefaultExample));
    }

    void autoRotationMovesTheLightOnLitTabsOnly_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("autoRotate");
        QTest::addColumn<bool>("moves");
        // Tabs 1 and 2 are lit and tabs 0 and 3 are not. The last row shows that a lit tab alone
        // is not enough.
        QTest::newRow("material preview") << 1 << true << true;
        QTest::newRow("sphere") << 2 << true << true;
        QTest::newRow("normal map tab") << 0 << true << false;
        QTest::newRow("height tab") << 3 << true << false;
        QTest::newRow("auto-rotation off") << 2 << false << false;
    }

    void autoRotationMovesTheLightOnLitTabsOnly()
    {
        QFETCH(int, tab);
        QFETCH(bool, autoRotate);
        QFETCH(bool, moves);
        MainScreenState& s = makeState();
        s._tab = tab;
        s._autoRotate = autoRotate;
        // A position off the circle of the turn, so a light that stayed cannot be mistaken for one
        // that moved.
        s._lightDir = {0.3, -0.2};
        QSignalSpy rebuilds(&s, &MainScreenState::rebuildRequested);
        // The tick's value is the fraction of a turn on a circle of radius 0.9: at 0.25 the angle
        // is 90 degrees, which gives (0, 0.9).
        const std::vector<std::pair<double, QPointF>> turn = {{0.0, {0.9, 0}}, {0.25, {0, 0.9}}, {0.5, {-0.9, 0}}};
        for (const auto& [value, expected] : turn) {
            s._onAnimationTick(value);
            const QPointF light = moves ? expected : QPointF(0.3, -0.2);
            // Cosine and sine of such angles miss zero by a rounding error, hence the small
            // tolerance.
            QVERIFY2(std::abs(s._lightDir.x() - light.x()) < 1e-12 && std::abs(s._lightDir.y() - light.y()) < 1e-12,
                     qPrintable(QStringLiteral("at %1: (%2, %3)").arg(value).arg(s._lightDir.x()).arg(s._lightDir.y())));
        }
        // Lets queued rebuild requests arrive before they are counted. How many come is left open;
        // what matters is whether there are any.
        QCoreApplication::processEvents();
        QCOMPARE(rebuilds.count() > 0, moves);
    }

    void disposeLaterWaitsForTheNextFrame()
    {
        MainScreenState& s = makeState();
        // A null image is accepted and must not leave a callback waiting for the frame.
        s._disposeImageLater(nullptr);
        QVERIFY(doubles_.frames->pending.empty());
        const ImagePtr image = solidImage(4, 4);
        s._disposeImageLater(image);
        // Still alive, because the frame on show may be using it.
        QVERIFY(!image->isDisposed());
        doubles_.frames->drawFrame();
        QVERIFY(image->isDisposed());
    }

    void disposeReleasesEachImageOnce_data()
    {
        QTest::addColumn<bool>("heightIsSource");
        QTest::newRow("height image is the source") << true;
        QTest::newRow("separate height image") << false;
    }

    void disposeReleasesEachImageOnce()
    {
        QFETCH(bool, heightIsSource);
        MainScreenState& s = makeState();
        s.initState();
        // The counter belongs to the whole process, so the test compares it with its value from
        // before.
        const int doubleBefore = Image::doubleDisposals();
        s._sourceImage = solidImage(4, 4);
        // In the first row both fields hold the same image. Disposing of it once per field would
        // raise the double count.
        s._heightImage = heightIsSource ? s._sourceImage : solidImage(4, 4);
        s._normalImage = solidImage(2, 2);
        s.dispose();
        // dispose() leaves the pointers in place, which is why the images can still be asked here.
        QVERIFY(s._sourceImage->isDisposed());
        QVERIFY(s._heightImage->isDisposed());
        QVERIFY(s._normalImage->isDisposed());
        QCOMPARE(Image::doubleDisposals(), doubleBefore);
        QVERIFY(!s._animController);
    }

    // Closing drops the debounced work: its time comes and nothing runs.
    void disposeCancelsBothTimers()
    {
        MainScreenState& s = makeState();
        s._sourceImage = solidImage(4, 4);
        s._tab = 1;
        s._schedulePhotoPrep();
        s._scheduleNormalPreview();
        // Makes sure both timers were really waiting; otherwise the checks after closing would
        // prove nothing.
        QVERIFY(s._prepTimer && s._normalTimer);
        s.dispose();
        QVERIFY(!s._prepTimer && !s._normalTimer);
        doubles_.scheduler->flush();
        // No run and no render was started, neither by scheduling nor by the flush after closing.
        QCOMPARE(s._prepGeneration, 0);
        QCOMPARE(s._normalGeneration, 0);
    }

    // One turn of the light takes 5 seconds of the animation's clock.
    void theLightTurnsOnceEveryFiveSeconds()
    {
        MainScreenState& s = makeState();
        // The light turns on lit tabs only, so the tab is set before the animation starts.
        s._tab = 2;
        s.initState();
        const auto lightAt = [&](qint64 ms, QPointF expected) {
            // Advances add up, so the three calls below look at 1250, 2500 and 5000 ms: a quarter
            // turn, a half turn and a full one. With 16 ms frames, one frame moves the light by
            // about 0.018, which is the distance allowed.
            doubles_.scheduler->advance(ms);
            // Frames come every 16 ms: the light may be up to one frame behind.
            const double frameTurn = 2 * M_PI * Scheduler::kFrameIntervalMs / 5000 * 0.9;
            const QPointF off = s._lightDir - expected;
            return std::hypot(off.x(), off.y()) <= frameTurn + 1e-9;
        };
        QVERIFY(lightAt(1250, {0, 0.9}));
        QVERIFY(lightAt(1250, {-0.9, 0}));
        QVERIFY(lightAt(2500, {0.9, 0}));
        s.dispose();
        const QPointF stopped = s._lightDir;
        // Another quarter turn of clock time: an animation that went on would have moved the light
        // well away.
        doubles_.scheduler->advance(1250);
        QCOMPARE(s._lightDir, stopped);
    }

    void messagesStopOnceTheScreenIsClosed()
    {
        MainScreenState& s = makeState();
        QSignalSpy messages(&s, &MainScreenState::messageRequested);
        s._showMessage(QStringLiteral("first"));
        s._showMessage(QStringLiteral("second"));
        s.dispose();
        s._showMessage(QStringLiteral("after close"));
        // Two, not three: the message after closing is dropped without a signal.
        QCOMPARE(messages.count(), 2);
        QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("second"));
    }

    // Photo prep makes a grey height image, so the chosen channel is overridden by 0 while it is
    // on.
    void normalChannelIsLuminanceWhilePhotoPrepIsOn()
    {
        MainScreenState& s = makeState();
        s._heightChannel = 3;
        QCOMPARE(s._normalChannel(), 3);
        s._photoMode = true;
        QCOMPARE(s._normalChannel(), 0);
    }
};

// Runs on a QCoreApplication whose event loop the waits above turn. The moc include below belongs
// to the Q_OBJECT class in this .cpp.
QTEST_GUILESS_MAIN(StateLifecycleTest)
#include "tst_state_lifecycle.moc"
