// The batch tool writes, byte for byte, the files that the app's export writes
// for the same image and settings.

#include "app/main_screen_state.h"
#include "base/asset_root.h"
#include "pipeline/png_encoder.h"
#include "state_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>

using namespace vuredare;
using namespace vuredare::test;

namespace {

const QString kBrickAsset = QStringLiteral("assets/examples/brick_heightmap.png");

// The same settings, once as the app's fields and once as the tool's options.
struct SettingsCase {
    const char* name;
    // Must describe the same settings as `apply`. A change to one without the other makes the test
    // compare two different exports.
    QStringList options;
    std::function<void(MainScreenState&)> apply;
};

const std::vector<SettingsCase>& settingsCases()
{
    // Built on first use and kept, so the index in a data row and the reference taken in the test
    // both mean this one list.
    static const std::vector<SettingsCase> cases = {
        {"defaults", {}, [](MainScreenState&) {}},
        {"photo prep", {QStringLiteral("--photo-prep")}, [](MainScreenState& s) { s._photoMode = true; }},
        {"every generator and height setting",
         {"--strength", "7.3", "--invert-x", "--invert-y", "--height-channel", "red", "--kernel", "7", "--seamless",
          "--depth-exponent", "1.65", "--depth-contrast", "1.4", "--invert-height"},
         [](MainScreenState& s) {
             s._strength = 7.3;
             s._invertX = true;
             s._invertY = true;
             // The field holds a number where the tool takes a name; the cases here pair 1 with
             // red, 2 with green and 3 with blue.
             s._heightChannel = 1;
             // The field is the kernel's reach, the option its full width: 3 goes with 7 and 2
             // with 5, so width = 2 × reach + 1.
             s._kernelScale = 3;
             s._seamless = true;
             s._depthExponent = 1.65;
             s._depthContrast = 1.4;
             s._depthInvert = true;
         }},
        {"photo prep with the generator's channel and tiling",
         {"--photo-prep", "--seamless", "--height-channel", "blue"},
         [](MainScreenState& s) {
             s._photoMode = true;
             s._seamless = true;
             s._heightChannel = 3;
         }},
        {"photo preset with its own channel and inversion",
         {"--preset", "Soft surface", "--height-channel", "green", "--prep-invert", "--kernel", "5"},
         [](MainScreenState& s) {
             // The preset goes first, so that nothing it sets can replace the three values given
             // after it.
             s._applyPhotoPreset(QStringLiteral("Soft surface"));
             s._heightChannel = 2;
             s._prepInvert = true;
             s._kernelScale = 2;
         }},
    };
    return cases;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // An unreadable file gives the same empty array as an empty one, and two of those compare
    // equal. The settings test therefore also checks that the files exist and start like a PNG.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A 16-bit colour photograph-like source larger than the working image: a
// few waves per channel and a fine grain.
QByteArray largeSource()
{
    QImage image(3000, 2000, QImage::Format_RGBA64);
    for (int y = 0; y < image.height(); ++y) {
        // RGBA64 stores four 16-bit values per pixel, which is why the pointer moves on by 4 for
        // each x.
        auto* pixel = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x, pixel += 4) {
            for (int c = 0; c < 3; ++c) {
                // Fixed arithmetic with no random part, so each run has the same source. The waves
                // give 0.5 ± 0.3 and the grain ± 0.02, so values stay within 0.18 to 0.82. At x, y
                // and c of 0 the wave is 0 and the grain -0.02: 0.48, stored as 31457.
                const double value = 0.5 + 0.3 * std::sin(x / (40.0 + 17 * c) + y / 90.0) * std::cos(y / (55.0 + 9 * c))
                                   + 0.02 * (((x * 7 + y * 13 + c * 5) % 11) - 5) / 5.0;
                pixel[c] = quint16(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
            }
            pixel[3] = 65535;
        }
    }
    return encodePng(image);
}

} // namespace

class BatchMatchesAppTest : public QObject {
    Q_OBJECT

    // Loads the brick example as a picked file, so that the app names its
    // exports after the file as the tool does.
    static bool pickBrick(StateFixture& fixture)
    {
        const QString path = assetFilePath(kBrickAsset);
        // The answer has to be queued before _pickImage() runs, since the scripted dialogs stand
        // in for a user.
        fixture.doubles.dialogs->picks.push_back(
            ScriptedDialogs::Pick(std::vector<PickedFile>{{QFileInfo(path).fileName(), fileBytes(path)}}));
        bool done = false;
        fixture.state->_pickImage([&] { done = true; });
        // Waits for the callback and for the state to be idle, because the settings are applied
        // straight after. False after ten seconds.
        return QTest::qWaitFor([&] { return done && !fixture.state->_busy; }, 10000);
    }

