// Exports at the source's own size and depth: the app decodes the source
// again, renders it in tiles and streams the map into the chosen file, with
// progress and a Cancel that leaves nothing behind.

#include "state_fixture.h"

#include "pipeline/decode.h"
#include "pipeline/png_encoder.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <set>

using namespace vuredare;
using namespace vuredare::test;

namespace {

const QSize kLargeSide(6000, 4000);
const QSize kWorkingSide(2048, 1365);

// A 16-bit grey source: a broad dome, so gentle that an 8-bit copy of it
// would show bands, with waves too small for the working image to keep.
QImage domeSource(QSize size)
{
    QImage image(size, QImage::Format_RGBA64);
    const double cx = size.width() / 2.0;
    const double cy = size.height() / 2.0;
    const double radius = std::hypot(cx, cy);
    for (int y = 0; y < size.height(); ++y) {
        auto* pixel = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x, pixel += 4) {
            const double r = std::hypot(x - cx, y - cy) / radius;
            const double h = 0.3 + 0.4 * (1 - r * r) + 0.01 * std::sin(x / 2.3) * std::sin(y / 3.1);
            const auto level = quint16(std::lround(std::clamp(h, 0.0, 1.0) * 65535));
            pixel[0] = pixel[1] = pixel[2] = level;
            pixel[3] = 65535;
        }
    }
    return image;
}

const QByteArray& largeSource()
{
    static const QByteArray bytes = encodePng(domeSource(kLargeSide));
    return bytes;
}

// Distinct values of one channel (0 red .. 2 blue) of a decoded file.
int distinctLevels(const QImage& image, int channel)
{
    const QImage deep = image.convertToFormat(QImage::Format_RGBA64);
    std::set<quint16> levels;
    for (int y = 0; y < deep.height(); ++y) {
        const auto* pixel = reinterpret_cast<const quint16*>(deep.constScanLine(y));
        for (int x = 0; x < deep.width(); ++x)
            levels.insert(pixel[4 * x + channel]);
    }
    return int(levels.size());
}

// A written map as the tool's own decoder reads it: at its full size (Qt's
// reader refuses images this large) and at 16 bits when the file has them.
QImage readMap(const QString& path)
{
    const Result<DecodedImage> decoded = decodeSource(fileBytes(path), kMaxSourceSide);
    return decoded.ok() ? decoded.value().image : QImage();
}

