// The batch tool writes, byte for byte, the files that the app's export writes
// for the same image and settings.

#include "app/main_screen_state.h"
#include "pipeline/asset_root.h"
#include "state_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace vuredare;
using namespace vuredare::test;

namespace {

const QString kBrickAsset = QStringLiteral("assets/examples/brick_heightmap.png");

// The same settings, once as the app's fields and once as the tool's options.
struct SettingsCase {
    const char* name;
    QStringList options;
    std::function<void(MainScreenState&)> apply;
};

const std::vector<SettingsCase>& settingsCases()
{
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
             s._heightChannel = 1;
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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class BatchMatchesAppTest : public QObject {
    Q_OBJECT

    // Loads the brick example as a picked file, so that the app names its
    // exports after the file as the tool does.
    static bool pickBrick(StateFixture& fixture)
    {
        const QString path = assetFilePath(kBrickAsset);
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
        return QTest::qWaitFor([&] { return !state._busy && state._heightImage != state._sourceImage; }, 10000);
    }

    // Exports one map through the app's save dialog; returns the proposed name.
    static QString exportFromApp(StateFixture& fixture, bool normal, const QString& target)
    {
        fixture.doubles.dialogs->saves.push_back(ScriptedDialogs::Save(std::optional<QString>(target)));
        bool done = false;
        fixture.state->_exportMap(normal, [&] { done = true; });
        if (!QTest::qWaitFor([&] { return done; }, 20000) || fixture.doubles.dialogs->saveRequests.empty())
            return {};
        return fixture.doubles.dialogs->saveRequests.back().proposedName;
    }

private slots:
    void batchWritesTheAppsExportBytes_data()
    {
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < settingsCases().size(); ++i)
            QTest::newRow(settingsCases()[i].name) << int(i);
    }

    void batchWritesTheAppsExportBytes()
    {
        QFETCH(int, index);
        const SettingsCase& settings = settingsCases()[size_t(index)];
        QTemporaryDir appDir;
        QTemporaryDir batchDir;
        QVERIFY(appDir.isValid() && batchDir.isValid());

        StateFixture fixture;
        QVERIFY(fixture.start());
        QVERIFY(pickBrick(fixture));
        settings.apply(*fixture.state);
        if (fixture.state->_photoMode)
            QVERIFY(preparePhoto(fixture));
        const QString appNormal = appDir.filePath(QStringLiteral("normal.png"));
        const QString appHeight = appDir.filePath(QStringLiteral("height.png"));
        const QString normalName = exportFromApp(fixture, true, appNormal);
        const QString heightName = exportFromApp(fixture, false, appHeight);
        QVERIFY(QFileInfo::exists(appNormal) && QFileInfo::exists(appHeight));

        QProcess tool;
        tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vuredare-batch"),
                   settings.options + QStringList{"--out", batchDir.path(), assetFilePath(kBrickAsset)});
        QVERIFY2(tool.waitForFinished(60000), qPrintable(tool.errorString()));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());

        // Same names as the app proposes, same bytes as it wrote.
        const QByteArray fromAppNormal = fileBytes(appNormal);
        QVERIFY(fromAppNormal.startsWith("\x89PNG"));
        QVERIFY(fileBytes(batchDir.filePath(normalName)) == fromAppNormal);
        QVERIFY(fileBytes(batchDir.filePath(heightName)) == fileBytes(appHeight));
    }
};

QTEST_GUILESS_MAIN(BatchMatchesAppTest)
#include "tst_batch_matches_app.moc"
