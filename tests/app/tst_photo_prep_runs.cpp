/*
 * Drives photo prep through the screen's state: when a run starts, how quick changes merge into
 * one run, and whose result stays when a run is overtaken by another run, the switch, a load or
 * closing. init gives each test a started StateFixture. Debounce time moves only by the fixture's
 * manual clock, while worker results need the event loop and are awaited with the QTRY macros or
 * finishBackgroundWork. _prepGeneration rises when a run starts, which tells a started run from
 * one still waiting for its timer.
 */
#include "state_fixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

namespace {
// Samples every seventh pixel both ways, about one in 49, to stay quick on a photo. A sample must
// be opaque as well as grey, and an empty image passes.
bool isGrey(const ImagePtr& image)
{
    const QImage pixels = image->pixels().convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < pixels.height(); y += 7)
        for (int x = 0; x < pixels.width(); x += 7) {
            const QRgb p = pixels.pixel(x, y);
            if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p) || qAlpha(p) != 255)
                return false;
        }
    return true;
}
} // namespace

class PhotoPrepRunsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StateFixture> fixture_;
    // Looked up through fixture_ on each call, so it follows a test that puts in another fixture.
    MainScreenState& state() { return *fixture_->state; }
    ManualScheduler& clock() { return *fixture_->doubles.scheduler; }

    void loadPhotoExample()
    {
        state()._loadAsset(QStringLiteral("assets/examples/minifig_front.png"), QStringLiteral("Minifig front"), true);
        // The name shows that the image was stored, and _busy falling shows that the work behind
        // it has ended, so a test begins from rest.
        QVERIFY(QTest::qWaitFor([&] { return state()._sourceName == QStringLiteral("Minifig front") && !state()._busy; },
                                kWorkTimeoutMs));
    }