// Bits per channel, from the PNG's header.
int pngBitDepth(const QString& path)
{
    const QByteArray png = fileBytes(path);
    return png.size() > 24 ? quint8(png[24]) : 0;
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class FullSizeExportTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StateFixture> fixture_;
    std::unique_ptr<QTemporaryDir> folder_;
    MainScreenState& state() { return *fixture_->state; }

    void loadLarge()
    {
        bool done = false;
        state()._loadBytes(largeSource(), QStringLiteral("dome.png"), false, [&] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
        QCOMPARE(state()._sourceFullSize, kLargeSide);
        QCOMPARE(QSize(state()._heightImage->width(), state()._heightImage->height()), kWorkingSide);
        QVERIFY(state()._offersFullSize());
        QCOMPARE(state()._exportDepth, PixelDepth::Bits16); // preselected for a 16-bit source
    }

    // Starts an export into `path`; `finished` turns true when it ends.
    void startExport(bool normal, const QString& path, bool& finished)
    {
        fixture_->doubles.dialogs->saves.push_back(ScriptedDialogs::Save(std::optional<QString>(path)));
        state()._exportMap(normal, [&finished] { finished = true; });
    }

    // Full-size maps of the large source take longer than most work.
    QStringList exportAndWait(bool normal, const QString& path) { return fixture_->exportTo(path, normal, 120000); }

private slots:
    void init()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        fixture_ = std::make_unique<StateFixture>();
        QVERIFY(fixture_->start());
    }
    void cleanup()
    {
        fixture_.reset();
        QCOMPARE(Image::doubleDisposals(), 0);
    }

    void writesTheSourcesSize_data()
    {
        QTest::addColumn<bool>("normal");
        QTest::addColumn<bool>("sixteenBits");
        QTest::newRow("normal map, 16-bit") << true << true;
        QTest::newRow("normal map, 8-bit") << true << false;
        QTest::newRow("height map, 16-bit") << false << true;
        QTest::newRow("height map, 8-bit") << false << false;
    }
    void writesTheSourcesSize()
    {
        QFETCH(bool, normal);
        QFETCH(bool, sixteenBits);
        loadLarge();
        state()._exportFullSize = true;
        state()._exportDepth = sixteenBits ? PixelDepth::Bits16 : PixelDepth::Bits8;
        const QString path = folder_->filePath(QStringLiteral("map.png"));
        const QString name = normal ? QStringLiteral("dome_normal.png") : QStringLiteral("dome_height.png");
        QCOMPARE(exportAndWait(normal, path), QStringList{QStringLiteral("Saved ") + name});
        QCOMPARE(readMap(path).size(), kLargeSide);
        QCOMPARE(pngBitDepth(path), sixteenBits ? 16 : 8);
        QCOMPARE(entriesOf(folder_->path()), QStringList{QStringLiteral("map.png")});
        QVERIFY(!state()._busy);
        QVERIFY(!state()._exportProgress);
    }

    // A gentle 16-bit dome: at 16 bits the map keeps its many levels, at 8
    // bits it cannot; at either size.
    void sixteenBitsKeepTheSourcesLevels_data()
    {
        QTest::addColumn<bool>("fullSize");
        QTest::newRow("working size") << false;
        QTest::newRow("full size") << true;
    }
    void sixteenBitsKeepTheSourcesLevels()
    {
        QFETCH(bool, fullSize);
        loadLarge();
        state()._exportFullSize = fullSize;
        const QString deepNormal = folder_->filePath(QStringLiteral("deep_normal.png"));
        const QString deepHeight = folder_->filePath(QStringLiteral("deep_height.png"));
        const QString flatNormal = folder_->filePath(QStringLiteral("flat_normal.png"));
        exportAndWait(true, deepNormal);
        exportAndWait(false, deepHeight);
        state()._exportDepth = PixelDepth::Bits8;
        exportAndWait(true, flatNormal);
        const QImage normals = readMap(deepNormal);
        QCOMPARE(normals.size(), fullSize ? kLargeSide : kWorkingSide);
        QVERIFY(distinctLevels(normals, 0) > 256);
        QVERIFY(distinctLevels(normals, 1) > 256);
        QVERIFY(distinctLevels(readMap(deepHeight), 0) > 256);
        QVERIFY(distinctLevels(readMap(flatNormal), 0) <= 256);
    }

    // Each tile is a turn of the event loop and every band a wait, so the
    // screen goes on rebuilding (and the light on turning) while the map
    // renders; the bar rises through them to the end.
    void progressRisesTileByTile()
    {
        loadLarge();
        state()._exportFullSize = true;
        QList<double> seen;
        connect(&state(), &MainScreenState::rebuildRequested, this, [&] {
            if (state()._exportProgress && (seen.isEmpty() || seen.last() != *state()._exportProgress))
                seen << *state()._exportProgress;
        });
        QCOMPARE(exportAndWait(true, folder_->filePath(QStringLiteral("map.png"))),
                 QStringList{QStringLiteral("Saved dome_normal.png")});
        // Tiles of at most 1024 a side: 6000 x 4000 takes 24 of them or more.
        QVERIFY2(seen.size() >= 24, qPrintable(QString::number(seen.size())));
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(seen.first(), 0.0);
        QVERIFY(seen.last() > 0.9 && seen.last() < 1.0);
    }

    // Cancelled at each stage: no file, not even a temporary, appears, and a
    // file already there stays as it was.
    void cancelLeavesNoFile_data()
    {
        QTest::addColumn<double>("cancelAt");
        QTest::addColumn<bool>("existing");
        QTest::newRow("while decoding") << -1.0 << false;
        QTest::newRow("while rendering") << 0.15 << false;
        QTest::newRow("after bands are written") << 0.6 << false;
        QTest::newRow("over an existing file") << 0.6 << true;
    }
    void cancelLeavesNoFile()
    {
        QFETCH(double, cancelAt);
        QFETCH(bool, existing);
        loadLarge();
        state()._exportFullSize = true;
        const QString path = folder_->filePath(QStringLiteral("map.png"));
        if (existing) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old map") == 7);
        }
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        bool finished = false;
        startExport(true, path, finished);
        if (cancelAt < 0) {
            // Once the dialog's answer is in, the decode is on a worker.
            QVERIFY(QTest::qWaitFor([&] { return !fixture_->doubles.dialogs->saveRequests.empty(); }, 10000));
            QCoreApplication::processEvents();
        } else {
            QVERIFY(QTest::qWaitFor([&] { return state()._exportProgress.value_or(-1) >= cancelAt; }, 60000));
        }
        QVERIFY(!finished);
        state()._cancelExport();
        QVERIFY(finished);
        QVERIFY(!state()._busy);
        QVERIFY(!state()._exportProgress);
        // Work already on a worker ends there and drops its temporary.
        const QStringList left = existing ? QStringList{QStringLiteral("map.png")} : QStringList();
        QTRY_COMPARE_WITH_TIMEOUT(entriesOf(folder_->path()), left, 60000);
        if (existing) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), QByteArray("old map"));
        }
        QVERIFY(messages.isEmpty());
    }

    void failedFileOpenIsReportedAndLeavesNothing()
    {
        loadLarge();
        state()._exportFullSize = true;
        const QString path = folder_->filePath(QStringLiteral("missing/map.png"));
        const QStringList messages = exportAndWait(true, path);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(QStringLiteral("Export failed: Cannot create ")), qPrintable(messages[0]));
        QVERIFY(entriesOf(folder_->path()).isEmpty());
        QVERIFY(!state()._busy);
    }

    void cancelledDialogWritesNothing()
    {
        loadLarge();
        state()._exportFullSize = true;
        fixture_->doubles.dialogs->saves.push_back(ScriptedDialogs::Save(std::nullopt));
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        bool finished = false;
        state()._exportMap(true, [&] { finished = true; });
        QVERIFY(QTest::qWaitFor([&] { return finished; }, 10000));
        QVERIFY(messages.isEmpty());
        QVERIFY(!state()._busy && !state()._exportProgress);
    }

    // Closing the screen mid-export stops it: its images are disposed and its
    // temporary removed.
    void closingTheScreenStopsTheExport()
    {
        loadLarge();
        state()._exportFullSize = true;
        const int imagesBefore = Image::liveCount();
        bool finished = false;
        startExport(true, folder_->filePath(QStringLiteral("map.png")), finished);
        QVERIFY(QTest::qWaitFor([&] { return state()._exportProgress.value_or(0) > 0.2; }, 60000));
        state().dispose();
        QVERIFY(finished);
        // The source, which is also the height image, and the export's own
        // full-size height image are gone.
        QCOMPARE(Image::liveCount(), imagesBefore - 1);
        QTRY_COMPARE_WITH_TIMEOUT(entriesOf(folder_->path()), QStringList(), 60000);
    }
};

QTEST_GUILESS_MAIN(FullSizeExportTest)
#include "tst_full_size_export.moc"
