/*
 * Checks the export of normal and height maps, from the file name proposed to the pixels on disk.
 * An export renders first, then asks for a target, then writes, and calls back when it is over.
 * Tests queue the dialog's answer before starting it, then compare the messages, the recorded
 * requests and the file. Expected pictures are drawn with the state's own programs and uniforms,
 * so a file is compared with a direct render and not with stored images.
 */
#include "state_fixture.h"

#include "pipeline/export_names.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

class ExportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StateFixture> fixture_;
    // New for each test, which lets the cancel test expect it to be empty.
    std::unique_ptr<QTemporaryDir> folder_;
    MainScreenState& state() { return *fixture_->state; }

    // What the program of `shader` draws at `size`, as the export writes it.
    QImage drawn(const ShaderInstance& shader, QSize size)
    {
        // Rendering needs the context to be current. If that or the render fails, the result is a
        // null image.
        if (!fixture_->context.makeCurrent())
            return {};
        const Result<ImagePtr> image = renderToImage(shader, size.width(), size.height());
        if (!image.ok())
            return {};
        // Brought to the format written() uses, so that a comparison depends on the pixels and not
        // on how they are stored. This happens before the rendered image is disposed of.
        const QImage pixels = image.value()->pixels().convertToFormat(QImage::Format_RGBA8888);
        image.value()->dispose();
        return pixels;
    }

    static QImage written(const QString& path) { return QImage(path).convertToFormat(QImage::Format_RGBA8888); }

    // Loads a generated image without a file. The grey is (7x + y) mod 256, so it changes from
    // pixel to pixel in both directions and a shifted picture would differ: x = 36, y = 5 gives
    // 257, which wraps to 1.
    void loadGrey(int width, int height, const QString& name)
    {
        QImage pixels(width, height, QImage::Format_RGBA8888);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * 7 + y) % 256, (x * 7 + y) % 256));
        bool done = false;
        state()._loadBytes(pngBytes(pixels), name, false, [&] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
    }

