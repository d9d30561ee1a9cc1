// The green-convention line: under the source line for a picked file named
// like a normal map, and in the reference sheet of a bundled normal map.

#include "app/examples.h"
#include "app/main_screen_state.h"
#include "app/shell/main_screen.h"
#include "app/shell/vuredare_app.h"
#include "normal_map_fixtures.h"
#include "platform_doubles.h"
#include "state_fixture.h"
#include "ui/controls/control_kit.h"
#include "ui/controls/sidebar.h"
#include "ui/controls/workspace.h"
#include "ui/stage/example_grid.h"
#include "ui/stage/modal_sheet.h"
#include "ui/stage/stage_texts.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

class ConventionLinesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VuredareApp> root_;
    Doubles doubles_;
    MainScreen* screen_ = nullptr;

public:
    static void initMain() { VuredareApp::prepare(); }

private:
    MainScreenState& state() { return screen_->state(); }
    Sidebar& sidebar() { return *screen_->workspace().sidebar(); }
    OneLineText* line(const char* name) { return sidebar().findChild<OneLineText*>(QString::fromLatin1(name)); }

    bool open()
    {
        doubles_ = Doubles();
        screen_ = &root_->build(doubles_.platform());
        screen_->resize(1280, 900);
        return QTest::qWaitForWindowExposed(screen_)
            && QTest::qWaitFor([&] { return state()._heightImage && !state()._busy; }, 10000);
    }

    void tap(QWidget* widget, std::optional<QPoint> local = std::nullopt)
    {
        if (sidebar().isAncestorOf(widget)) {
            sidebar().scrollArea()->ensureWidgetVisible(widget, 0, 60);
            QCoreApplication::processEvents();
        }
        const QPoint at = widget->mapTo(widget->window(), local.value_or(widget->rect().center()));
        QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }

    QPushButton* button(const QString& text)
    {
        for (QPushButton* candidate : sidebar().findChildren<QPushButton*>())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }

    ExampleGrid* textureGrid()
    {
        for (ExampleGrid* candidate : sidebar().findChildren<ExampleGrid*>())
            if (&candidate->rows() == &_textureExamples())
                return candidate;
        return nullptr;
    }

private slots:
    void initTestCase() { root_ = std::make_unique<VuredareApp>(*qApp); }
    void cleanupTestCase() { root_.reset(); }

    void theSourceCardNamesTheConventionOfAPickedNormalMap()
    {
        QVERIFY(open());
        QVERIFY(!line("conventionLine")->isVisible());

        doubles_.dialogs->picks.push_back(
            std::optional(std::vector<PickedFile>{{QStringLiteral("rock_normal.png"), pngBytes(flippedGreen(brickReferenceMap()))}}));
        tap(button(QStringLiteral("Load image")));
        QTRY_VERIFY(line("conventionLine")->text().startsWith(QStringLiteral("Looks like DirectX (Y−) · ")));
        QVERIFY(line("conventionLine")->text().endsWith(QStringLiteral(" %")));
        QVERIFY(line("conventionLine")->isVisible());
        QCOMPARE(line("sourceLine")->text(), QStringLiteral("rock_normal.png · 1024 × 1024"));

        tap(button(QStringLiteral("Brick")));
        QTRY_COMPARE(line("sourceLine")->text(), QStringLiteral("Brick height · 1024 × 1024"));
        QTRY_VERIFY(!line("conventionLine")->isVisible());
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
        QVERIFY(open());
        ExampleGrid* textures = textureGrid();
        tap(textures, textures->tileRect(tile).center());
        auto* sheet = screen_->findChild<ModalSheet*>();
        QVERIFY(sheet);
        auto* convention = sheet->findChild<QLabel*>(QStringLiteral("referenceConvention"));
        QVERIFY(convention);
        QTRY_VERIFY(convention->text().startsWith(QStringLiteral("Looks like OpenGL (Y+) · ")));
        QVERIFY(convention->isVisible());
        const QRect card = sheet->card()->geometry();
        QVERIFY(card.width() <= 620 && card.height() <= 660);
        QVERIFY(sheet->card()->rect().contains(convention->geometry()));
        tap(sheet->findChild<QPushButton*>(QStringLiteral("closeReference")));
        QTRY_VERIFY(!screen_->findChild<ModalSheet*>());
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
        std::optional<Result<ConventionCheck>> outcome;
        if (checked)
            outcome = error.isEmpty() ? Result<ConventionCheck>(ConventionCheck{}) : Result<ConventionCheck>::failure(error);
        QCOMPARE(conventionLineText(outcome), text);
    }
};

QTEST_MAIN(ConventionLinesTest)
#include "tst_convention_lines.moc"
