/*
 * Tests the sidebar's texts, cards, captions and presets, the work that its settings set off, the
 * control kit, the example grids and the shortcuts. Two fixtures are made once; a case calls
 * open() for the sidebar alone or openWindow() for the whole window, and both repoint the state,
 * sidebar and doubles that the helpers read, so opening comes first. A case then waits for idle(),
 * acts through a tap or setState(), calls settle() where widgets have to follow, and compares
 * state and captions. Delayed work runs on a manual clock, which lets a case stop one millisecond
 * before it is due.
 */
#include "app/examples.h"
#include "app/main_screen_state.h"
#include "pipeline/presets.h"
#include "shell/main_screen.h"
#include "shell/vuredare_app.h"
#include "test_support.h"
#include "ui/controls/control_kit.h"
#include "ui/controls/sidebar.h"
#include "ui/controls/sidebar_texts.h"
#include "ui/stage/example_grid.h"
#include "ui/stage/modal_sheet.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

class SidebarTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SidebarFixture> sidebarOnly_;
    // Separate from sidebarOnly_ because sheets and shortcuts need the main screen around the
    // sidebar.
    std::unique_ptr<WindowFixture> window_;
    // What the running case opened: the sidebar alone or the whole window.
    MainScreenState* state_ = nullptr;
    // Borrowed from a fixture like state_. The three are set together and are null until the first
    // open() or openWindow(), so a helper called earlier would follow a null pointer.
    Sidebar* sidebar_ = nullptr;
    Doubles* doubles_ = nullptr;

public:
    // QTEST_MAIN finds this static method by its name and calls it before it makes the
    // QApplication. It has to stay public for that.
    static void initMain() { VuredareApp::prepare(); }

private:
    MainScreenState& state() { return *state_; }
    Sidebar& sidebar() { return *sidebar_; }
    Doubles& doubles() { return *doubles_; }
    // The delays before a photo prep run or a normal render are counted on this clock, so they end
    // when a case says so.
    ManualScheduler& clock() { return *doubles_->scheduler; }

    // A fresh state and sidebar; with the example held back no image is in.
    bool open(Example example = Example::loaded)
    {
        // The result is kept until the pointers are set. They change even when opening fails, and
        // the caller's QVERIFY then ends the case.
        const bool opened = sidebarOnly_->open(example);
        state_ = &sidebarOnly_->state();
        sidebar_ = &sidebarOnly_->sidebar();
        doubles_ = &sidebarOnly_->doubles();
        return opened;
    }

    // The whole window, for what reaches beyond the sidebar: sheets and shortcuts.
    bool openWindow()
    {
        // Same order as in open(): afterwards the helpers look at the window's sidebar and no
        // longer at the one standing alone.
        const bool opened = window_->open();
        state_ = &window_->state();
        sidebar_ = &window_->sidebar();
        doubles_ = &window_->doubles();
        return opened;
    }

    // Goes straight to the window fixture and not through the shared pointers, so it belongs in
    // cases that called openWindow().
    MainScreen& screen() { return window_->screen(); }
    // The test:: prefix is needed: inside the class the plain name finds this member, which takes
    // no arguments and hides the free function.
    bool idle() { return test::idle(state(), clock()); }

    void selectTab(int tab)
    {
        // Chooses the tab through the state, not with a click. settle() follows because the
        // callers go on to read widgets that depend on the tab.
        state()._selectTab(tab);
        settle();
    }

    // Matches the title as it was given, such as "Photo → normal", not the upper-case text that
    // the heading shows.
    Panel* card(const QString& title)
    {
        return findWidget<Panel>(&sidebar(), [&](Panel* panel) { return panel->title() == title; });
    }
    // Matches the label without its value: "Bump strength", where the caption reads "Bump
    // strength: 2.5". Gives null when no slider has that label, which viewSettingsStartNoWork()
    // uses to tell sliders from switches.
    SettingSlider* slider(const QString& label)
    {
        return findWidget<SettingSlider>(&sidebar(), [&](SettingSlider* widget) { return widget->label() == label; });
    }
    SwitchRow* switchRow(const QString& title)
    {
        return findWidget<SwitchRow>(&sidebar(), [&](SwitchRow* row) { return row->title() == title; });
    }
    // Matches the text as it stands now. The export card's size chips change their text with the
    // image, so a case that follows one across a load keeps the pointer.
    Chip* chip(const QString& label)
    {
        return findWidget<Chip>(&sidebar(), [&](Chip* widget) { return widget->text() == label; });
    }
    QPushButton* button(const QString& text) { return buttonLabelled(&sidebar(), text); }
    QString textOf(const char* objectName)
    {
        auto* line = sidebar().findChild<OneLineText*>(QString::fromLatin1(objectName));
        // A missing line gives a text that no comparison expects, so the case fails with a
        // readable message and does not crash on null.
        return line ? line->text() : QStringLiteral("<missing>");
    }
    QList<ExampleGrid*> grids() { return sidebar().findChildren<ExampleGrid*>(); }
    ExampleGrid* grid(const std::array<ExampleAsset, 8>& rows) { return exampleGrid(&sidebar(), rows); }

    QStringList shownCards()
    {
        QStringList titles;
        // Walks the cards by index, so the result tells their order as well as which are shown. A
        // new card needs a higher bound here, or this list would miss it.
        for (int index = 0; index < 7; ++index) {
            Panel* panel = sidebar().card(SidebarCard(index));
            if (panel->isVisible())
                titles << panel->title();
        }
        return titles;
    }

    // A tap on the slider's track at a share of its width.
    void tapTrack(SettingSlider* control, double share)
    {
        // On a track 200 pixels wide a share of 0.8 taps at x = 160. The share is of the widget's
        // width, not of the value range, so callers check that a value moved or passed a bound and
        // not its exact amount.
        QSlider* track = control->slider();
        tap(track, QPoint(int(track->width() * share), track->height() / 2));
    }

