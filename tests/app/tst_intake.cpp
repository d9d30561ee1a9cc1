/*
 * Drives the loading side of the main screen's state without a window: bundled examples, picked
 * files, dropped files and raw bytes go in, and the tests check which image, name, flags and
 * messages come out. A load ends later through the event loop, so a test passes a callback or
 * waits for background work before it looks at the state. Much of the code is about loads that
 * overlap, or that outlive the screen, where the newest request must win. Image::liveCount() is
 * compared before and after such a race to show that no image leaks, and a drawn frame is needed
 * before a replaced image counts as gone.
 */
#include "app/examples.h"
#include "state_fixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <zlib.h>

using namespace vuredare;
using namespace vuredare::test;

namespace {

// Encodes a flat mid-grey image with one 8-bit channel. The tests that use it care about size and
// loading, so the content is kept trivial and even large files stay quick to build.
QByteArray pngOf(int width, int height)
{
    QImage pixels(width, height, QImage::Format_Grayscale8);
    pixels.fill(128);
    return pngBytes(pixels);
}

// A PNG whose header claims 100000 x 100000 pixels.
QByteArray claimedGiantPng()
{
    // Starts from a valid 8 x 8 file and rewrites its header in place, so the claimed size is what
    // sets it apart. In a PNG the header chunk's type starts at byte 12, width is at 16, height at
    // 20 and the checksum at 29.
    QByteArray png = pngOf(8, 8);
    QDataStream patch(&png, QIODevice::ReadWrite);
    // PNG stores its integers with the high byte first. This is also QDataStream's default, but
    // the patch depends on it, so it is spelled out.
    patch.setByteOrder(QDataStream::BigEndian);
    patch.device()->seek(16);
    patch << quint32(100000) << quint32(100000);
    // Must come after the new sizes are written, because the checksum covers them: 4 bytes of
    // chunk type plus 13 of header data make the 17 bytes from offset 12. With the old checksum a
    // decoder could reject the file as corrupt before it looked at the size.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + 12), 17));
    patch.device()->seek(29);
    patch << crc;
    return png;
}

} // namespace

class IntakeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StateFixture> fixture_;
    // Valid while the fixture holds a state. After fixture_->state.reset() this would dereference
    // a null pointer.
    MainScreenState& state() { return *fixture_->state; }