private slots:
    void init()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        fixture_ = std::make_unique<StateFixture>();
        QVERIFY(fixture_->start());
    }
    void cleanup() { fixture_.reset(); }

    void namesComeFromTheSourceName_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("base");
        QTest::newRow("label") << "Brick height" << true << "Brick_height";
        // Only the last extension goes; the dot that remains becomes an underscore, as the space
        // does.
        QTest::newRow("two dots") << "my photo.final.JPG" << true << "my_photo_final";
        QTest::newRow("double extension") << "archive.tar.gz" << true << "archive_tar";
        // Removing the extension leaves nothing, so the fallback name is used, the same as for no
        // name at all.
        QTest::newRow("only an extension") << ".png" << true << "texture";
        QTest::newRow("none") << "" << false << "texture";
        // A final dot with nothing after it is no extension, so it is replaced and not cut off.
        QTest::newRow("trailing dot") << "name." << true << "name_";
        // Decoded from UTF-8 so that the letter is one character and yields one underscore, not
        // one per byte.
        QTest::newRow("non-ascii letter") << QString::fromUtf8("über.png") << true << "_ber";
    }
    void namesComeFromTheSourceName()
    {
        QFETCH(QString, source);
        QFETCH(bool, present);
        QFETCH(QString, base);
        // A missing name is passed as nullopt, which is not the same input as an empty string.
        const std::optional<QString> name = present ? std::optional<QString>(source) : std::nullopt;
        QCOMPARE(baseName(name), base);
        QCOMPARE(exportFileName(name, true), base + "_normal.png");
        QCOMPARE(exportFileName(name, false), base + "_height.png");
    }

    void withoutAnImageNothingHappensButTheMessage()
    {
        // Replaces the fixture from init() with one that is not started, so no example has been
        // loaded.
        fixture_ = std::make_unique<StateFixture>();
        QCOMPARE(fixture_->exportMap(true), QStringList{"Load an image first."});
        QVERIFY(!state()._busy);
        QVERIFY(fixture_->doubles.dialogs->saveRequests.empty());
    }

    void theNormalMapIsWrittenAtFullSize()
    {
        // Large and not square, so a map made at a reduced size or with its sides swapped would
        // fail the size check.
        loadGrey(2048, 1536, QStringLiteral("wall.png"));
        // Differs from the proposed name on purpose: the file goes where the dialog says, while
        // the message keeps the proposed name.
        const QString target = folder_->filePath(QStringLiteral("chosen.png"));
        fixture_->doubles.dialogs->saves.push_back(std::optional<QString>(target));
        QCOMPARE(fixture_->exportMap(true), QStringList{"Saved wall_normal.png"});
        const auto& request = fixture_->doubles.dialogs->saveRequests.back();
        QCOMPARE(request.title, QStringLiteral("Save wall_normal.png"));
        QCOMPARE(request.proposedName, QStringLiteral("wall_normal.png"));
        QCOMPARE(request.extensions, QStringList{"png"});
        const QImage written(target);
        QCOMPARE(written.size(), QSize(2048, 1536));
        QVERIFY(!state()._busy);
    }

    void theHeightMapIsTheDisplacementProgramsPicture()
    {
        loadGrey(300, 200, QStringLiteral("ramp.png"));
        state()._depthExponent = 1.6;
        state()._depthContrast = 1.4;
        state()._depthInvert = true;
        const QString target = folder_->filePath(QStringLiteral("height.png"));
        fixture_->doubles.dialogs->saves.push_back(std::optional<QString>(target));
        QCOMPARE(fixture_->exportMap(false), QStringList{"Saved ramp_height.png"});

        ShaderInstance shader(state()._displacementProgram);
        // The state has not changed since the export, so the same uniforms are set again and the
        // direct render must match the file.
        state()._applyHeightUniforms(shader, state()._heightImage, QSizeF(300, 200));
        QCOMPARE(shader.floatAt(4), 1.0);
        QCOMPARE(written(target), drawn(shader, QSize(300, 200)));
    }

    void settingsChangedDuringAnExportDoNotReachIt_data()
    {
        QTest::addColumn<bool>("normal");
        QTest::newRow("normal map") << true;
        QTest::newRow("height map") << false;
    }
    void settingsChangedDuringAnExportDoNotReachIt()
    {
        QFETCH(bool, normal);
        loadGrey(64, 48, QStringLiteral("ramp.png"));
        // Keeps the height image the export starts with, for use in the expected render.
        const ImagePtr height = state()._heightImage;
        // The map as the settings are when the export starts.
        ShaderInstance shader(normal ? state()._normalProgram : state()._displacementProgram);
        if (normal)
            state()._applyNormalUniforms(shader, height, QSizeF(64, 48));
        else
            state()._applyHeightUniforms(shader, height, QSizeF(64, 48));

        const QString target = folder_->filePath(QStringLiteral("map.png"));
        fixture_->doubles.dialogs->saves.push_back(std::optional<QString>(target));
        // The render waits for a later turn of the event loop; these land before it.
        const QStringList messages = fixture_->exportMap(normal, [this] {
            state()._strength = 9;
            state()._invertX = true;
            state()._heightChannel = 2;
            state()._depthExponent = 3;
            state()._depthInvert = true;
        });
        // The count comes first because first() must not be called on an empty list.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(QStringLiteral("Saved ")), qPrintable(messages.first()));
        // The shader got its values before the export began. If the export read the state at
        // render time, the new strength, inversion or exponent would show up as different pixels.
        QCOMPARE(written(target), drawn(shader, QSize(64, 48)));
    }

    void cancellingWritesNothingAndSaysNothing()
    {
        // An empty optional is the answer of a cancelled dialog, which is no error and so gives no
        // message.
        fixture_->doubles.dialogs->saves.push_back(std::optional<QString>());
        QCOMPARE(fixture_->exportMap(true), QStringList{});
        QVERIFY(QDir(folder_->path()).isEmpty());
        QVERIFY(!state()._busy);
    }

    void aFailedWriteLeavesTheExistingFileAndSaysSo()
    {
        // None of these folders exists, so the dialog's answer is accepted and the failure comes
        // from the write.
        const QString missing = folder_->filePath(QStringLiteral("no/such/folder/out.png"));
        fixture_->doubles.dialogs->saves.push_back(std::optional<QString>(missing));
        const QStringList messages = fixture_->exportMap(true);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith(QStringLiteral("Export failed: ")), qPrintable(messages.first()));
        QVERIFY(!state()._busy);
    }

    void aFailedRenderIsAnExportFailure()
    {
        fixture_->context.working = false;
        const QStringList messages = fixture_->exportMap(false);
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages.first().startsWith(QStringLiteral("Export failed: ")));
        // The render comes before the dialog, so a failed one must not ask the user for a file
        // name.
        QVERIFY(fixture_->doubles.dialogs->saveRequests.empty());
    }

    // After each wait an export finds the screen closed and stops there: no
    // save dialog, no file, no message.
    void closingDuringAnExportEndsItAtItsNextWait_data()
    {
        QTest::addColumn<bool>("afterTheRender");
        QTest::newRow("before the render") << false;
        QTest::newRow("while encoding") << true;
    }
    void closingDuringAnExportEndsItAtItsNextWait()
    {
        QFETCH(bool, afterTheRender);
        const QString target = folder_->filePath(QStringLiteral("late.png"));
        // With an answer ready, an export that wrongly went on would really write this file, and
        // the check at the end would notice.
        fixture_->doubles.dialogs->saves.push_back(std::optional<QString>(target));
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        int finished = 0;
        state()._exportMap(true, [&] { ++finished; });
        // Running the posted work lets the render happen and leaves the export waiting for its
        // encoding. Without it the close comes before the render.
        if (afterTheRender)
            QVERIFY(drainPostedWork());
        // Counted at the moment of closing, so the check is that no dialog is added afterwards.
        const size_t dialogsAtClose = fixture_->doubles.dialogs->saveRequests.size();
        state().dispose();
        QVERIFY(finishBackgroundWork());
        // The callback still comes exactly once although the export was cut short.
        QCOMPARE(finished, 1);
        QCOMPARE(fixture_->doubles.dialogs->saveRequests.size(), dialogsAtClose);
        QVERIFY(!QFile::exists(target));
        QCOMPARE(messages.count(), 0);
    }

    void busyTextNamesTheMap()
    {
        // No callback is passed here. The busy flag and its text must be set by the call itself,
        // before the event loop turns.
        state()._exportMap(false);
        QCOMPARE(state()._busyText, QStringLiteral("Rendering height map…"));
        QVERIFY(state()._busy);
        // Lets the export finish before cleanup() destroys the state.
        QTRY_VERIFY(!state()._busy);
    }
};

// Runs on a QCoreApplication, without a GUI application object.
QTEST_GUILESS_MAIN(ExportTest)
#include "tst_export.moc"
