/*
 * Checks when the normal map preview is rendered, which result is kept and when old images are
 * released. Requests go through a short delay on a hand-driven clock, then a render runs in the
 * background and its image lands through the event loop. _normalGeneration rises by one as a
 * render starts, so the tests count renders with it and need not wait for them to finish. The
 * tests set _tab directly, which picks the tab without going through _selectTab and the preview it
 * leads to.
 */
#include "state_fixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

class NormalPreviewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StateFixture> fixture_;
    MainScreenState& state() { return *fixture_->state; }
    // Time moves when a test calls advance() or flush(), so the delay can be checked to the
    // millisecond without sleeping.
    ManualScheduler& clock() { return *fixture_->doubles.scheduler; }

private slots:
    void init()
    {
        fixture_ = std::make_unique<StateFixture>();
        QVERIFY(fixture_->start());
    }
    void cleanup() { fixture_.reset(); }

    void fitSizeCapsTheLongerSideAt768_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSizeF>("expected");
        QTest::newRow("2048 x 1024") << QSize(2048, 1024) << QSizeF(768, 384);
        // The scale is 768 / 1000, so 333 becomes 255.7 and rounds to 256.
        QTest::newRow("1000 x 333") << QSize(1000, 333) << QSizeF(768, 256);
        QTest::newRow("600 x 400 stays") << QSize(600, 400) << QSizeF(600, 400);
        // 1 * 768 / 2048 = 0.375 would round to nothing, so one row is kept.
        QTest::newRow("2048 x 1 keeps a row") << QSize(2048, 1) << QSizeF(768, 1);
        QTest::newRow("portrait") << QSize(333, 1000) << QSizeF(256, 768);
    }
    void fitSizeCapsTheLongerSideAt768()
    {
        QFETCH(QSize, image);
        QFETCH(QSizeF, expected);
        QCOMPARE(fitSize(image.width(), image.height()), expected);
    }

    void requestsOffTheLitTabsOnlyMarkTheImageStale()
    {
        for (int tab : {0, 3}) {
            state()._tab = tab;
            state()._normalDirty = false;
            const int generation = state()._normalGeneration;
            state()._scheduleNormalPreview();
            // Even an immediate request must not render on these tabs; it marks the image stale
            // just as the delayed one does.
            state()._scheduleNormalPreview(true);
            QVERIFY(state()._normalDirty);
            QVERIFY(!state()._normalTimer);
            // Would fire a timer that had been left behind, so the unchanged generation shows that
            // none was set.
            clock().flush();
            QCOMPARE(state()._normalGeneration, generation);
        }
    }

    void aBurstOfRequestsRendersOnceAfterTheLast()
    {
        state()._tab = 1;
        const int generation = state()._normalGeneration;
        state()._scheduleNormalPreview();
        clock().advance(50);
        state()._scheduleNormalPreview();
        clock().advance(50);
        state()._scheduleNormalPreview();
        // Requests come at 0, 50 and 100 ms, and the delay of 120 restarts with the last one, so
        // the render is due at 220. This stops at 219; a delay counted from the first request
        // would have fired at 120.
        clock().advance(119);
        QCOMPARE(state()._normalGeneration, generation);
        clock().advance(1);
        QCOMPARE(state()._normalGeneration, generation + 1);
        QVERIFY(!state()._normalTimer);
        QTRY_VERIFY_WITH_TIMEOUT(state()._normalImage && !state()._renderingNormal, kWorkTimeoutMs);
        // With the render finished, nothing may be left on the clock that would start a second
        // one.
        clock().flush();
        QCOMPARE(state()._normalGeneration, generation + 1);
        QVERIFY(!state()._normalDirty);
    }

    void anImmediateRequestCancelsThePendingOne()
    {
        state()._tab = 2;
        const int generation = state()._normalGeneration;
        state()._scheduleNormalPreview();
        state()._scheduleNormalPreview(true);
        // Holds straight after the call, with no time advanced: an immediate request starts its
        // render before returning.
        QCOMPARE(state()._normalGeneration, generation + 1);
        QVERIFY(!state()._normalTimer);
        clock().flush();
        QCOMPARE(state()._normalGeneration, generation + 1);
    }

    void onlyTheNewestOfTwoRendersIsStored()
    {
        state()._tab = 1;
        QSignalSpy rebuilds(&state(), &MainScreenState::rebuildRequested);
        state()._rebuildNormalPreview();
        state()._rebuildNormalPreview();
        QVERIFY(state()._renderingNormal);
        // Taken with both renders started but before the event loop has run, so neither result is
        // counted yet.
        const int liveBefore = Image::liveCount();
        QTRY_VERIFY_WITH_TIMEOUT(!state()._renderingNormal, kWorkTimeoutMs);
        const ImagePtr stored = state()._normalImage;
        QVERIFY(stored);
        // One image kept, the overtaken one disposed at once.
        QCOMPARE(Image::liveCount(), liveBefore + 1);
        // The brick is 1024 wide and the preview is capped at 768 on its longer side.
        QCOMPARE(stored->width(), 768);
        QCOMPARE(stored->height(), 768);
    }

    void aReplacedNormalImageIsDisposedAfterTheNextFrame()
    {
        state()._tab = 1;
        state()._rebuildNormalPreview();
        QTRY_VERIFY_WITH_TIMEOUT(state()._normalImage && !state()._renderingNormal, kWorkTimeoutMs);
        const ImagePtr first = state()._normalImage;
        state()._rebuildNormalPreview();
        // Waits for a different pointer, since the old image stays in place until the new render
        // lands.
        QTRY_VERIFY_WITH_TIMEOUT(state()._normalImage != first, kWorkTimeoutMs);
        QVERIFY(!first->isDisposed());
        fixture_->doubles.frames->drawFrame();
        QVERIFY(first->isDisposed());
    }

    void aFailedRenderKeepsThePreviousImageAndSaysSo()
    {
        state()._tab = 1;
        state()._rebuildNormalPreview();
        QTRY_VERIFY_WITH_TIMEOUT(state()._normalImage && !state()._renderingNormal, kWorkTimeoutMs);
        const ImagePtr previous = state()._normalImage;
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        // Makes the next render fail, after a good one has left an image to keep.
        fixture_->context.working = false;
        state()._rebuildNormalPreview();
        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, kWorkTimeoutMs);
        QVERIFY(messages.at(0).at(0).toString().startsWith(QStringLiteral("Could not build the normal preview: ")));
        QCOMPARE(state()._normalImage, previous);
        QVERIFY(!state()._renderingNormal);
        QVERIFY(!state()._normalDirty);
    }

    void theUniformLayoutFollowsTheSettings()
    {
        ShaderInstance shader(state()._normalProgram);
        state()._strength = 4.5;
        state()._invertX = true;
        state()._invertY = false;
        state()._heightChannel = 2;
        state()._kernelScale = 3;
        state()._seamless = true;
        state()._applyNormalUniforms(shader, state()._heightImage, QSizeF(300, 200));
        // The order is the shader's slot order: width, height, strength, X sign, Y sign, channel,
        // kernel scale, seamless. An inverted axis is passed as -1, a normal one as 1, and the
        // seamless flag as 1.
        const std::vector<double> expected = {300, 200, 4.5, -1.0, 1.0, 2, 3, 1.0};
        for (int slot = 0; slot < 8; ++slot)
            QCOMPARE(shader.floatAt(slot), expected[size_t(slot)]);
        QCOMPARE(shader.samplerAt(0), state()._heightImage);
        // Photo mode overrides the chosen channel: slot 5 becomes 0 although _heightChannel is
        // still 2.
        state()._photoMode = true;
        state()._applyNormalUniforms(shader, state()._heightImage, QSizeF(300, 200));
        QCOMPARE(shader.floatAt(5), 0.0);
    }

    void closingDuringARenderDisposesItsImage()
    {
        state()._tab = 1;
        state()._rebuildNormalPreview();
        const int liveBefore = Image::liveCount();
        state().dispose();
        // Closing releases images at once, so the count is already lower here. Comparing with it
        // after the drain shows that the late render added none that stayed alive.
        const int liveAtClose = Image::liveCount();
        QVERIFY(drainPostedWork()); // the render ran and found the screen closed
        QVERIFY(!state()._normalImage || state()._normalImage->isDisposed());
        QCOMPARE(Image::liveCount(), liveAtClose);
        QVERIFY(liveAtClose < liveBefore);
    }
};

QTEST_GUILESS_MAIN(NormalPreviewTest)
#include "tst_normal_preview.moc"
