// What the state does for life on a desktop: the file named at start, the
// folders the dialogs start in, and one save dialog at a time.

#include "state_fixture.h"

#include "platform/qt_platform.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

namespace {

// Serves both as the asset path looked for among the requests and as the expected value of
// _selectedExample.
const QString kDefaultExample = QStringLiteral("assets/examples/brick_heightmap.png");

// A plain picture that decodes. The tests look at names, folders and sizes, so its content does
// not matter.
QImage greyImage(int width, int height)
{
    QImage pixels(width, height, QImage::Format_RGBA8888);
    pixels.fill(QColor(90, 90, 90));
    return pixels;
}

} // namespace

// Files are real and live in a temporary folder, while dialogs, settings and assets are doubles
// whose records the tests read. Each test starts with a new folder and a started fixture.
class DesktopStateTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;
    // Declared after folder_ and therefore destroyed before it, so the state is gone by the time
    // the folder is deleted. cleanup() keeps the same order by resetting the fixture alone.
    std::unique_ptr<StateFixture> fixture_;
    MainScreenState& state() { return *fixture_->state; }
    Doubles& doubles() { return fixture_->doubles; }

    // Saves a grey image below the temporary folder and returns its full path. The parent folders
    // are made first, because QImage::save does not create them.
    QString writeImage(const QString& relativePath, const QSize& size)
    {
        const QString path = folder_->filePath(relativePath);
        QDir().mkpath(QFileInfo(path).absolutePath());
        greyImage(size.width(), size.height()).save(path);
        return path;
    }

    // Plays the open dialog's part: the file's name, its bytes and its folder are handed over
    // separately. A failed check in here ends this helper but not the test that called it, which
    // goes on with its next line.
    void pick(const QString& path)
    {
        const QFileInfo info(path);
        const QByteArray bytes = fileBytes(path);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(fixture_->pick(info.fileName(), bytes, info.absolutePath()));
        QCOMPARE(state()._sourceName, std::optional(info.fileName()));
    }

    // Needs at least one earlier save request, as back() on an empty list is undefined.
    QString lastSaveFolder() const { return fixture_->doubles.dialogs->saveRequests.back().startFolder; }