    static bool pickFile(StateFixture& fixture, const QString& path)
    {
        // Only the file name is passed with the bytes, not the folder, and the proposed export
        // names are built from it.
        fixture.doubles.dialogs->picks.push_back(
            ScriptedDialogs::Pick(std::vector<PickedFile>{{QFileInfo(path).fileName(), fileBytes(path)}}));
        bool done = false;
        fixture.state->_pickImage([&] { done = true; });
        return QTest::qWaitFor([&] { return done && !fixture.state->_busy; }, 10000);
    }

    // Runs photo prep at once, as a change of its switch would after the debounce.
    static bool preparePhoto(StateFixture& fixture)
    {
        MainScreenState& state = *fixture.state;
        state._schedulePhotoPrep(true);
        // The prep counts as done when the height image is no longer the source image itself, so
        // _photoMode must be on before this is called or the wait can run out.
        return QTest::qWaitFor([&] { return !state._busy && state._heightImage != state._sourceImage; }, 10000);
    }

    // Exports one map through the app's save dialog; returns the proposed name.
    static QString exportFromApp(StateFixture& fixture, bool normal, const QString& target)
    {
        // The file goes to `target` whatever name the app proposes; the proposal is only recorded,
        // for the caller to compare.
        fixture.doubles.dialogs->saves.push_back(ScriptedDialogs::Save(std::optional<QString>(target)));
        bool done = false;
        fixture.state->_exportMap(normal, [&] { done = true; });
        // An empty name tells the caller that the export timed out or never opened a save dialog.
        if (!QTest::qWaitFor([&] { return done; }, 20000) || fixture.doubles.dialogs->saveRequests.empty())
            return {};
        return fixture.doubles.dialogs->saveRequests.back().proposedName;
    }

private slots:
    void batchWritesTheAppsExportBytes_data()
    {
        // Rows carry an index and not the case itself, because a QtTest column needs a type known
        // to Qt's meta-type system.
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < settingsCases().size(); ++i)
            QTest::newRow(settingsCases()[i].name) << int(i);
    }

