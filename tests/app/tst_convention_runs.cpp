// The green-convention check of a loaded image: which names start it, what
// the state then holds, and that a result never lands on a newer image.

#include "normal_map_fixtures.h"
#include "state_fixture.h"

#include <QThreadPool>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;
using Verdict = ConventionCheck::Verdict;

// Each test runs on a fixture of its own: init() builds and starts one, cleanup() drops it. The
// tests read the state's fields directly, because what is checked is when the check begins and
// what it leaves behind.
class ConventionRunsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StateFixture> fixture_;
    MainScreenState& state() { return *fixture_->state; }

    // Runs the event loop until no check is under way, for at most 10 seconds. It returns true at
    // once when none was started, so a caller has to confirm by other means that a check began.
    bool checked()
    {
        return QTest::qWaitFor([&] { return !state()._checkingConvention; }, 10000);
    }

private slots:
    void init()
    {
        fixture_ = std::make_unique<StateFixture>();
        QVERIFY(fixture_->start());
    }
    void cleanup() { fixture_.reset(); }

    void theDefaultExampleIsNotChecked()
    {
        QVERIFY(!state()._checkingConvention);
        QVERIFY(!state()._convention);
    }

    void aFileNamedLikeANormalMapIsChecked_data()
    {
        // The verdict travels as an int, a type QTest can store in a column without further
        // registration; the test casts it back.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QImage>("map");
        QTest::addColumn<int>("verdict");
        QTest::newRow("OpenGL") << QStringLiteral("brick_normal.png") << brickReferenceMap() << int(Verdict::openGL);
        // Capitals in the name must not keep the check from starting, and turning the green
        // channel over must turn the verdict from openGL to directX.
        QTest::newRow("DirectX") << QStringLiteral("Brick_NRM.png") << flippedGreen(brickReferenceMap())
                                 << int(Verdict::directX);
        QTest::newRow("flat") << QStringLiteral("plate_n.png") << flatNormalMap(64) << int(Verdict::tooFlat);
    }
    void aFileNamedLikeANormalMapIsChecked()
    {
        QFETCH(QString, name);
        QFETCH(QImage, map);
        QFETCH(int, verdict);
        QVERIFY(fixture_->pick(name, pngBytes(map)));
        QCOMPARE(*state()._sourceName, name);
        // This has to hold before the wait, since checked() would also succeed if no check had
        // begun.
        QVERIFY(state()._checkingConvention);
        QVERIFY(checked());
        QVERIFY(state()._convention && state()._convention->ok());
        QCOMPARE(state()._convention->value().verdict, Verdict(verdict));
    }

    void otherNamesAreNotChecked()
    {
        // The name contains "normal" but runs on into "map", so finding the word somewhere in the
        // name is not enough.
        QVERIFY(fixture_->pick(QStringLiteral("brick_normalmap.png"), pngBytes(brickReferenceMap())));
        QCOMPARE(*state()._sourceName, QStringLiteral("brick_normalmap.png"));
        QVERIFY(!state()._checkingConvention);
        QVERIFY(!state()._convention);
    }

    void aNewImageClearsTheResult()
    {
        QVERIFY(fixture_->pick(QStringLiteral("brick_normal.png"), pngBytes(brickReferenceMap())));
        QVERIFY(checked());
        QVERIFY(state()._convention);
        bool done = false;
        // The new name starts no check, so the old result has to be cleared by the load itself and
        // cannot just be overwritten by a newer one.
        state()._loadAsset(QStringLiteral("assets/examples/noise_heightmap.png"), QStringLiteral("Noise height"), false,
                           [&] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 15000));
        QCOMPARE(*state()._sourceName, QStringLiteral("Noise height"));
        QVERIFY(!state()._checkingConvention);
        QVERIFY(!state()._convention);
    }

    void aBrokenFileKeepsTheImageAndItsResult()
    {
        QVERIFY(fixture_->pick(QStringLiteral("brick_normal.png"), pngBytes(flippedGreen(brickReferenceMap()))));
        QVERIFY(checked());
        const ImagePtr image = state()._sourceImage;
        // A PNG signature followed by text: the name and the first bytes both fit, and only
        // decoding shows that it is no image.
        QVERIFY(fixture_->pick(QStringLiteral("broken_normal.png"), QByteArray("\x89PNG\r\n\x1a\n not really", 20)));
        QCOMPARE(state()._sourceImage, image);
        QCOMPARE(*state()._sourceName, QStringLiteral("brick_normal.png"));
        QVERIFY(!state()._checkingConvention);
        QVERIFY(state()._convention && state()._convention->ok());
        QCOMPARE(state()._convention->value().verdict, Verdict::directX);
    }

    // The older check is the slower one, so without the guard its result
    // would land last.
    void aResultOfAnOlderImageNeverLands()
    {
        // The test swaps the source fields by hand, so it keeps the originals to put back at the
        // end.
        const ImagePtr original = state()._sourceImage;
        const std::optional<QString> originalName = state()._sourceName;
        // 2048 x 2048 is 64 times the pixels of the 256 x 256 map below.
        const ImagePtr older = Image::fromPixels(
            flippedGreen(brickReferenceMap()).scaled(2048, 2048, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const ImagePtr newer = Image::fromPixels(brickReferenceMap().copy(0, 0, 256, 256));

        // No event loop turn comes between the two checks, so the first result cannot be delivered
        // before the second check has begun.
        state()._sourceImage = older;
        state()._sourceName = QStringLiteral("older_normal.png");
        state()._checkConvention();
        state()._sourceImage = newer;
        state()._sourceName = QStringLiteral("newer_normal.png");
        state()._checkConvention();
        // Blocks without running the event loop, so the pool's work is over before results are
        // taken in here.
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(checked());
        // One more turn, so that a late result still in the queue lands before the verdict is
        // read.
        QCoreApplication::processEvents();
        QVERIFY(state()._convention && state()._convention->ok());
        // The older map is directX and the newer one openGL, so the verdict tells which result was
        // kept.
        QCOMPARE(state()._convention->value().verdict, Verdict::openGL);

        // The state gets its own image back before the two test images are disposed of, so it is
        // not left holding either of them.
        state()._sourceImage = original;
        state()._sourceName = originalName;
        older->dispose();
        newer->dispose();
    }
};

QTEST_MAIN(ConventionRunsTest)
#include "tst_convention_runs.moc"