private slots:
    void init()
    {
        fixture_ = std::make_unique<StateFixture>();
        QVERIFY(fixture_->start());
    }
    void cleanup() { fixture_.reset(); }

    void aPhotoExampleRunsPhotoPrepAtOnce()
    {
        // Read before the load, since the run may start as soon as the image is stored.
        const int generation = state()._prepGeneration;
        state()._loadAsset(QStringLiteral("assets/examples/minifig_front.png"), QStringLiteral("Minifig front"), true);
        // The clock is not moved in this test, so a run that waited for the debounce would never
        // start.
        QTRY_VERIFY_WITH_TIMEOUT(state()._prepGeneration > generation, kWorkTimeoutMs);
        QVERIFY(!state()._prepTimer);
        QVERIFY(state()._photoMode);
        // Without photo prep the height image is the source itself, so a different image means the
        // run's result was stored.
        QTRY_VERIFY_WITH_TIMEOUT(!state()._busy && state()._heightImage != state()._sourceImage, kWorkTimeoutMs);
        QVERIFY(isGrey(state()._heightImage));
        QCOMPARE(state()._heightImage->width(), state()._sourceImage->width());
    }

    void changesAreDebouncedBy260Milliseconds()
    {
        loadPhotoExample();
        const int generation = state()._prepGeneration;
        state()._schedulePhotoPrep();
        clock().advance(100);
        // Restarts the wait. The first call was due at 260 ms; the second, made at 100 ms, moves
        // that to 360 ms.
        state()._schedulePhotoPrep();
        clock().advance(259);
        // Now at 359 ms: the first call's time has passed and nothing ran.
        QCOMPARE(state()._prepGeneration, generation);
        clock().advance(1);
        QCOMPARE(state()._prepGeneration, generation + 1);
        QVERIFY(!state()._prepTimer);
        // Fires whatever is still waiting, to show that the first call left no second run behind.
        clock().flush();
        QCOMPARE(state()._prepGeneration, generation + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!state()._busy, kWorkTimeoutMs);
    }

    void aRunOnALitTabEndsWithANormalRender()
    {
        loadPhotoExample();
        state()._selectTab(1);
        // The first render must be over before the counter is read, or it could be taken for the
        // one the run causes.
        QTRY_VERIFY_WITH_TIMEOUT(state()._normalImage && !state()._renderingNormal, kWorkTimeoutMs);
        const int renders = state()._normalGeneration;
        state()._prepAmount = 0.3;
        state()._onPhotoChanged();
        clock().flush();
        QTRY_COMPARE_WITH_TIMEOUT(state()._normalGeneration, renders + 1, kWorkTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!state()._renderingNormal && !state()._busy, kWorkTimeoutMs);
    }

    void onlyTheNewestRunStoresItsResult()
    {
        loadPhotoExample();
        const ImagePtr before = state()._heightImage;
        const int liveBefore = Image::liveCount();
        state()._runPhotoPrep();
        state()._prepInvert = true;
        // The event loop has not turned since the first call, so that run's result cannot have
        // been stored yet.
        state()._runPhotoPrep();
        QVERIFY(finishBackgroundWork());
        QVERIFY(!state()._busy);
        QVERIFY(state()._heightImage != before);
        // The first result never became an image; the old height waits for a frame.
        QCOMPARE(Image::liveCount(), liveBefore + 1);
        fixture_->doubles.frames->drawFrame();
        QVERIFY(before->isDisposed());
        QVERIFY(!state()._sourceImage->isDisposed());
    }

    void turningPhotoPrepOffPutsTheSourceBack()
    {
        loadPhotoExample();
        state()._runPhotoPrep(); // still in flight when the switch goes off
        state()._photoMode = false;
        state()._onPhotoChanged();
        clock().flush();
        // Checked before the worker is awaited: switching off must not depend on the run in
        // flight.
        QCOMPARE(state()._heightImage, state()._sourceImage);
        QVERIFY(finishBackgroundWork()); // the overtaken run lands and is dropped
        QCOMPARE(state()._heightImage, state()._sourceImage);
        QVERIFY(!state()._busy);
    }

    void aNewPlainImageWinsOverARunInFlight()
    {
        loadPhotoExample();
        state()._runPhotoPrep();
        state()._loadAsset(QStringLiteral("assets/examples/noise_heightmap.png"), QStringLiteral("Noise height"));
        QTRY_COMPARE_WITH_TIMEOUT(state()._sourceName, std::optional<QString>(QStringLiteral("Noise height")),
                                  kWorkTimeoutMs);
        QVERIFY(finishBackgroundWork());
        QVERIFY(!state()._busy);
        QCOMPARE(state()._heightImage, state()._sourceImage);
        QVERIFY(!state()._sourceImage->isDisposed());
        // The load was made without the photo flag, which switches photo prep off.
        QVERIFY(!state()._photoMode);
    }

    void withoutASourceARunOnlyCounts()
    {
        // Replaces the fixture from init with one that is not started, so no image has been
        // loaded.
        fixture_ = std::make_unique<StateFixture>();
        state()._photoMode = true;
        state()._runPhotoPrep();
        // The count goes up even though there is nothing to work on.
        QCOMPARE(state()._prepGeneration, 1);
        QVERIFY(!state()._busy);
        QVERIFY(!state()._heightImage);
    }

    void closingDuringARunStoresNothing()
    {
        loadPhotoExample();
        const ImagePtr height = state()._heightImage;
        state()._runPhotoPrep();
        const int liveAtClose = Image::liveCount();
        state().dispose();
        QVERIFY(finishBackgroundWork());
        // Closing releases the images on show, and the late result must not add one in their
        // place.
        QVERIFY(Image::liveCount() < liveAtClose);
        // dispose() leaves the pointer as it was, so a stored result would show up as a different
        // one.
        QCOMPARE(state()._heightImage, height);
    }
};

QTEST_GUILESS_MAIN(PhotoPrepRunsTest)
#include "tst_photo_prep_runs.moc"