    void batchWritesTheAppsExportBytes()
    {
        QFETCH(int, index);
        const SettingsCase& settings = settingsCases()[size_t(index)];
        QTemporaryDir appDir;
        // A folder of its own for the tool, so its files cannot mix with the app's. Both folders
        // are deleted when the test ends.
        QTemporaryDir batchDir;
        QVERIFY(appDir.isValid() && batchDir.isValid());

        StateFixture fixture;
        QVERIFY(fixture.start());
        QVERIFY(pickBrick(fixture));
        settings.apply(*fixture.state);
        // The prepared height image has to be in place before either export, so the prep is asked
        // for here and waited for.
        if (fixture.state->_photoMode)
            QVERIFY(preparePhoto(fixture));
        const QString appNormal = appDir.filePath(QStringLiteral("normal.png"));
        const QString appHeight = appDir.filePath(QStringLiteral("height.png"));
        // The returned name is the app's proposal, not the target's name; it is used below to find
        // the tool's file.
        const QString normalName = exportFromApp(fixture, true, appNormal);
        const QString heightName = exportFromApp(fixture, false, appHeight);
        QVERIFY(QFileInfo::exists(appNormal) && QFileInfo::exists(appHeight));

        // The app exports its working image at the depth its card shows, and
        // each map records how it was asked for.
        const QString depth = fixture.state->_exportDepth == PixelDepth::Bits16 ? QStringLiteral("16") : QStringLiteral("8");
        QProcess tool;
        // The tool is expected in the same folder as this test program. The case's options come
        // first and the input file last.
        tool.start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/vuredare-batch"),
            settings.options
                + QStringList{"--max-size", "2048", "--depth", depth, "--out", batchDir.path(), assetFilePath(kBrickAsset)});
        QVERIFY2(tool.waitForFinished(60000), qPrintable(tool.errorString()));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());

        // Same names as the app proposes, same bytes as it wrote.
        const QByteArray fromAppNormal = fileBytes(appNormal);
        // Makes sure a real PNG was read, so the comparison below cannot pass on two empty arrays.
        QVERIFY(fromAppNormal.startsWith("\x89PNG"));
        QVERIFY(fileBytes(batchDir.filePath(normalName)) == fromAppNormal);
        QVERIFY(fileBytes(batchDir.filePath(heightName)) == fileBytes(appHeight));
    }

    // A source larger than the working image: the app's working-size export
    // is the tool's --max-size 2048, its full-size export the tool's default,
    // at either depth; with photo prep, both filter at the same scaled radius.
    void bothSizesAndDepthsMatch_data()
    {
        QTest::addColumn<bool>("fullSize");
        QTest::addColumn<bool>("sixteenBits");
        QTest::addColumn<bool>("photoPrep");
        // Two values for each of three switches give eight rows, such as "full size, 16-bit, photo
        // prep, 7x7 seamless".
        for (const bool fullSize : {false, true})
            for (const bool sixteenBits : {false, true})
                for (const bool photoPrep : {false, true})
                    QTest::addRow("%s, %d-bit%s", fullSize ? "full size" : "working size", sixteenBits ? 16 : 8,
                                  photoPrep ? ", photo prep, 7x7 seamless" : "")
                        << fullSize << sixteenBits << photoPrep;
    }

    void bothSizesAndDepthsMatch()
    {
        QFETCH(bool, fullSize);
        QFETCH(bool, sixteenBits);
        QFETCH(bool, photoPrep);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Static, so the image is drawn and encoded once for all eight rows.
        static const QByteArray source = largeSource();
        const QString input = dir.filePath(QStringLiteral("large.png"));
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(source) == source.size());
        // Closed now so that all bytes are on disk before the app and the tool read the file.
        file.close();

        StateFixture fixture;
        QVERIFY(fixture.start());
        QVERIFY(pickFile(fixture, input));
        MainScreenState& state = *fixture.state;
        // The app must remember the full size of the source, although it works on a smaller image.
        QCOMPARE(state._sourceFullSize, QSize(3000, 2000));
        QStringList options{QStringLiteral("--depth"), sixteenBits ? QStringLiteral("16") : QStringLiteral("8")};
        // Without this option the tool writes at the source's own size, which is the full-size
        // case.
        if (!fullSize)
            options << QStringLiteral("--max-size") << QStringLiteral("2048");
        // Each field set on the app has its option for the tool; the kernel reach of 3 is again a
        // width of 7.
        if (photoPrep) {
            state._photoMode = true;
            state._seamless = true;
            state._kernelScale = 3;
            state._prepRadius = 20;
            options << QStringLiteral("--photo-prep") << QStringLiteral("--seamless") << QStringLiteral("--kernel")
                    << QStringLiteral("7") << QStringLiteral("--prep-radius") << QStringLiteral("20");
            QVERIFY(preparePhoto(fixture));
        }
        state._exportFullSize = fullSize;
        state._exportDepth = sixteenBits ? PixelDepth::Bits16 : PixelDepth::Bits8;
        // App and tool both write into this folder. The app_ prefix keeps the app's files apart
        // from the tool's large_normal.png and large_height.png.
        const QString appNormal = dir.filePath(QStringLiteral("app_normal.png"));
        const QString appHeight = dir.filePath(QStringLiteral("app_height.png"));
        QCOMPARE(exportFromApp(fixture, true, appNormal), QStringLiteral("large_normal.png"));
        QCOMPARE(exportFromApp(fixture, false, appHeight), QStringLiteral("large_height.png"));

        QProcess tool;
        // No --out here: the tool's files are looked for next to the input.
        tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vuredare-batch"), options + QStringList{input});
        QVERIFY2(tool.waitForFinished(60000), qPrintable(tool.errorString()));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());

        const QImage written(appNormal);
        // The longer side is cut to 2048 and the other follows: 2000 × 2048 / 3000 = 1365.3, so
        // 1365.
        QCOMPARE(written.size(), fullSize ? QSize(3000, 2000) : QSize(2048, 1365));
        // Qt loads an 8-bit PNG at no more than 32 bits per pixel and a 16-bit colour one at 64,
        // so this tells the two depths apart.
        QCOMPARE(written.depth() > 32, sixteenBits);
        QVERIFY(fileBytes(dir.filePath(QStringLiteral("large_normal.png"))) == fileBytes(appNormal));
        QVERIFY(fileBytes(dir.filePath(QStringLiteral("large_height.png"))) == fileBytes(appHeight));
    }
};

// Runs with a QCoreApplication, so the test needs no display; the event loop waits above still
// work.
QTEST_GUILESS_MAIN(BatchMatchesAppTest)
#include "tst_batch_matches_app.moc"