private slots:
    // Qt Test runs this before each test function and again before each data row, so one row's
    // flags, images and queued dialog answers do not reach the next.
    void init()
    {
        fixture_ = std::make_unique<StateFixture>();
        QVERIFY(fixture_->start());
    }
    void cleanup() { fixture_.reset(); }

    // Pins the starting point the other tests lean on: after start() the brick example is loaded,
    // and "Brick height" is the name they expect when a load fails. Source and height are the same
    // image object here, not two equal copies.
    void theDefaultExampleIsTheBrickHeightMap()
    {
        QCOMPARE(*state()._sourceName, QStringLiteral("Brick height"));
        QCOMPARE(state()._heightImage, state()._sourceImage);
        QCOMPARE(state()._sourceImage->width(), 1024);
        QVERIFY(!state()._photoMode);
        QVERIFY(!state()._normalImage);
    }

    void everyExampleOpens_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("photo");
        // Rows come from the app's own tables, so an example added there is tested without a
        // change here.
        for (const auto* table : {&_textureExamples(), &_photoExamples()})
            for (const ExampleAsset& row : *table)
                QTest::newRow(qPrintable(row.label)) << row.path << row.label << row.isPhoto;
    }
    void everyExampleOpens()
    {
        QFETCH(QString, path);
        QFETCH(QString, label);
        QFETCH(bool, photo);
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        bool done = false;
        state()._loadAsset(path, label, photo, [&] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        // The callback alone is not taken as the end of the busy state, so this gives the event
        // loop time to clear it.
        QTRY_VERIFY(!state()._busy);
        QCOMPARE(messages.count(), 0);
        QCOMPARE(*state()._sourceName, label);
        QCOMPARE(state()._photoMode, photo);
        QVERIFY(state()._sourceImage->width() >= 768 && state()._sourceImage->width() <= 1024);
        // Checks both directions: a photo must get a height image of its own, while a height map
        // must go on sharing the source object.
        QCOMPARE(state()._heightImage != state()._sourceImage, photo);
    }

    void largeImagesAreCappedAt2048_data()
    {
        QTest::addColumn<QSize>("file");
        QTest::addColumn<QSize>("kept");
        QTest::newRow("2048 square stays") << QSize(2048, 2048) << QSize(2048, 2048);
        // The longer side becomes 2048 and the other follows by ratio, rounded: 2000 * 2048 / 3000
        // = 1365.33, kept as 1365.
        QTest::newRow("3000 x 2000") << QSize(3000, 2000) << QSize(2048, 1365);
        QTest::newRow("4096 x 1024") << QSize(4096, 1024) << QSize(2048, 512);
        // 5 * 2048 / 4096 = 2.5 must give 3, so halves round up rather than being cut off.
        QTest::newRow("4096 x 5") << QSize(4096, 5) << QSize(2048, 3);
        // 1 * 2048 / 5000 = 0.41 would round to 0, so the short side is held at one pixel or more.
        QTest::newRow("5000 x 1") << QSize(5000, 1) << QSize(2048, 1);
        QTest::newRow("portrait") << QSize(1000, 4000) << QSize(512, 2048);
    }
    void largeImagesAreCappedAt2048()
    {
        QFETCH(QSize, file);
        QFETCH(QSize, kept);
        QVERIFY(fixture_->pick(QStringLiteral("big.png"), pngOf(file.width(), file.height())));
        QCOMPARE(QSize(state()._sourceImage->width(), state()._sourceImage->height()), kept);
        QCOMPARE(*state()._sourceName, QStringLiteral("big.png"));
    }

    void badFilesLeaveThePreviousImage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray truncated = pngOf(64, 64);
        // Leaves a file that starts like a PNG but stops halfway, so a check of the first bytes
        // alone would accept it.
        truncated.chop(truncated.size() / 2);
        QByteArray random(4096, 0);
        // A fixed formula instead of a random generator, so a failure repeats with the same bytes.
        // The unsigned factor makes the product wrap instead of overflowing a signed int.
        for (int i = 0; i < random.size(); ++i)
            random[i] = char((i * 2654435761u) >> 13);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated png") << truncated;
        QTest::newRow("random bytes") << random;
        QTest::newRow("text") << QByteArray("just some notes, not a picture\n");
        QTest::newRow("claims 100000 x 100000") << claimedGiantPng();
    }
    void badFilesLeaveThePreviousImage()
    {
        QFETCH(QByteArray, bytes);
        const ImagePtr before = state()._sourceImage;
        // Set by hand because a successful pick turns photo mode off; finding it still on
        // afterwards shows that the failed load did not get as far as changing settings.
        state()._photoMode = true;
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        QVERIFY(fixture_->pick(QStringLiteral("broken.png"), bytes));
        QCOMPARE(messages.count(), 1);
        const QString message = messages.at(0).at(0).toString();
        QVERIFY2(message.startsWith(QStringLiteral("Could not decode that image: ")), qPrintable(message));
        // The prefix alone is not enough: the decoder's reason has to follow it.
        QVERIFY2(message.size() > QStringLiteral("Could not decode that image: ").size(), qPrintable(message));
        QCOMPARE(state()._sourceImage, before);
        QCOMPARE(*state()._sourceName, QStringLiteral("Brick height"));
        QVERIFY(state()._photoMode);
        QVERIFY(!state()._busy);
    }

    void aPickedFileTurnsPhotoPrepOffAndClearsTheHighlight()
    {
        // Photo mode starts on and an example is highlighted, so both checks after the pick see a
        // real change and not a default.
        state()._photoMode = true;
        QVERIFY(state()._selectedExample);
        QVERIFY(fixture_->pick(QStringLiteral("wall.png"), pngOf(32, 16)));
        QVERIFY(!state()._photoMode);
        QVERIFY(!state()._selectedExample);
        QCOMPARE(state()._heightImage, state()._sourceImage);
    }

    void aDroppedFileLoadsAsAPickedOneWould()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("dropped wall.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngOf(24, 12));
        // Closing flushes the written bytes to disk before the state reads the same path.
        file.close();
        state()._photoMode = true;
        bool done = false;
        state()._loadDroppedFile(path, [&] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(*state()._sourceName, QStringLiteral("dropped wall.png"));
        QCOMPARE(state()._sourceImage->width(), 24);
        QVERIFY(!state()._photoMode);
        QVERIFY(!state()._selectedExample);
    }

    void aDroppedFileThatCannotBeReadIsReported()
    {
        const ImagePtr before = state()._sourceImage;
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        bool done = false;
        // The callback has to run on failure as well, or a caller waiting for the load would hang.
        state()._loadDroppedFile(QStringLiteral("/no/such/file.png"), [&] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(messages.count(), 1);
        QVERIFY(messages.at(0).at(0).toString().startsWith(QStringLiteral("Could not open the image: ")));
        QCOMPARE(state()._sourceImage, before);
    }

    void cancellingTheDialogChangesNothing()
    {
        const ImagePtr before = state()._sourceImage;
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        bool done = false;
        // No answer has been queued in picks, and the test expects that to end like a dismissed
        // dialog: the callback runs, but image, highlight and messages stay as they were.
        state()._pickImage([&] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(state()._sourceImage, before);
        QCOMPARE(messages.count(), 0);
        QVERIFY(state()._selectedExample);
    }

    void aDialogFailureIsReported()
    {
        // The queued failure is the dialog's own, so no file is involved; its text must reach the
        // user unchanged behind the fixed prefix.
        fixture_->doubles.dialogs->picks.push_back(ScriptedDialogs::Pick::failure(QStringLiteral("permission denied")));
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        bool done = false;
        state()._pickImage([&] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Could not open the image: permission denied"));
    }

    void aMissingExampleKeepsItsHighlight()
    {
        fixture_->doubles.assets->failures[QStringLiteral("assets/examples/noise_ao.png")] = QStringLiteral("gone");
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        bool done = false;
        state()._loadAsset(QStringLiteral("assets/examples/noise_ao.png"), QStringLiteral("Noise AO"), false,
                           [&] { done = true; });
        // Checked before the event loop has run, so the busy text must be set inside the call
        // itself, ahead of the read.
        QCOMPARE(state()._busyText, QStringLiteral("Loading Noise AO…"));
        QTRY_VERIFY(done);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Could not load Noise AO: gone"));
        // Highlight and image part ways here: the highlight moves to the example asked for and
        // stays, while the name and picture remain those of the brick.
        QCOMPARE(*state()._selectedExample, QStringLiteral("assets/examples/noise_ao.png"));
        QCOMPARE(*state()._sourceName, QStringLiteral("Brick height"));
        QVERIFY(!state()._busy);
    }

    // Whichever decode ends first, the screen shows the load asked for last;
    // the overtaken one leaves no image behind and says nothing.
    void theLoadAskedForLastStays_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("messageCount");
        const QByteArray damaged("just some notes, not a picture\n");
        QTest::newRow("slow, then quick") << pngOf(2000, 2000) << pngOf(8, 8) << "second.png" << 0;
        QTest::newRow("quick, then slow") << pngOf(8, 8) << pngOf(2000, 2000) << "second.png" << 0;
        QTest::newRow("damaged, then good") << damaged << pngOf(2000, 2000) << "second.png" << 0;
        // The good first file has been overtaken by the time the second fails, so it must not step
        // in as a fallback: the brick stays, and the one message is about the second file.
        QTest::newRow("good, then damaged") << pngOf(2000, 2000) << damaged << "Brick height" << 1;
    }
    void theLoadAskedForLastStays()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, shown);
        QFETCH(int, messageCount);
        const ImagePtr before = state()._sourceImage;
        const int liveBefore = Image::liveCount();
        // Both counters belong to the Image class and not to this state, so they are compared as
        // differences from here.
        const int doubleBefore = Image::doubleDisposals();
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        int finished = 0;
        state()._loadBytes(first, QStringLiteral("first.png"), false, [&] { ++finished; });
        state()._loadBytes(second, QStringLiteral("second.png"), false, [&] { ++finished; });
        // The overtaken load must call back too, so the count reaches 2 in every row.
        QTRY_COMPARE(finished, 2);
        QVERIFY(finishBackgroundWork());
        QCOMPARE(*state()._sourceName, shown);
        QVERIFY(!state()._busy);
        QCOMPARE(messages.count(), messageCount);
        // A replaced image is released after the next frame, so without this call the old one
        // would still be alive in the checks below.
        fixture_->doubles.frames->drawFrame();
        QCOMPARE(before->isDisposed(), shown != QStringLiteral("Brick height"));
        // One image for one: the overtaken decode never became an image.
        QCOMPARE(Image::liveCount(), liveBefore);
        QCOMPARE(Image::doubleDisposals(), doubleBefore);
    }

    void aPickedFileOvertakesAnExampleStillBeingRead()
    {
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        state()._loadAsset(QStringLiteral("assets/examples/noise_heightmap.png"), QStringLiteral("Noise height"));
        QVERIFY(fixture_->pick(QStringLiteral("picked.png"), pngOf(16, 16)));
        QVERIFY(finishBackgroundWork());
        QCOMPARE(*state()._sourceName, QStringLiteral("picked.png"));
        // The example's load had set a highlight of its own; the pick that overtook it must clear
        // that too.
        QVERIFY(!state()._selectedExample);
        QVERIFY(!state()._busy);
        QCOMPARE(messages.count(), 0);
    }

    // The overtaken example began the busy state; the newest load ends it.
    void aDropThatCannotBeReadEndsTheBusyStateOfAnOvertakenExample()
    {
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        state()._loadAsset(QStringLiteral("assets/examples/noise_heightmap.png"), QStringLiteral("Noise height"));
        state()._loadDroppedFile(QStringLiteral("/no/such/file.png"));
        QVERIFY(finishBackgroundWork());
        QVERIFY(!state()._busy);
        QCOMPARE(messages.count(), 1);
        QVERIFY(messages.at(0).at(0).toString().startsWith(QStringLiteral("Could not open the image: ")));
        QCOMPARE(*state()._sourceName, QStringLiteral("Brick height"));
    }

    // A render asked for before a new image lands is of the old image: the
    // lit tabs wait for the new image's own render instead.
    void aNormalRenderOfTheOldImageIsDroppedWhenALoadLands()
    {
        const int liveBefore = Image::liveCount();
        state()._loadBytes(pngOf(40, 40), QStringLiteral("next.png"));
        // Decoded, with its hand-back queued before the render asked for next.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        state()._rebuildNormalPreview();
        QVERIFY(finishBackgroundWork());
        QCOMPARE(*state()._sourceName, QStringLiteral("next.png"));
        QVERIFY(!state()._normalImage);
        // Releases the brick, which the new image replaced: one gone and one added leaves the
        // count as it was.
        fixture_->doubles.frames->drawFrame();
        QCOMPARE(Image::liveCount(), liveBefore);
    }

    void closingDuringALoadDisposesTheNewImage()
    {
        const int liveBefore = Image::liveCount();
        bool done = false;
        state()._loadBytes(pngOf(256, 256), QStringLiteral("late.png"), false, [&] { done = true; });
        state().dispose();
        QTRY_VERIFY(done);
        QCOMPARE(Image::liveCount(), liveBefore - 1); // the brick went at close, the new one at once
        QCOMPARE(*state()._sourceName, QStringLiteral("Brick height"));
    }

    // After its wait a load finds the screen closed and touches nothing, not
    // even the busy text.
    void closingWhileAnExampleIsReadTouchesNothing()
    {
        bool done = false;
        state()._loadAsset(QStringLiteral("assets/examples/noise_heightmap.png"), QStringLiteral("Noise height"), false,
                           [&] { done = true; });
        state().dispose();
        // Read after dispose(), so the comparison catches a change made by the late load and not
        // one made by closing.
        const QString busyText = state()._busyText;
        QTRY_VERIFY(done);
        QVERIFY(finishBackgroundWork());
        QCOMPARE(state()._busyText, busyText);
        QCOMPARE(*state()._sourceName, QStringLiteral("Brick height"));
    }

    // As the window's destructor does it: the state goes with its loads in flight.
    void destroyingTheStateDuringALoadLeavesNoImageAlive()
    {
        const int liveBefore = Image::liveCount();
        state()._loadBytes(pngOf(256, 256), QStringLiteral("late.png"));
        // Destroys the state but keeps the fixture and its doubles, which the pending work may
        // still use. state() must not be called from here on.
        fixture_->state.reset();
        QVERIFY(finishBackgroundWork());
        QCOMPARE(Image::liveCount(), liveBefore - 1); // the brick went with the state; the new one was never made
    }

    void aLoadClearsTheNormalImage()
    {
        state()._selectTab(1);
        QTRY_VERIFY(state()._normalImage && !state()._renderingNormal);
        QVERIFY(fixture_->pick(QStringLiteral("next.png"), pngOf(40, 40)));
        QTRY_VERIFY(state()._normalImage);
        // Width tells the two renders apart: the 1024-wide brick previews at 768, while a 40-pixel
        // image is not enlarged. A leftover preview would satisfy the wait above and then fail
        // here.
        QCOMPARE(state()._normalImage->width(), 40);
    }
};

// Runs the tests under a QCoreApplication, which gives the waits above an event loop without
// needing a display.
QTEST_GUILESS_MAIN(IntakeTest)
#include "tst_intake.moc"