private slots:
    void init()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        fixture_ = std::make_unique<StateFixture>();
        QVERIFY(fixture_->start());
    }
    void cleanup() { fixture_.reset(); }

    // ---- The file named at start

    void aFileNamedAtStartOpensInsteadOfTheExample()
    {
        // Blanks in both the folder and the file name check that the path arrives whole and is not
        // cut at a space.
        const QString path = writeImage(QStringLiteral("in put/wall stone.png"), QSize(48, 32));
        StateFixture started;
        // The path is a constructor argument, so the fixture's state is replaced before start()
        // runs.
        started.state = std::make_unique<MainScreenState>(started.doubles.platform(), started.context, path);
        QVERIFY(started.start());
        QCOMPARE(started.state->_sourceName, std::optional(QStringLiteral("wall stone.png")));
        QCOMPARE(started.state->_sourceImage->width(), 48);
        QCOMPARE(started.state->_selectedExample, std::nullopt);
        // The example must not even be asked for; loading it first and replacing it afterwards
        // would also end with the right name.
        QVERIFY(!started.doubles.assets->requested.contains(kDefaultExample));
        // A file named at start sets the save folder just as a picked one does.
        QCOMPARE(started.state->_saveFolder, std::optional(QFileInfo(path).absolutePath()));
    }

    void aFileThatCannotBeOpenedAtStartIsReportedAndTheExampleLoads_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: no such file
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("missing") << QByteArray() << "Could not open the image: ";
        QTest::newRow("not an image") << QByteArray("plain text, not pixels") << "Could not decode that image: ";
        // The first 60 bytes still hold the signature and the size header (8 + 25 = 33 bytes) but
        // not the whole picture, so the failure comes later than for plain text.
        QTest::newRow("truncated png") << pngBytes(greyImage(64, 64)).left(60) << "Could not decode that image: ";
    }
    void aFileThatCannotBeOpenedAtStartIsReportedAndTheExampleLoads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, messageStart);
        const QString path = folder_->filePath(QStringLiteral("broken.png"));
        // For the row without bytes no file is written, so the path leads nowhere and opening
        // fails before any decoding.
        if (!bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        StateFixture started;
        started.state = std::make_unique<MainScreenState>(started.doubles.platform(), started.context, path);
        // The spy has to be connected before initState(), or a message sent early would be missed.
        QSignalSpy messages(started.state.get(), &MainScreenState::messageRequested);
        started.state->initState();
        // The example's label turning up as the source name marks the end of the fallback.
        QVERIFY(QTest::qWaitFor([&] { return started.state->_sourceName == QStringLiteral("Brick height"); }, 10000));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messageTexts(messages).first().startsWith(messageStart), qPrintable(messageTexts(messages).first()));
        QCOMPARE(started.state->_selectedExample, std::optional(kDefaultExample));
    }

    // ---- Remembered folders

    void theOpenDialogStartsWhereTheLastImageWasOpened()
    {
        // Starting up must not open a dialog by itself.
        QCOMPARE(doubles().dialogs->pickRequests, 0);
        const QString path = writeImage(QStringLiteral("first/a.png"), QSize(8, 8));
        pick(path);
        // Nothing has been remembered at this point, so the first dialog gets an empty start
        // folder.
        QCOMPARE(doubles().dialogs->pickStartFolders.last(), QString());
        QCOMPARE(doubles().settings->value(remembered::openFolder).toString(), QFileInfo(path).absolutePath());
        pick(writeImage(QStringLiteral("second/b.png"), QSize(8, 8)));
        // Still the first folder: this dialog opened before its own file was chosen, so "second"
        // would be the start of the next one.
        QCOMPARE(doubles().dialogs->pickStartFolders.last(), QFileInfo(path).absolutePath());
    }

    void aDroppedFileCountsAsOpened()
    {
        const QString path = writeImage(QStringLiteral("dropped/c.png"), QSize(8, 8));
        bool done = false;
        // A drop passes no dialog, so the folder has to be taken from the path itself.
        state()._loadDroppedFile(path, [&] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        QCOMPARE(doubles().settings->value(remembered::openFolder).toString(), QFileInfo(path).absolutePath());
        QCOMPARE(state()._saveFolder, std::optional(QFileInfo(path).absolutePath()));
    }

    void theSaveDialogStartsBesideTheSourceThenWhereTheUserSaved()
    {
        const QString source = writeImage(QStringLiteral("textures/wall.png"), QSize(16, 16));
        pick(source);
        // The folder has to exist, because a save into a missing one fails and is not remembered.
        QDir().mkpath(folder_->filePath(QStringLiteral("maps")));
        QCOMPARE(fixture_->exportTo(folder_->filePath(QStringLiteral("maps/wall_normal.png"))),
                 QStringList{"Saved wall_normal.png"});
        QCOMPARE(lastSaveFolder(), QFileInfo(source).absolutePath());
        // No file "x" is needed. It gives QFileInfo a last part to strip, which yields the folder
        // in the same absolute form as the stored value.
        const QString maps = QFileInfo(folder_->filePath(QStringLiteral("maps/x"))).absolutePath();
        QCOMPARE(doubles().settings->value(remembered::exportFolder).toString(), maps);

        // The message repeats the proposed name, made from wall.png, and not the name again.png
        // chosen in the dialog.
        QCOMPARE(fixture_->exportTo(folder_->filePath(QStringLiteral("maps/again.png"))),
                 QStringList{"Saved wall_normal.png"});
        QCOMPARE(lastSaveFolder(), maps);
    }

    void aCancelledOrFailedSaveRemembersNothing()
    {
        pick(writeImage(QStringLiteral("textures/wall.png"), QSize(16, 16)));
        // An answer without a path stands for a dialog the user cancelled.
        doubles().dialogs->saves.push_back(std::optional<QString>(std::nullopt));
        bool done = false;
        state()._exportMap(true, [&] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
        // Here the dialog does return a path, but its folder is missing and the write fails.
        // Remembering the folder on the dialog's answer alone would break the check below.
        const QStringList failed = fixture_->exportTo(folder_->filePath(QStringLiteral("no such folder/wall_normal.png")));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().startsWith(QStringLiteral("Export failed: ")), qPrintable(failed.first()));
        QVERIFY(!doubles().settings->value(remembered::exportFolder).isValid());
        // The save folder is still the one the source image came from.
        QCOMPARE(state()._saveFolder,
                 std::optional(QFileInfo(folder_->filePath(QStringLiteral("textures/x"))).absolutePath()));
    }

    void anExampleSavesWhereTheUserLastSavedInAnEarlierRun()
    {
        // Written straight into the settings, as if left by an earlier run. The example has no
        // folder of its own on disk, so this one is used.
        doubles().settings->setValue(remembered::exportFolder, QStringLiteral("/earlier/run/maps"));
        QCOMPARE(fixture_->exportTo(folder_->filePath(QStringLiteral("brick_normal.png"))),
                 QStringList{"Saved Brick_height_normal.png"});
        QCOMPARE(lastSaveFolder(), QStringLiteral("/earlier/run/maps"));
    }

    void aBrokenFileKeepsTheFoldersOfTheLoadedImage()
    {
        const QString source = writeImage(QStringLiteral("good/wall.png"), QSize(16, 16));
        pick(source);
        QFile broken(folder_->filePath(QStringLiteral("broken.png")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not an image");
        // Closing flushes the bytes to disk, so the load below finds the full text and fails in
        // decoding.
        broken.close();
        bool done = false;
        state()._loadDroppedFile(broken.fileName(), [&] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        QCOMPARE(state()._sourceName, std::optional(QStringLiteral("wall.png")));
        QCOMPARE(state()._saveFolder, std::optional(QFileInfo(source).absolutePath()));
    }

    void settingsOutliveTheStoreThatWroteThem()
    {
        const QString file = folder_->filePath(QStringLiteral("vuredare.conf"));
        // The length is given because of the zero byte: without it the array would end after two
        // bytes.
        const QByteArray geometry("\x01\x02\x00\xff", 4);
        {
            // The block ends the first store's life, and with it the QSettings it owns, which
            // writes pending changes when destroyed. The second store can then only know what
            // reached the file.
            QtSettingsStore store(std::make_unique<QSettings>(file, QSettings::IniFormat));
            store.setValue(remembered::openFolder, QStringLiteral("/home/artist/Textures/große Steine"));
            store.setValue(remembered::windowGeometry, geometry);
        }
        QtSettingsStore reread(std::make_unique<QSettings>(file, QSettings::IniFormat));
        QCOMPARE(reread.value(remembered::openFolder).toString(), QStringLiteral("/home/artist/Textures/große Steine"));
        QCOMPARE(reread.value(remembered::windowGeometry).toByteArray(), geometry);
        // A key that was not written reads back as an invalid value, which is how the other tests
        // recognise "nothing remembered".
        QVERIFY(!reread.value(remembered::exportFolder).isValid());
    }

    // ---- One save dialog at a time

    void aSecondExportRequestWhileTheFirstAwaitsItsDialogIsIgnored()
    {
        // All three calls are made before the event loop turns, so the first export is still on
        // its way to its dialog when the others arrive.
        int finished = 0;
        state()._exportMap(true, [&] { ++finished; });
        state()._exportMap(true, [&] { ++finished; });
        state()._exportMap(false, [&] { ++finished; });
        // Ignored requests call back as well, so a caller waiting on its callback does not hang:
        // three callbacks, one dialog.
        QVERIFY(QTest::qWaitFor([&] { return finished == 3; }, 20000));
        QCOMPARE(doubles().dialogs->saveRequests.size(), size_t(1));
        QVERIFY(!state()._busy);
        // Once the dialog has answered, the next request gets its own.
        QCOMPARE(fixture_->exportTo(folder_->filePath(QStringLiteral("next.png"))),
                 QStringList{"Saved Brick_height_normal.png"});
        QCOMPARE(doubles().dialogs->saveRequests.size(), size_t(2));
    }

    void anExportThatFailsBeforeItsDialogDoesNotBlockTheNext()
    {
        // With the context not working the render fails, and the export ends before it asks for a
        // file name.
        fixture_->context.working = false;
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        bool done = false;
        state()._exportMap(true, [&] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
        QCOMPARE(messages.size(), 1);
        QVERIFY(doubles().dialogs->saveRequests.empty());
        fixture_->context.working = true;
        // A request that gets its dialog proves the failed export gave up its claim on it.
        QCOMPARE(fixture_->exportTo(folder_->filePath(QStringLiteral("after.png"))),
                 QStringList{"Saved Brick_height_normal.png"});
        QCOMPARE(doubles().dialogs->saveRequests.size(), size_t(1));
    }
};

QTEST_MAIN(DesktopStateTest)
#include "tst_desktop_state.moc"
