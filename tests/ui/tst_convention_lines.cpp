// The green-convention line: under the source line for a picked file named
// like a normal map, and in the reference sheet of a bundled normal map.

#include "app/examples.h"
#include "app/main_screen_state.h"
#include "normal_map_fixtures.h"
#include "shell/main_screen.h"
#include "shell/vuredare_app.h"
#include "test_support.h"
#include "ui/controls/control_kit.h"
#include "ui/controls/sidebar.h"
#include "ui/stage/example_grid.h"
#include "ui/stage/modal_sheet.h"
#include "ui/stage/stage_texts.h"
#include "ui_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

// Checks the text that says which green convention a normal map seems to follow, both in the
// sidebar and in the modal reference sheet. Two fixtures are built once for the whole run, a lone
// sidebar and a full window, and each is opened by the test that uses it. The first test feeds the
// sidebar a scripted file pick and then a bundled example; the second taps tiles in the window and
// reads the sheet that appears. The last one hands made-up outcomes straight to the text function
// and needs neither fixture.
class ConventionLinesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SidebarFixture> sidebarOnly_;
    std::unique_ptr<WindowFixture> window_;

public:
    // QTEST_MAIN calls initMain before it constructs the application object, so this setup is done
    // by the time any widget exists.
    static void initMain() { VuredareApp::prepare(); }

private:
    OneLineText* line(const char* name)
    {
        return sidebarOnly_->sidebar().findChild<OneLineText*>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        sidebarOnly_ = std::make_unique<SidebarFixture>();
        window_ = std::make_unique<WindowFixture>();
    }
    void cleanupTestCase()
    {
        sidebarOnly_.reset();
        window_.reset();
    }

    void theSourceCardNamesTheConventionOfAPickedNormalMap()
    {
        QVERIFY(sidebarOnly_->open());
        Sidebar& sidebar = sidebarOnly_->sidebar();
        // Hidden before the pick, so the visibility check further down shows that the pick brought
        // the line out.
        QVERIFY(!line("conventionLine")->isVisible());

        // The answer is queued before the tap, because the tap is what asks the dialog double for
        // a file.
        sidebarOnly_->doubles().dialogs->picks.push_back(std::optional(
            std::vector<PickedFile>{{QStringLiteral("rock_normal.png"), pngBytes(flippedGreen(brickReferenceMap()))}}));
        tap(buttonLabelled(&sidebar, QStringLiteral("Load image")));
        const QString directX = QStringLiteral("Looks like DirectX (Y−) · ");
        // Only the start and the percent sign at the end are pinned, so the confidence figure
        // between them may change without breaking the test.
        QTRY_VERIFY_WITH_TIMEOUT(line("conventionLine")->text().startsWith(directX), kWorkTimeoutMs);
        QVERIFY(line("conventionLine")->text().endsWith(QStringLiteral(" %")));
        QVERIFY(line("conventionLine")->isVisible());
        QCOMPARE(line("sourceLine")->text(), QStringLiteral("rock_normal.png · 1024 × 1024"));

        tap(buttonLabelled(&sidebar, QStringLiteral("Brick")));
        QTRY_COMPARE_WITH_TIMEOUT(line("sourceLine")->text(), QStringLiteral("Brick height · 1024 × 1024"), kWorkTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!line("conventionLine")->isVisible(), kWorkTimeoutMs);
    }

    void theReferenceSheetNamesTheConventionOfItsMap_data()
    {
        QTest::addColumn<int>("tile");
        QTest::newRow("Brick normal") << 6;
        QTest::newRow("Noise normal") << 7;
    }
    void theReferenceSheetNamesTheConventionOfItsMap()
    {
        QFETCH(int, tile);
        QVERIFY(window_->open());
        ExampleGrid* textures = exampleGrid(&window_->sidebar(), _textureExamples());
        tap(textures, textures->tileRect(tile).center());
        // The sheet is looked up once with no waiting, so the tap itself has to create it; only
        // the verdict in it may arrive later.
        auto* sheet = window_->screen().findChild<ModalSheet*>();
        QVERIFY(sheet);
        auto* convention = sheet->findChild<QLabel*>(QStringLiteral("referenceConvention"));
        QVERIFY(convention);
        QTRY_VERIFY_WITH_TIMEOUT(convention->text().startsWith(QStringLiteral("Looks like OpenGL (Y+) · ")), kWorkTimeoutMs);
        QVERIFY(convention->isVisible());
        const QRect card = sheet->card()->geometry();
        QVERIFY(card.width() <= 620 && card.height() <= 660);
        QVERIFY(sheet->card()->rect().contains(convention->geometry()));
        tap(sheet->findChild<QPushButton*>(QStringLiteral("closeReference")));
        // An empty lookup means that the sheet is gone from the widget tree and not merely hidden.
        QTRY_VERIFY(!window_->screen().findChild<ModalSheet*>());
    }

    void lineTexts_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("checking") << false << QString() << QStringLiteral("Green convention: checking…");
        QTest::newRow("failed") << true << QStringLiteral("not enough memory to read the map")
                                << QStringLiteral("Green convention: the check failed: not enough memory to read the map");
        QTest::newRow("verdict") << true << QString() << QStringLiteral("Green convention: cannot tell (too flat)");
    }
    void lineTexts()
    {
        QFETCH(bool, checked);
        QFETCH(QString, error);
        QFETCH(QString, text);
        // No value means that the check is still running, which is the "checking" row; the other
        // two rows fill it with a failure or a result.
        std::optional<Result<ConventionCheck>> outcome;
        if (checked)
            outcome = error.isEmpty() ? Result<ConventionCheck>(ConventionCheck{}) : Result<ConventionCheck>::failure(error);
        QCOMPARE(conventionLineText(outcome), text);
    }
};

QTEST_MAIN(ConventionLinesTest)
#include "tst_convention_lines.moc"