private slots:
    void initTestCase()
    {
        // Made once for the run. The cases still start fresh, because open() and openWindow() set
        // up a new state in them.
        sidebarOnly_ = std::make_unique<SidebarFixture>();
        window_ = std::make_unique<WindowFixture>();
    }
    void cleanupTestCase()
    {
        // state_, sidebar_ and doubles_ dangle from here on, which is fine as no case runs after
        // this.
        sidebarOnly_.reset();
        window_.reset();
    }

    // ---- Texts

    void valueTexts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole 6.0") << 6.0 << 0 << "6";
        // Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where rounding to
        // even would give 2 and -2.
        QTest::newRow("whole half up") << 2.5 << 0 << "3";
        QTest::newRow("whole half down") << -2.5 << 0 << "-3";
        QTest::newRow("whole 32.5") << 32.5 << 0 << "33";
        // The number of decimals is fixed, so 0.8 keeps its closing zero. Otherwise a caption
        // would change its length as a slider moves.
        QTest::newRow("two decimals") << 0.8 << 2 << "0.80";
        QTest::newRow("one decimal") << 2.5 << 1 << "2.5";
        QTest::newRow("one decimal of whole") << 5.0 << 1 << "5.0";
    }
    void valueTexts()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(sliderValueText(value, decimals), text);
    }

    void exportSummaries_data()
    {
        QTest::addColumn<bool>("invertY");
        QTest::addColumn<double>("kernel");
        QTest::addColumn<bool>("photo");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("deep");
        QTest::addColumn<QString>("summary");
        // The kernel side is twice the scale plus one: 1, 2 and 3 give 3×3, 5×5 and 7×7. The later
        // rows fix the order of the parts: green axis, kernel, photo prep, size, depth.
        QTest::newRow("defaults") << false << 1.0 << false << QSize() << false << "OpenGL · 3×3 kernel";
        QTest::newRow("directx") << true << 1.0 << false << QSize() << false << "DirectX · 3×3 kernel";
        QTest::newRow("medium") << false << 2.0 << false << QSize() << false << "OpenGL · 5×5 kernel";
        QTest::newRow("soft") << false << 3.0 << false << QSize() << false << "OpenGL · 7×7 kernel";
        QTest::newRow("photo prep") << true << 3.0 << true << QSize() << false << "DirectX · 7×7 kernel · photo prep";
        QTest::newRow("working size, 8-bit")
            << false << 1.0 << false << QSize(2048, 1365) << false << "OpenGL · 3×3 kernel · 2048 × 1365 · 8-bit";
        QTest::newRow("full size, 16-bit, photo prep") << false << 2.0 << true << QSize(6000, 4000) << true
                                                       << "OpenGL · 5×5 kernel · photo prep · 6000 × 4000 · 16-bit";
    }
    void exportSummaries()
    {
        QFETCH(bool, invertY);
        QFETCH(double, kernel);
        QFETCH(bool, photo);
        QFETCH(QSize, size);
        QFETCH(bool, deep);
        QFETCH(QString, summary);
        std::optional<ExportTarget> target;
        // A default QSize() is -1 × -1 and so not valid. The target then stays empty, the summary
        // ends before size and depth, and the row's "deep" value plays no part.
        if (size.isValid())
            target = ExportTarget{size, deep ? PixelDepth::Bits16 : PixelDepth::Bits8};
        QCOMPARE(exportSummary(invertY, kernel, photo, target), summary);
    }

    void sectionTitlesKeepCaselessCharacters()
    {
        QCOMPARE(sectionTitleText(QStringLiteral("Photo → normal")), QStringLiteral("PHOTO → NORMAL"));
        QCOMPARE(sectionTitleText(QStringLiteral("Displacement / height")), QStringLiteral("DISPLACEMENT / HEIGHT"));
    }

    // ---- Cards

    void cardsShownOnEachTab_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("titles");
        // The titles must stand in column order, as shownCards() walks the cards by index. The
        // four tabs differ in the middle: lighting joins on tabs 1 and 2, and on tab 3 the
        // displacement card takes the place of height and detail.
        const QString source = QStringLiteral("Source"), presets = QStringLiteral("Quick presets"),
                      photo = QStringLiteral("Photo → normal"), height = QStringLiteral("Height & detail"),
                      lighting = QStringLiteral("Lighting preview"), displacement = QStringLiteral("Displacement / height"),
                      exportCard = QStringLiteral("Export");
        QTest::newRow("normal map") << 0 << QStringList{source, presets, photo, height, exportCard};
        QTest::newRow("material") << 1 << QStringList{source, presets, photo, height, lighting, exportCard};
        QTest::newRow("3d light") << 2 << QStringList{source, presets, photo, height, lighting, exportCard};
        QTest::newRow("height") << 3 << QStringList{source, presets, photo, displacement, exportCard};
    }
    void cardsShownOnEachTab()
    {
        QFETCH(int, tab);
        QFETCH(QStringList, titles);
        QVERIFY(open());
        selectTab(tab);
        QCOMPARE(shownCards(), titles);
    }

    void cardHeadingsShowUpperCaseTitlesAndTrailingTexts()
    {
        QVERIFY(open());
        // Looks at direct children alone, so that labels inside a card's controls do not count.
        // They come in the order of the card's child list, which puts the title before the
        // trailing text.
        auto headingTexts = [](Panel* panel) {
            QStringList texts;
            for (QLabel* label : panel->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
                texts << label->text();
            return texts;
        };
        QCOMPARE(headingTexts(card(QStringLiteral("Source"))), (QStringList{"SOURCE", "load or pick"}));
        QCOMPARE(headingTexts(card(QStringLiteral("Photo → normal"))), (QStringList{"PHOTO → NORMAL", "standard images"}));
        QCOMPARE(headingTexts(card(QStringLiteral("Export"))), (QStringList{"EXPORT", "PNG"}));
        // A card without a trailing text must have one heading label, not a second empty one.
        QCOMPARE(headingTexts(card(QStringLiteral("Quick presets"))), QStringList{"QUICK PRESETS"});
    }

    void sidebarIsAFixedScrollingColumn()
    {
        QVERIFY(open());
        QCOMPARE(sidebar().width(), Sidebar::kWidth);
        QCOMPARE(sidebar().scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // The content is taller than the window, so the column scrolls.
        QVERIFY(sidebar().scrollArea()->verticalScrollBar()->maximum() > 0);
        // A grid must be as tall as its width calls for. A smaller height would cut tiles off, and
        // a larger one would leave a gap in the column.
        for (ExampleGrid* each : grids())
            QCOMPARE(each->height(), each->heightForWidth(each->width()));
    }

    // ---- Captions and texts at the defaults and after changes

    void captionsAtTheDefaults()
    {
        QVERIFY(open());
        QCOMPARE(slider(QStringLiteral("Bump strength"))->caption(), QStringLiteral("Bump strength: 2.5"));
        // The kernel chips show a stored setting, so one of the three is selected at any time,
        // unlike the preset chips further down.
        QVERIFY(chip(QStringLiteral("Fine 3×3"))->isSelected());
        QVERIFY(!chip(QStringLiteral("Medium 5×5"))->isSelected());
        QVERIFY(!chip(QStringLiteral("Soft 7×7"))->isSelected());
        // The brick example is a 16-bit height map of 1024 × 1024.
        QCOMPARE(textOf("exportSummary"), QStringLiteral("OpenGL · 3×3 kernel · 1024 × 1024 · 16-bit"));
        auto* dropDown = sidebar().findChild<QComboBox*>(QStringLiteral("heightChannel"));
        QCOMPARE(dropDown->count(), 5);
        QCOMPARE(dropDown->currentText(), QStringLiteral("Luminance"));

        selectTab(3);
        QCOMPARE(slider(QStringLiteral("Depth exponent"))->caption(), QStringLiteral("Depth exponent: 1.00"));
        QCOMPARE(slider(QStringLiteral("Contrast boost"))->caption(), QStringLiteral("Contrast boost: 1.00"));
        selectTab(1);
        QCOMPARE(slider(QStringLiteral("Shininess"))->caption(), QStringLiteral("Shininess: 32"));
        QCOMPARE(slider(QStringLiteral("Specular intensity"))->caption(), QStringLiteral("Specular intensity: 0.80"));
    }

    void photoPrepSwitchShowsItsControls()
    {
        QVERIFY(open());
        // Found by object name while still hidden, since findChild does not look at visibility.
        QWidget* controls = sidebar().findChild<QWidget*>(QStringLiteral("photoControls"));
        QVERIFY(!controls->isVisible());
        QVERIFY(!chip(QStringLiteral("Printed detail"))->isVisible());

        tap(switchRow(QStringLiteral("Enable photo prep")));
        QVERIFY(state()._photoMode);
        QVERIFY(controls->isVisible());
        // The photo presets are actions and not a stored choice, so none of them looks selected,
        // even when the sliders stand at its values.
        for (const QString& name : photoPresetNames())
            QVERIFY2(chip(name)->isVisible() && !chip(name)->isSelected(), qPrintable(name));
        QCOMPARE(slider(QStringLiteral("Detail radius"))->caption(), QStringLiteral("Detail radius: 6"));
        QCOMPARE(slider(QStringLiteral("Detail amount"))->caption(), QStringLiteral("Detail amount: 0.80"));
        QCOMPARE(slider(QStringLiteral("Smoothing"))->caption(), QStringLiteral("Smoothing: 0.10"));
        QCOMPARE(slider(QStringLiteral("Contrast"))->caption(), QStringLiteral("Contrast: 1.10"));
        QVERIFY(switchRow(QStringLiteral("Invert height"))->isVisible());
        QCOMPARE(textOf("exportSummary"), QStringLiteral("OpenGL · 3×3 kernel · photo prep · 1024 × 1024 · 16-bit"));

        // The second tap must undo the first in full: the controls hide again and the summary
        // loses its "photo prep" part.
        tap(switchRow(QStringLiteral("Enable photo prep")));
        QVERIFY(!state()._photoMode);
        QVERIFY(!controls->isVisible());
        QCOMPARE(textOf("exportSummary"), QStringLiteral("OpenGL · 3×3 kernel · 1024 × 1024 · 16-bit"));
    }

    void slidersHaveTheirRanges_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<int>("divisions");
        // The range divided by the divisions is the step: 31 / 31 = 1 for the radius, 9.5 / 95 =
        // 0.1 for bump strength, 2.5 / 50 = 0.05 for contrast. Changing a range without its
        // divisions would give uneven steps.
        QTest::newRow("radius") << "Detail radius" << 1.0 << 32.0 << 31;
        QTest::newRow("amount") << "Detail amount" << 0.0 << 1.0 << 20;
        QTest::newRow("smoothing") << "Smoothing" << 0.0 << 1.0 << 20;
        QTest::newRow("contrast") << "Contrast" << 0.5 << 3.0 << 50;
        QTest::newRow("bump") << "Bump strength" << 0.5 << 10.0 << 95;
        QTest::newRow("shininess") << "Shininess" << 8.0 << 128.0 << 120;
        QTest::newRow("specular") << "Specular intensity" << 0.0 << 2.0 << 40;
        QTest::newRow("depth exponent") << "Depth exponent" << 0.2 << 3.0 << 56;
        QTest::newRow("contrast boost") << "Contrast boost" << 0.5 << 2.5 << 40;
    }
    void slidersHaveTheirRanges()
    {
        QFETCH(QString, label);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(int, divisions);
        QVERIFY(open());
        // No tab is chosen and photo prep stays off: sliders on hidden cards exist too and can be
        // found from the first tab.
        SettingSlider* control = slider(label);
        QVERIFY(control);
        QCOMPARE(control->minimum(), minimum);
        QCOMPARE(control->maximum(), maximum);
        QCOMPARE(control->divisions(), divisions);
        // The Qt slider inside counts whole steps from 0 up to the divisions. The real value is
        // worked out from the step, as stepValue() shows below.
        QCOMPARE(control->slider()->maximum(), divisions);
    }

    void wholeNumberCaptionsRoundHalvesAwayFromZero()
    {
        QVERIFY(open());
        // Both sliders move in steps of 1 and cannot land on a half, so the halves are put
        // straight into the state. 6.5 must read 7 and 32.5 must read 33.
        state().setState([&] {
            state()._prepRadius = 6.5;
            state()._shininess = 32.5;
        });
        settle();
        QCOMPARE(slider(QStringLiteral("Detail radius"))->caption(), QStringLiteral("Detail radius: 7"));
        QCOMPARE(slider(QStringLiteral("Shininess"))->caption(), QStringLiteral("Shininess: 33"));
    }

    void exportSummaryFollowsDirectXPreset()
    {
        QVERIFY(open());
        tap(chip(QStringLiteral("DirectX / Unreal")));
        QCOMPARE(textOf("exportSummary"), QStringLiteral("DirectX · 3×3 kernel · 1024 × 1024 · 16-bit"));
        QCOMPARE(switchRow(QStringLiteral("Invert green (Y axis)"))->subtitle(), QStringLiteral("DirectX standard (Y−)"));
        // A preset chip acts once and stays unselected. The kernel chip tapped below shows a
        // stored value and does become selected.
        QVERIFY(!chip(QStringLiteral("DirectX / Unreal"))->isSelected());
        tap(chip(QStringLiteral("Soft 7×7")));
        QCOMPARE(textOf("exportSummary"), QStringLiteral("DirectX · 7×7 kernel · 1024 × 1024 · 16-bit"));
        QVERIFY(chip(QStringLiteral("Soft 7×7"))->isSelected());
        QVERIFY(!chip(QStringLiteral("Fine 3×3"))->isSelected());
    }

    void greenAxisSubtitleFollowsTheSwitch()
    {
        QVERIFY(open());
        SwitchRow* row = switchRow(QStringLiteral("Invert green (Y axis)"));
        QCOMPARE(row->subtitle(), QStringLiteral("OpenGL standard (Y+)"));
        QVERIFY(!row->value());
        tap(row);
        QVERIFY(state()._invertY);
        QVERIFY(row->value());
        QCOMPARE(row->subtitle(), QStringLiteral("DirectX standard (Y−)"));
        tap(row);
        QCOMPARE(row->subtitle(), QStringLiteral("OpenGL standard (Y+)"));
    }

    void autoRotateSubtitleFollowsTheTab()
    {
        QVERIFY(open());
        selectTab(1);
        SwitchRow* row = switchRow(QStringLiteral("Auto-rotate light"));
        QCOMPARE(row->subtitle(), QStringLiteral("Or drag the preview to aim it"));
        selectTab(2);
        QCOMPARE(row->subtitle(), QStringLiteral("Or drag the sphere to aim it"));
        // Turning the switch off must leave the subtitle alone. Its words depend on the tab: the
        // sphere on tab 2, the preview on tab 1.
        tap(row);
        QVERIFY(!state()._autoRotate);
        QCOMPARE(row->subtitle(), QStringLiteral("Or drag the sphere to aim it"));
        selectTab(1);
        QCOMPARE(row->subtitle(), QStringLiteral("Or drag the preview to aim it"));
    }

    void heightSourceDropDownStoresTheChannel()
    {
        QVERIFY(open());
        // Loading the example has to be over first, because its own follow-up work could touch the
        // flag that is cleared below.
        QVERIFY(idle());
        auto* dropDown = sidebar().findChild<QComboBox*>(QStringLiteral("heightChannel"));
        state()._normalDirty = false;
        // Setting the index from code does not make Qt send activated(), which it keeps for
        // choices by the user. The case therefore sends the signal itself.
        dropDown->setCurrentIndex(2);
        emit dropDown->activated(2); // what choosing an item in the menu reports
        settle();
        QCOMPARE(state()._heightChannel, 2);
        QVERIFY(state()._normalDirty);
        // The other direction: a channel set in the state must move the drop-down. 4 is the last
        // of its five entries, as the index starts at 0.
        state().setState([&] { state()._heightChannel = 4; });
        settle();
        QCOMPARE(dropDown->currentText(), QStringLiteral("Alpha channel"));
    }

    // ---- Presets

    void quickPresets_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("strength");
        QTest::addColumn<bool>("invertY");
        QTest::addColumn<double>("kernel");
        QTest::addColumn<bool>("seamless");
        // The columns are the values expected after the tap. Each preset here clears the red axis
        // and sets the height channel back to 0, so those two are not in the table.
        QTest::newRow("default") << "Default (OpenGL)" << 2.5 << false << 1.0 << false;
        QTest::newRow("directx") << "DirectX / Unreal" << 2.5 << true << 1.0 << false;
        QTest::newRow("fine") << "Fine Detail" << 4.5 << false << 1.0 << false;
        QTest::newRow("deep") << "Deep Surface" << 5.0 << false << 2.0 << false;
        QTest::newRow("seamless") << "Seamless Tiled" << 3.0 << false << 1.0 << true;
    }
    void quickPresets()
    {
        QFETCH(QString, label);
        QFETCH(double, strength);
        QFETCH(bool, invertY);
        QFETCH(double, kernel);
        QFETCH(bool, seamless);
        QVERIFY(open());
        selectTab(1);
        QVERIFY(idle());
        // Moves each field that a preset sets away from its expected value, so a preset that skips
        // one fails. With strength 9 and kernel 3 no row could pass by chance. _prepRadius and
        // _shininess are changed as witnesses: they must still hold 20 and 50 afterwards.
        state().setState([&] {
            state()._strength = 9;
            state()._invertX = true;
            state()._invertY = !invertY;
            state()._heightChannel = 3;
            state()._kernelScale = 3;
            state()._seamless = !seamless;
            state()._prepRadius = 20;
            state()._shininess = 50;
        });
        settle();

        tap(chip(label));
        QCOMPARE(state()._strength, strength);
        QCOMPARE(state()._invertX, false);
        QCOMPARE(state()._invertY, invertY);
        QCOMPARE(state()._heightChannel, 0);
        QCOMPARE(state()._kernelScale, kernel);
        QCOMPARE(state()._seamless, seamless);
        // Nothing but the generator settings moves.
        QCOMPARE(state()._photoMode, false);
        QCOMPARE(state()._prepRadius, 20.0);
        QCOMPARE(state()._shininess, 50.0);
        QCOMPARE(state()._tab, 1);
        QVERIFY(!chip(label)->isSelected());
        QCOMPARE(slider(QStringLiteral("Bump strength"))->caption(),
                 QStringLiteral("Bump strength: ") + QString::number(strength, 'f', 1));
        // The normal render is rescheduled on this lit tab.
        QVERIFY(movesOnceAfter(clock(), kNormalDebounceMs, [&] { return state()._normalGeneration; }));
    }

    // A name that matches no preset ends with the default strength 2.5 and kernel 1.0, and the
    // normal render is still scheduled.
    void quickPresetWithUnknownNameStillReschedules()
    {
        QVERIFY(open());
        selectTab(1);
        QVERIFY(idle());
        state()._applyPreset(QStringLiteral("default")); // the names are case-sensitive
        QCOMPARE(state()._strength, 2.5);
        QCOMPARE(state()._kernelScale, 1.0);
        QVERIFY(movesOnceAfter(clock(), kNormalDebounceMs, [&] { return state()._normalGeneration; }));
    }

    void photoPresets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("smoothing");
        QTest::addColumn<double>("contrast");
        QTest::newRow("printed") << "Printed detail" << 6.0 << 0.85 << 0.05 << 1.05;
        QTest::newRow("soft") << "Soft surface" << 14.0 << 0.5 << 0.4 << 1.15;
        QTest::newRow("raw") << "Raw luminance" << 1.0 << 0.0 << 0.0 << 1.0;
    }
    void photoPresets()
    {
        QFETCH(QString, name);
        QFETCH(double, radius);
        QFETCH(double, amount);
        QFETCH(double, smoothing);
        QFETCH(double, contrast);
        QVERIFY(open());
        // The preset chips sit among the photo controls, which are hidden until photo prep is on,
        // so they cannot be tapped before this.
        tap(switchRow(QStringLiteral("Enable photo prep")));
        QVERIFY(idle());
        // The three values test two things: a photo preset must clear the inverted height but
        // leave the height channel and the tiling as they were.
        state().setState([&] {
            state()._prepInvert = true;
            state()._heightChannel = 2;
            state()._seamless = true;
        });
        settle();

        tap(chip(name));
        QCOMPARE(state()._photoMode, true);
        QCOMPARE(state()._prepRadius, radius);
        QCOMPARE(state()._prepAmount, amount);
        QCOMPARE(state()._prepSmoothing, smoothing);
        QCOMPARE(state()._prepContrast, contrast);
        QCOMPARE(state()._prepInvert, false);
        QCOMPARE(state()._heightChannel, 2);
        QCOMPARE(state()._seamless, true);
        QVERIFY(!chip(name)->isSelected());
        // Photo presets wait for the photo prep delay and count a prep run, where the quick
        // presets wait for the normal delay and count a render.
        QVERIFY(movesOnceAfter(clock(), kPhotoPrepDebounceMs, [&] { return state()._prepGeneration; }));
    }

    void photoPresetTurnsPhotoPrepOnWhateverTheName()
    {
        QVERIFY(open());
        QVERIFY(idle());
        state().setState([&] { state()._prepInvert = true; });
        // An unknown name still turns photo prep on and schedules a run. The radius and amount
        // keep their defaults, and the inverted height stays on, which a known preset would have
        // cleared.
        state()._applyPhotoPreset(QStringLiteral("No such preset"));
        QCOMPARE(state()._photoMode, true);
        QCOMPARE(state()._prepRadius, 6.0);
        QCOMPARE(state()._prepAmount, 0.8);
        QCOMPARE(state()._prepInvert, true);
        QVERIFY(movesOnceAfter(clock(), kPhotoPrepDebounceMs, [&] { return state()._prepGeneration; }));
    }

    // ---- The work that each kind of setting sets off

    void viewSettingsStartNoWork_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("control");
        QTest::newRow("shininess") << 1 << "Shininess";
        QTest::newRow("specular") << 2 << "Specular intensity";
        QTest::newRow("auto-rotate") << 1 << "Auto-rotate light";
        QTest::newRow("depth exponent") << 3 << "Depth exponent";
        QTest::newRow("contrast boost") << 3 << "Contrast boost";
        QTest::newRow("invert height map") << 3 << "Invert height map";
    }
    void viewSettingsStartNoWork()
    {
        QFETCH(int, tab);
        QFETCH(QString, control);
        QVERIFY(open());
        // With photo prep on, a setting wrongly wired to the generator or to the prep would
        // schedule a prep run, so the counters below would give it away.
        tap(switchRow(QStringLiteral("Enable photo prep")));
        selectTab(tab);
        QVERIFY(idle());
        const int prepRuns = state()._prepGeneration;
        const int renders = state()._normalGeneration;
        const ImagePtr height = state()._heightImage;
        const double shininess = state()._shininess, specular = state()._specular;
        const double exponent = state()._depthExponent, contrast = state()._depthContrast;
        const bool autoRotate = state()._autoRotate, invert = state()._depthInvert;

        // The table gives one name for either kind of control, and a null slider means that it is
        // a switch. The share 0.8 is far from the defaults: shininess 32 in 8 to 128 stands at 0.2
        // and specular 0.8 in 0 to 2 at 0.4, so the tap must change the value.
        if (SettingSlider* changed = slider(control))
            tapTrack(changed, 0.8);
        else
            tap(switchRow(control));
        // Makes sure that the tap hit its control. A tap that missed would start no work either,
        // and the checks below would pass without testing anything.
        const bool stored = shininess != state()._shininess || specular != state()._specular
                         || exponent != state()._depthExponent || contrast != state()._depthContrast
                         || autoRotate != state()._autoRotate || invert != state()._depthInvert;
        QVERIFY(stored);

        // The timers are looked at before flush() runs out the clock. After that neither counter
        // may have moved and the height image must be the same one.
        QVERIFY(!state()._prepTimer && !state()._normalTimer);
        clock().flush();
        QCOMPARE(state()._prepGeneration, prepRuns);
        QCOMPARE(state()._normalGeneration, renders);
        QCOMPARE(state()._heightImage, height);
    }

    void generatorChangeWithPhotoPrepRerunsPrepThenRenders()
    {
        QVERIFY(open());
        tap(switchRow(QStringLiteral("Enable photo prep")));
        selectTab(1);
        QVERIFY(idle());
        const int renders = state()._normalGeneration;

        // A share of 0.6 lies near 0.5 + 0.6 × 9.5 = 6.2, well away from the default 2.5.
        tapTrack(slider(QStringLiteral("Bump strength")), 0.6);
        QVERIFY(state()._strength != 2.5);
        QVERIFY(movesOnceAfter(clock(), kPhotoPrepDebounceMs, [&] { return state()._prepGeneration; }));
        // No render of its own: the one that follows the photo prep run.
        QCOMPARE(state()._normalGeneration, renders);
        // The prep works in the background, so its render comes in real time and needs a wait.
        // Reading the counter straight after the delay would be too early.
        QTRY_COMPARE_WITH_TIMEOUT(state()._normalGeneration, renders + 1, kWorkTimeoutMs);
        QVERIFY(idle());
        // With photo prep the height image is a result of its own and not the source image itself.
        QVERIFY(state()._heightImage != state()._sourceImage);
        QVERIFY(state()._normalImage);
    }

    void generatorChangeWithoutPhotoPrep_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("renders");
        // The first tab marks the normal map as out of date but starts no render, while a lit tab
        // starts one.
        QTest::newRow("normal map tab renders nothing") << 0 << 0;
        QTest::newRow("lit tab renders once") << 1 << 1;
    }
    void generatorChangeWithoutPhotoPrep()
    {
        QFETCH(int, tab);
        QFETCH(int, renders);
        QVERIFY(open());
        selectTab(tab);
        QVERIFY(idle());
        const int before = state()._normalGeneration;
        const int prepRuns = state()._prepGeneration;
        tap(switchRow(QStringLiteral("Seamless tiling")));
        QVERIFY(state()._seamless);
        QVERIFY(state()._normalDirty);
        // One millisecond before the delay ends nothing may have started, and at its end the
        // expected number of renders has. The flush afterwards shows that no second render was
        // waiting.
        clock().advance(kNormalDebounceMs - 1);
        QCOMPARE(state()._normalGeneration, before);
        clock().advance(1);
        QCOMPARE(state()._normalGeneration, before + renders);
        clock().flush();
        QCOMPARE(state()._normalGeneration, before + renders);
        // Photo prep is off here, so the change must not have gone through it.
        QCOMPARE(state()._prepGeneration, prepRuns);
    }

    void photoSettingSchedulesPhotoPrep()
    {
        QVERIFY(open());
        tap(switchRow(QStringLiteral("Enable photo prep")));
        QVERIFY(idle());
        // A share of 0.9 lies near 1 + 0.9 × 31 = 28.9. The check for more than 20 leaves room for
        // the margins at the ends of the track.
        tapTrack(slider(QStringLiteral("Detail radius")), 0.9);
        QVERIFY(state()._prepRadius > 20);
        QVERIFY(movesOnceAfter(clock(), kPhotoPrepDebounceMs, [&] { return state()._prepGeneration; }));
        QVERIFY(idle());
    }

    // A drag stores and follows up on every step it passes, not once at the end.
    void dragOfFiveStepsCallsTheFollowUpFiveTimes()
    {
        QVERIFY(open());
        QVERIFY(idle());
        SettingSlider* control = slider(QStringLiteral("Bump strength"));
        QSlider* track = control->slider();
        // Mouse events go to the window and not to the widget, so Qt finds the target as it does
        // for a real pointer. Positions are in window coordinates for that reason.
        QWindow* window = track->window()->windowHandle();
        const int startStep = track->value();
        // Starts at the centre of the handle. A press beside it would jump to the pointer and
        // change the value before the drag begins.
        QPoint pointer = inWindow(track, sliderHandleCentre(track, startStep));

        state()._normalDirty = false;
        QTest::mousePress(window, Qt::LeftButton, {}, pointer);
        settle();
        QCOMPARE(state()._strength, 2.5);
        QVERIFY2(!state()._normalDirty, "the press alone changed nothing");

        QList<double> stored;
        int followUps = 0;
        // Moves one pixel at a time so that no step is jumped over; some moves may change nothing.
        // The limit of 200 pixels ends the loop when the slider does not react, and the size check
        // below then fails.
        for (int pixel = 0; pixel < 200 && stored.size() < 5; ++pixel) {
            const double before = state()._strength;
            pointer += QPoint(1, 0);
            QTest::mouseMove(window, pointer);
            settle();
            // The flag is cleared after each follow-up, so the next one can be seen by itself.
            // Left set, it would count on pixels where nothing had changed.
            if (state()._normalDirty) {
                ++followUps;
                state()._normalDirty = false;
            }
            if (state()._strength != before)
                stored << state()._strength;
            // Compared after each pixel: a follow-up has to come together with a stored value, and
            // a move within one step must cause neither.
            QCOMPARE(followUps, int(stored.size()));
        }
        QCOMPARE(stored.size(), 5);
        // The default 2.5 is step 20, as (2.5 - 0.5) / 0.1 = 20. Steps 21 to 25 give 2.6, 2.7,
        // 2.8, 2.9 and 3.0, the last of which the caption shows after the release.
        for (int step = 1; step <= 5; ++step)
            QCOMPARE(stored[step - 1], stepValue(startStep + step, 0.5, 10, 95));

        QTest::mouseRelease(window, Qt::LeftButton, {}, pointer);
        settle();
        QVERIFY2(!state()._normalDirty, "the release alone changed nothing");
        QCOMPARE(control->caption(), QStringLiteral("Bump strength: 3.0"));
    }

    void tapOnTheTrackJumpsToThePointer()
    {
        QVERIFY(open());
        selectTab(1);
        SettingSlider* control = slider(QStringLiteral("Shininess"));
        QSlider* track = control->slider();
        // The spot where the handle would sit at step 90, so a single tap has to bring it there at
        // once and not move it by one page.
        const QPoint target = sliderHandleCentre(track, 90);
        tap(track, target);
        QCOMPARE(state()._shininess, 98.0); // 8 + 90 steps of 1
        QCOMPARE(control->caption(), QStringLiteral("Shininess: 98"));
    }

    // ---- Control kit

    void switchRowTogglesOnATapOnItsTitle()
    {
        QVERIFY(open());
        SwitchRow* row = switchRow(QStringLiteral("Invert red (X axis)"));
        // The title is part of the target as much as the switch itself, so a tap on either one
        // toggles the setting.
        tap(row->titleText());
        QVERIFY(state()._invertX);
        tap(row, QPoint(row->width() - 12, row->height() / 2)); // on the switch
        QVERIFY(!state()._invertX);
    }

    // A tap reports the opposite of the value shown and leaves that value alone; sync() is what
    // changes it. So the first tap asks for true while value() stays false, and after sync(true)
    // the next one asks for false. The owner of the setting stays its one source.
    void switchRowLeavesItsValueToTheCaller()
    {
        QList<bool> asked;
        SwitchRow row(QStringLiteral("Title"), [&](bool value) { asked << value; });
        row.sync(QStringLiteral("Subtitle"), false);
        row.resize(280, 44);
        row.show();
        // The window handle exists and the title has its place once the row is shown, and the
        // click below needs both.
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        // The row is a window of its own here, so the title's position in the row is also its
        // position in the window.
        QTest::mouseClick(row.windowHandle(), Qt::LeftButton, {}, row.titleText()->geometry().center());
        QCOMPARE(asked, QList<bool>{true});
        QVERIFY(!row.value());
        row.sync(QStringLiteral("Subtitle"), true);
        QTest::mouseClick(row.windowHandle(), Qt::LeftButton, {}, row.titleText()->geometry().center());
        QCOMPARE(asked, (QList<bool>{true, false}));
    }

    // The chip runs its callback once and leaves its selection as it is. What it shows comes from
    // sync(), so a tap that stores nothing cannot leave a wrong look behind.
    void chipKeepsItsLookWhenTapped()
    {
        int taps = 0;
        Chip chipWidget(QStringLiteral("Chip"), [&] { ++taps; });
        chipWidget.sync(true);
        chipWidget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chipWidget));
        QTest::mouseClick(chipWidget.windowHandle(), Qt::LeftButton, {}, chipWidget.rect().center());
        QCOMPARE(taps, 1);
        QVERIFY(chipWidget.isSelected());
    }

    void sliderThumbIsClampedIntoItsRange()
    {
        QList<double> changes;
        // Ten steps over 0 to 1, so values outside that range have to end at step 0 or 10.
        SettingSlider control(QStringLiteral("Level"), 10, 0, 1, [&](double value) { changes << value; });
        // The handle stops at the end of the range, but the caption keeps the text it was given:
        // -5 sits at step 0 and still reads "Level: -5".
        control.sync(QStringLiteral("-5"), -5);
        QCOMPARE(control.slider()->value(), 0);
        QCOMPARE(control.caption(), QStringLiteral("Level: -5"));
        control.sync(QStringLiteral("7"), 7);
        QCOMPARE(control.slider()->value(), 10);
        QCOMPARE(control.caption(), QStringLiteral("Level: 7"));
        QVERIFY2(changes.isEmpty(), "showing a value never reports a change");

        QVERIFY(open());
        // The same in the sidebar: 20 lies above the slider's maximum of 10, and showing it must
        // not cut the stored strength back.
        state().setState([&] { state()._strength = 20; });
        settle();
        QSlider* bump = slider(QStringLiteral("Bump strength"))->slider();
        QCOMPARE(bump->value(), bump->maximum());
        QCOMPARE(slider(QStringLiteral("Bump strength"))->caption(), QStringLiteral("Bump strength: 20.0"));
    }

    void stepsSnapToEqualDivisions()
    {
        QCOMPARE(stepValue(0, 0.5, 10, 95), 0.5);
        QCOMPARE(stepValue(95, 0.5, 10, 95), 10.0);
        // (2.5 - 0.5) / 0.1 = 20. The values -3 and 99 lie outside the range and go to the first
        // and last step instead of giving a step that does not exist.
        QCOMPARE(nearestStep(2.5, 0.5, 10, 95), 20);
        QCOMPARE(nearestStep(-3, 0.5, 10, 95), 0);
        QCOMPARE(nearestStep(99, 0.5, 10, 95), 95);
        QCOMPARE(nearestStep(0.525, 0, 1, 20), 11); // half a step rounds up
    }

    // ---- Source card and example grids

    void sourceLineNamesTheImageAndItsKeptSize()
    {
        // Holding the example back is the way to see the sidebar with no image; the second open()
        // starts over with the example loaded.
        QVERIFY(open(Example::heldBack));
        QCOMPARE(textOf("sourceLine"), QStringLiteral("No image loaded."));
        QVERIFY(open());
        QCOMPARE(textOf("sourceLine"), QStringLiteral("Brick height · 1024 × 1024"));
    }

    // A source larger than the working image says so under the source line,
    // and the export card offers both sizes; every load resets the choices.
    void exportCardOffersTheSourcesSizeAndDepth()
    {
        // With no image there is no size to offer: the size chip hides, the summary ends after the
        // kernel, and the depth stands at 8-bit.
        QVERIFY(open(Example::heldBack));
        QVERIFY(chip(QStringLiteral("8-bit"))->isSelected());
        QVERIFY(!sidebar().findChild<Chip*>(QStringLiteral("workingSizeChip"))->isVisible());
        QCOMPARE(textOf("exportSummary"), QStringLiteral("OpenGL · 3×3 kernel"));

        // The longer side is brought down to 2048 and the other follows: 2000 × 2048 / 3000 =
        // 1365.3, shown as 1365. Format_RGB32 has 8 bits per channel, which is why 8-bit stays
        // selected after the load.
        QImage photo(3000, 2000, QImage::Format_RGB32);
        photo.fill(QColor(120, 80, 40));
        // Queues the dialog's answer before the button is tapped, since the dialog double replies
        // from this list.
        doubles().dialogs->picks.push_back(
            std::optional<std::vector<PickedFile>>({{QStringLiteral("wall.png"), pngBytes(photo)}}));
        tap(button(QStringLiteral("Load image")));
        QTRY_COMPARE(textOf("sourceLine"), QStringLiteral("wall.png · 2048 × 1365"));
        settle();
        OneLineText* working = sidebar().findChild<OneLineText*>(QStringLiteral("workingSizeLine"));
        QVERIFY(working->isVisible());
        QCOMPARE(working->text(), QStringLiteral("Working at 2048 × 1365 of 3000 × 2000"));
        // Both pointers are kept across the next load, where the texts change and a search by the
        // old text would find nothing.
        Chip* workingSize = chip(QStringLiteral("Working size (2048 × 1365)"));
        Chip* fullSize = chip(QStringLiteral("Full size (3000 × 2000)"));
        QVERIFY(workingSize && fullSize);
        QVERIFY(workingSize->isSelected() && !fullSize->isSelected() && fullSize->isVisible());
        QVERIFY(chip(QStringLiteral("8-bit"))->isSelected() && !chip(QStringLiteral("16-bit"))->isSelected());
        QCOMPARE(textOf("exportSummary"), QStringLiteral("OpenGL · 3×3 kernel · 2048 × 1365 · 8-bit"));

        // The new labels wrap the row onto a second line.
        QTRY_VERIFY(fullSize->parentWidget()->rect().contains(fullSize->geometry()));
        tap(fullSize);
        tap(chip(QStringLiteral("16-bit")));
        QVERIFY(fullSize->isSelected() && !workingSize->isSelected());
        QVERIFY(chip(QStringLiteral("16-bit"))->isSelected() && !chip(QStringLiteral("8-bit"))->isSelected());
        QCOMPARE(textOf("exportSummary"), QStringLiteral("OpenGL · 3×3 kernel · 3000 × 2000 · 16-bit"));

        // The noise example is 16-bit and no larger than the working image.
        ExampleGrid* textures = grid(_textureExamples());
        // This load must undo the choice of full size. The depth then reads 16-bit because the
        // noise example is a 16-bit image, just as brick was at the start.
        tap(textures, textures->tileRect(3).center());
        QTRY_COMPARE(textOf("sourceLine"), QStringLiteral("Noise height · 1024 × 1024"));
        settle();
        QVERIFY(!working->isVisible());
        QVERIFY(!fullSize->isVisible());
        QCOMPARE(workingSize->text(), QStringLiteral("Working size (1024 × 1024)"));
        QVERIFY(workingSize->isSelected());
        QVERIFY(!state()._exportFullSize);
        QVERIFY(chip(QStringLiteral("16-bit"))->isSelected());
        QCOMPARE(textOf("exportSummary"), QStringLiteral("OpenGL · 3×3 kernel · 1024 × 1024 · 16-bit"));
    }

    void pickedFileShowsItsCappedSizeAndClearsTheHighlight()
    {
        QVERIFY(open());
        // Tile 0 is the brick example loaded at start, and -1 means that no tile is highlighted.
        QCOMPARE(grid(_textureExamples())->highlightedTile(), 0);
        // Exactly twice the working limit, so both sides are halved and 4096 × 2048 becomes 2048 ×
        // 1024.
        QImage big(4096, 2048, QImage::Format_Grayscale8);
        big.fill(128);
        doubles().dialogs->picks.push_back(
            std::optional<std::vector<PickedFile>>({{QStringLiteral("big.png"), pngBytes(big)}}));
        tap(button(QStringLiteral("Load image")));
        QCOMPARE(doubles().dialogs->pickRequests, 1);
        QTRY_COMPARE_WITH_TIMEOUT(textOf("sourceLine"), QStringLiteral("big.png · 2048 × 1024"), kWorkTimeoutMs);
        // A picked file belongs to neither grid, so both must lose their highlight.
        QCOMPARE(grid(_textureExamples())->highlightedTile(), -1);
        QCOMPARE(grid(_photoExamples())->highlightedTile(), -1);
        QCOMPARE(state()._photoMode, false);
    }

    void tileTapOpensItsExampleAndHighlightsIt()
    {
        QVERIFY(open());
        ExampleGrid* textures = grid(_textureExamples());
        tap(textures, textures->tileRect(3).center());
        // The selection and the highlight change with the tap itself, while the name follows when
        // the image has loaded, which is why that check waits.
        QCOMPARE(state()._selectedExample, _textureExamples()[3].path);
        QCOMPARE(textures->highlightedTile(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(state()._sourceName, std::optional<QString>(QStringLiteral("Noise height")),
                                  kWorkTimeoutMs);

        ExampleGrid* photos = grid(_photoExamples());
        tap(photos, photos->tileRect(4).center());
        QCOMPARE(photos->highlightedTile(), 4);
        // The two grids share one selection: lighting a tile in the second must clear the first.
        QCOMPARE(textures->highlightedTile(), -1);
        // A photo example also turns photo prep on, which a texture example does not.
        QTRY_VERIFY_WITH_TIMEOUT(state()._photoMode && state()._sourceName == QStringLiteral("Minifig belt"),
                                 kWorkTimeoutMs);
    }

    void quickButtonsOpenTheFirstRows()
    {
        QVERIFY(open());
        tap(button(QStringLiteral("Minifig")));
        QCOMPARE(state()._selectedExample, _photoExamples()[0].path);
        // Waits for the name and for the end of the work, so the next button is not tapped while
        // this load is still running.
        QTRY_VERIFY_WITH_TIMEOUT(state()._sourceName == QStringLiteral("Minifig front") && !state()._busy, kWorkTimeoutMs);
        QVERIFY(state()._photoMode);
        tap(button(QStringLiteral("Brick")));
        QCOMPARE(state()._selectedExample, _textureExamples()[0].path);
        QTRY_VERIFY_WITH_TIMEOUT(state()._sourceName == QStringLiteral("Brick height") && !state()._busy, kWorkTimeoutMs);
        // Going back to a texture example turns photo prep off again, though the photo before it
        // had turned it on.
        QVERIFY(!state()._photoMode);
    }

    void referenceRowsOpenTheSheetAndChangeNothing_data()
    {
        QTest::addColumn<int>("tile");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("closeWithCross");
        // The tiles count from 0, so 6 and 7 are the last two of the eight texture rows. They open
        // a picture to compare with and load nothing.
        QTest::newRow("brick, cross") << 6 << "Brick normal — reference" << true;
        QTest::newRow("noise, tap outside") << 7 << "Noise normal — reference" << false;
    }
    void referenceRowsOpenTheSheetAndChangeNothing()
    {
        QFETCH(int, tile);
        QFETCH(QString, title);
        QFETCH(bool, closeWithCross);
        QVERIFY(openWindow());
        QVERIFY(idle());
        // Taken before the tap and compared with the sheet open. The list of requested assets is
        // among them, so a reference tile that began to load as an example would show up.
        const auto selected = state()._selectedExample;
        const auto name = state()._sourceName;
        const ImagePtr height = state()._heightImage;
        const QStringList requested = doubles().assets->requested;

        ExampleGrid* textures = grid(_textureExamples());
        tap(textures, textures->tileRect(tile).center());
        auto* sheet = screen().findChild<ModalSheet*>();
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("referenceTitle"))->text(), title);
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("referenceNote"))->text(),
                 QStringLiteral("Bundled reference normal map."));
        QVERIFY(sheet->findChild<QWidget*>(QStringLiteral("referenceImage"))->isVisible());
        // The card may be 620 × 660 at most and keeps 24 pixels free on each side of the window,
        // which leaves room to tap outside it.
        const QRect card = sheet->card()->geometry();
        QVERIFY(card.width() <= 620 && card.height() <= 660);
        QVERIFY(screen().rect().adjusted(24, 24, -24, -24).contains(card));

        QCOMPARE(state()._selectedExample, selected);
        QCOMPARE(state()._sourceName, name);
        QCOMPARE(state()._heightImage, height);
        QCOMPARE(doubles().assets->requested, requested);
        // The highlight stays on the loaded brick example and does not move to the tapped
        // reference tile.
        QCOMPARE(textures->highlightedTile(), 0);

        // The two rows try the two ways out. The point (6, 6) lies inside the 24-pixel margin and
        // so beside the card.
        if (closeWithCross)
            tap(sheet->findChild<QPushButton*>(QStringLiteral("closeReference")));
        else
            QTest::mouseClick(screen().windowHandle(), Qt::LeftButton, {}, QPoint(6, 6));
        QTRY_VERIFY(!screen().findChild<ModalSheet*>());
        QCOMPARE(state()._heightImage, height);
    }

    // ---- Keyboard and availability

    void shortcutsReachTheirActions()
    {
        QVERIFY(openWindow());
        QVERIFY(idle());
        // Qt gives window shortcuts to the active window, so the keys below would be lost without
        // this.
        screen().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen()));
        // The keys count from 1 and the tabs from 0: Ctrl+3 gives tab 2, Ctrl+4 tab 3 and Ctrl+1
        // tab 0.
        QTest::keyClick(&screen(), Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(state()._tab, 2);
        QTest::keyClick(&screen(), Qt::Key_4, Qt::ControlModifier);
        QCOMPARE(state()._tab, 3);
        QTest::keyClick(&screen(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(state()._tab, 0);
        QTest::keyClick(&screen(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE(doubles().dialogs->pickRequests, 1);
        QTest::keyClick(&screen(), Qt::Key_E, Qt::ControlModifier);
        // The save dialog is asked for after the export's background work, hence the long limit.
        // The name's ending tells which map was exported.
        QTRY_COMPARE_WITH_TIMEOUT(doubles().dialogs->saveRequests.size(), size_t(1), kWorkTimeoutMs);
        QVERIFY(doubles().dialogs->saveRequests[0].proposedName.endsWith(QStringLiteral("_normal.png")));
        // The first export must be over before the next key is pressed, so that the second save
        // request surely comes from that key.
        QTRY_VERIFY_WITH_TIMEOUT(!state()._busy, kWorkTimeoutMs);
        QTest::keyClick(&screen(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(doubles().dialogs->saveRequests.size(), size_t(2), kWorkTimeoutMs);
        QVERIFY(doubles().dialogs->saveRequests[1].proposedName.endsWith(QStringLiteral("_height.png")));
    }

    void noControlIsDisabledWhileWorkRuns()
    {
        QVERIFY(open());
        tap(button(QStringLiteral("Minifig")));
        // The flag is set by the tap itself, with no wait, so the loop below really runs while the
        // load is under way.
        QVERIFY(state()._busy);
        // Goes through the inner widgets of the controls as well. On a failure the class name
        // tells which kind of widget was disabled.
        for (QWidget* widget : sidebar().findChildren<QWidget*>())
            QVERIFY2(widget->isEnabled(), qPrintable(widget->metaObject()->className()));
        // Lets the load finish inside this case, so it does not run on while the fixtures are
        // taken down.
        QTRY_VERIFY_WITH_TIMEOUT(!state()._busy, kWorkTimeoutMs);
    }
};

QTEST_MAIN(SidebarTest)
#include "tst_sidebar.moc"
