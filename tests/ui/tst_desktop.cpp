// The app as a citizen of the desktop: its command line, what it remembers,
// its shortcuts, keyboard and screen-reader access, legible captions, and the
// small layout promises (pill, badge, source line, bottom message).

#include "app/main_screen_state.h"
#include "app/shortcuts.h"
#include "platform_doubles.h"
#include "shell/app_command_line.h"
#include "shell/bottom_message.h"
#include "shell/main_screen.h"
#include "shell/vuredare_app.h"
#include "ui/controls/control_kit.h"
#include "ui/controls/header.h"
#include "ui/controls/sidebar.h"
#include "ui/controls/workspace.h"
#include "ui/look/palette.h"
#include "ui/stage/example_grid.h"
#include "ui/stage/footer.h"
#include "ui/stage/help_sheet.h"
#include "ui/stage/stage_area.h"
#include "ui/stage/tab_strip.h"
#include "ui/stage/viewport.h"
#include "ui/stage/viewport_layers.h"
#include "vuredare_build_info.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace vuredare;
using namespace vuredare::test;

namespace {

// WCAG 2 relative luminance and contrast ratio.
double relativeLuminance(const QColor& colour)
{
    // Undoes the sRGB transfer curve for one channel in 0 to 1: a straight line near black, a
    // power curve above it. The weighted sum needs these linear values; the weights add up to 1,
    // so white gives 1 and black gives 0.
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The order of the arguments does not matter, since the lighter colour goes on top of the
// fraction. The result runs from 1 for equal colours to 21 for black and white: (1 + 0.05) / (0 +
// 0.05). The added 0.05 also keeps the divisor above zero for black.
double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Blends a translucent colour onto a background that is taken as opaque, as the alpha of `bottom`
// is ignored. With a top alpha of 0.7, each channel is 70 % top and 30 % bottom, and the result is
// opaque.
QColor over(const QColor& top, const QColor& bottom)
{
    const double alpha = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * alpha + bottom.redF() * (1 - alpha)),
                            float(top.greenF() * alpha + bottom.greenF() * (1 - alpha)),
                            float(top.blueF() * alpha + bottom.blueF() * (1 - alpha)));
}

// Counts the pixels whose red, green and blue each differ from the wanted colour by at most 23
// levels, so that slightly blended edges of a drawn shape still count.
int countNear(const QImage& image, const QColor& colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < 24 && std::abs(pixel.green() - colour.green()) < 24
                && std::abs(pixel.blue() - colour.blue()) < 24)
                ++count;
        }
    return count;
}

// Puts a widget's rectangle into window coordinates. Widgets with different parents can only be
// tested for overlap once they share these.
QRect inWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

} // namespace

// Runs each test against a newly built app: init() replaces the platform doubles and opens the
// window, cleanup() tears it down. A test that needs a restart calls cleanup() and open() itself,
// and changes the doubles between the two when the new run should find something there.
class DesktopTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VuredareApp> root_;
    Doubles doubles_;
    // Usable only while root_ lives, so cleanup() clears the two together.
    MainScreen* screen_ = nullptr;
    // One folder serves all tests of the run, so files written by one test are still there for the
    // next.
    QTemporaryDir folder_;

    MainScreenState& state() { return screen_->state(); }
    Workspace& workspace() { return screen_->workspace(); }
    TabStrip* tabs() { return workspace().stage()->tabStrip(); }

    // Builds the app on the doubles as they are now, so anything the start should find must be put
    // in them first. It comes back only when the window is exposed, a height map exists and
    // nothing is busy; the tests rely on that idle state.
    void open(std::optional<QString> startFile = std::nullopt)
    {
        root_ = std::make_unique<VuredareApp>(*qApp);
        screen_ = &root_->build(doubles_.platform(), std::move(startFile));
        QVERIFY(QTest::qWaitForWindowExposed(screen_));
        QTRY_VERIFY_WITH_TIMEOUT(state()._heightImage && !state()._busy, 10000);
    }

    // Returns the first child of the given type whose text matches exactly, or null. Hidden
    // widgets are found too, so a match does not mean that the user can see it.
    template <typename Widget>
    Widget* byText(const QString& text)
    {
        for (Widget* widget : screen_->findChildren<Widget*>())
            if (widget->text() == text)
                return widget;
        return nullptr;
    }

    // Matches the label alone, without the value, and returns null if no slider has it.
    SettingSlider* sliderLabelled(const QString& label)
    {
        for (SettingSlider* slider : screen_->findChildren<SettingSlider*>())
            if (slider->label() == label)
                return slider;
        return nullptr;
    }

    // Moves focus onto `widget` with the Tab key, as a keyboard user would.
    bool tabInto(QWidget* widget)
    {
        screen_->activateWindow();
        if (!QTest::qWaitForWindowActive(screen_))
            return false;
        // Focus changes reach the window through the display server's
        // events, which a loaded machine delivers late: wait for each.
        QWidget* before = widget->previousInFocusChain();
        // Focus starts one step earlier in the chain, so a single Tab has to land on the widget.
        // That makes this helper a check of the tab order as well.
        before->setFocus();
        if (!QTest::qWaitFor([&] { return before->hasFocus(); }))
            return false;
        QTest::keyClick(before, Qt::Key_Tab);
        return QTest::qWaitFor([&] { return widget->hasFocus(); });
    }

private slots:
    void init()
    {
        // The old doubles may hold settings and dialog requests from the test before, so they are
        // replaced before the app is built on them.
        doubles_ = Doubles();
        open();
    }
    // Some tests call this halfway through to restart the app. The second call after the test, or
    // one without an open app, does no harm, since resetting an empty pointer does nothing.
    void cleanup()
    {
        root_.reset();
        screen_ = nullptr;
    }

    // ---- Command line

    void theCommandLineNamesAtMostOneFile_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("file"); // relative to the working folder
        using Action = AppCommandLine::Action;
        QTest::newRow("nothing") << QStringList{} << int(Action::Run) << QString();
        QTest::newRow("relative file") << QStringList{"textures/wall.png"} << int(Action::Run) << "textures/wall.png";
        QTest::newRow("up a folder") << QStringList{"../wall.png"} << int(Action::Run) << "../wall.png";
        QTest::newRow("spaces and non-ascii") << QStringList{"große Wand 1.png"} << int(Action::Run) << "große Wand 1.png";
        // After a bare "--" nothing is read as an option any more, which is the way to name a file
        // that begins with a dash.
        QTest::newRow("leading dash after --") << QStringList{"--", "-wall.png"} << int(Action::Run) << "-wall.png";
        QTest::newRow("help") << QStringList{"--help"} << int(Action::ShowHelp) << QString();
        QTest::newRow("version") << QStringList{"--version"} << int(Action::ShowVersion) << QString();
        QTest::newRow("two files") << QStringList{"a.png", "b.png"} << int(Action::Reject) << QString();
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << int(Action::Reject) << QString();
    }
    void theCommandLineNamesAtMostOneFile()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, file);
        const QString working = folder_.filePath(QStringLiteral("work"));
        // The program name goes first, as in the argument list of a real process. This test never
        // creates the working folder, so the parser has to resolve the name as text, without
        // looking at the disk.
        const AppCommandLine line = parseAppCommandLine(QStringList{"vuredare"} + arguments, working);
        QCOMPARE(int(line.action), action);
        // An empty column means that no file may be reported at all. Otherwise the name is joined
        // to the working folder and tidied: "../wall.png" seen from "work" becomes "wall.png" in
        // the folder above it.
        if (file.isEmpty())
            QCOMPARE(line.file, std::nullopt);
        else
            QCOMPARE(line.file, std::optional(QDir::cleanPath(working + QLatin1Char('/') + file)));
        if (line.action == AppCommandLine::Action::ShowVersion)
            QCOMPARE(line.text, QStringLiteral("vuredare %1\n").arg(QLatin1String(kVersion)));
        if (line.action == AppCommandLine::Action::ShowHelp)
            QVERIFY(line.text.startsWith(QStringLiteral("Usage: vuredare [options] [FILE]\n")));
        if (line.action == AppCommandLine::Action::Reject)
            QVERIFY(line.text.contains(QStringLiteral("--help")));
    }

    void aFileGivenAtStartIsWhatTheWindowOpensWith()
    {
        // init() has already opened an app without a file, so that one is closed before the start
        // under test.
        cleanup();
        const QString path = folder_.filePath(QStringLiteral("start here.png"));
        QImage pixels(40, 24, QImage::Format_RGBA8888);
        pixels.fill(Qt::gray);
        QVERIFY(pixels.save(path));
        open(path);
        QCOMPARE(state()._sourceName, std::optional(QStringLiteral("start here.png")));
        QCOMPARE(state()._sourceImage->width(), 40);
        // The state already holds the name here; the pill may take it over a little later, so it
        // is polled.
        QTRY_COMPARE(workspace().header()->statusPill()->content().text, QStringLiteral("start here.png"));
    }

    void theDesktopKnowsTheWindowByItsEntryAndIcon()
    {
        // Desktop shells use this name to tie a window to its desktop entry, and with it to the
        // entry's icon and title.
        QCOMPARE(QGuiApplication::desktopFileName(), QString::fromLatin1(kAppId));
        QVERIFY(!QApplication::windowIcon().isNull());
        // An icon object can be non-null and still have nothing to draw, so a pixmap is asked for
        // as well.
        QVERIFY(!screen_->windowIcon().pixmap(48, 48).isNull());
        QCOMPARE(QApplication::applicationVersion(), QString::fromLatin1(kVersion));
    }

    // ---- Remembered between runs

    void theWindowReopensWithItsLastSizeAndPlace()
    {
        screen_->setGeometry(QRect(60, 40, 1111, 777));
        QTRY_COMPARE(screen_->size(), QSize(1111, 777));
        // Closing is what writes the geometry, so it must come before the settings are carried
        // over to the next run.
        screen_->close();
        QVERIFY(doubles_.settings->value(remembered::windowGeometry).isValid());
        // Only the settings survive the restart. All other doubles are new, so the size compared
        // at the end can come from nowhere else among them.
        const auto settings = doubles_.settings;
        cleanup();
        doubles_ = Doubles();
        doubles_.settings = settings;
        open();
        QCOMPARE(screen_->size(), QSize(1111, 777));
    }

    void generatorSettingsAreNotRemembered()
    {
        // A setting is changed first, so that there is something that could wrongly be written on
        // closing.
        state().setState([&] { state()._strength = 7; });
        screen_->close();
        // The check goes by key prefix: only remembered folders and window data are allowed, so a
        // new kind of stored key makes this test fail until it is added here.
        for (const QString& key : doubles_.settings->values.keys())
            QVERIFY2(key.startsWith(QStringLiteral("folders/")) || key.startsWith(QStringLiteral("window/")),
                     qPrintable(key));
    }

    // ---- Shortcuts

    void everyShortcutIsNamedOnItsButtonAndInTheHelp()
    {
        // The shortcut line is the last line of the tour text; text added after it would break
        // this comparison.
        const QString help = quickTourText().section(QLatin1Char('\n'), -1);
        QCOMPARE(help, shortcuts::helpLine());
        QList<QKeySequence> bound;
        for (const QShortcut* shortcut : workspace().findChildren<QShortcut*>())
            bound << shortcut->key();
        QList<QKeySequence> expected{shortcuts::loadImage(), shortcuts::exportNormal(), shortcuts::exportHeight()};
        for (int tab = 0; tab < 4; ++tab)
            expected << shortcuts::selectTab(tab);
        // The equal counts and the lookups below work together: every expected key is bound, and
        // there is no extra one. That makes three commands and four tabs, seven in all.
        QCOMPARE(bound.size(), expected.size());
        for (const QKeySequence& keys : expected)
            QVERIFY2(bound.contains(keys), qPrintable(keys.toString()));
        // The tab keys are listed as a range, the first and the last.
        for (const QKeySequence& keys : {shortcuts::loadImage(), shortcuts::exportNormal(), shortcuts::exportHeight(),
                                         shortcuts::selectTab(0), shortcuts::selectTab(3)})
            QVERIFY2(help.contains(keys.toString(QKeySequence::NativeText)), qPrintable(keys.toString()));
        QCOMPARE(byText<QPushButton>(QStringLiteral("Load image"))->toolTip(), QStringLiteral("Load image (Ctrl+O)"));
        QCOMPARE(byText<QPushButton>(QStringLiteral("Normal PNG"))->toolTip(),
                 QStringLiteral("Export the normal map (Ctrl+E)"));
        QCOMPARE(byText<QPushButton>(QStringLiteral("Height PNG"))->toolTip(),
                 QStringLiteral("Export the height map (Ctrl+Shift+E)"));
        // Tabs count from 0 but their keys from 1, so tab 0 must name Ctrl+1 and tab 3 Ctrl+4.
        for (int tab = 0; tab < 4; ++tab)
            QVERIFY(tabs()->tab(tab)->toolTip().endsWith(QStringLiteral("(Ctrl+%1)").arg(tab + 1)));
    }

    void aDoubleCtrlEOpensOneSaveDialog()
    {
        // Shortcuts fire only in the active window, so the key presses have to wait for
        // activation.
        screen_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen_));
        QTest::keyClick(screen_, Qt::Key_E, Qt::ControlModifier);
        // The second press follows with no wait, and must not ask for another file name.
        QTest::keyClick(screen_, Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(!state()._busy);
        QCOMPARE(doubles_.dialogs->saveRequests.size(), size_t(1));
    }

    // ---- Keyboard and screen readers

    void theTabsTakeFocusAndTheArrowsMoveAlongThem()
    {
        QVERIFY(tabInto(tabs()->tab(0)));
        // Left on the first tab stays where it is; the focus does not wrap round to the last.
        QTest::keyClick(tabs()->tab(0), Qt::Key_Left);
        QVERIFY(tabs()->tab(0)->hasFocus());
        QTest::keyClick(tabs()->tab(0), Qt::Key_Right);
        QTest::keyClick(tabs()->tab(1), Qt::Key_Right);
        QVERIFY(tabs()->tab(2)->hasFocus());
        // The arrows move the focus alone. The shown tab changes only when Space or Return is
        // pressed on the focused one.
        QCOMPARE(state()._tab, 0);
        QTest::keyClick(tabs()->tab(2), Qt::Key_Space);
        QCOMPARE(state()._tab, 2);
        QTest::keyClick(tabs()->tab(2), Qt::Key_Right);
        QTest::keyClick(tabs()->tab(3), Qt::Key_Return);
        QCOMPARE(state()._tab, 3);

        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(tabs()->tab(3));
        QCOMPARE(tab->role(), QAccessible::PageTab);
        QCOMPARE(tab->text(QAccessible::Name), QStringLiteral("Height / displacement"));
        // The accessible state follows the widget, which may update after the main state has
        // changed, so it is polled.
        QTRY_VERIFY(tab->state().selected);
        QVERIFY(!QAccessible::queryAccessibleInterface(tabs()->tab(0))->state().selected);
        // A screen reader presses a tab through this interface without any key or mouse event, and
        // it has to have the same effect.
        QAccessible::queryAccessibleInterface(tabs()->tab(1))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(state()._tab, 1);
    }

    void theExampleTilesTakeFocusAndTheArrowsMoveAmongThem()
    {
        ExampleGrid* grid = screen_->findChildren<ExampleGrid*>().first();
        QVERIFY(tabInto(grid));
        QCOMPARE(grid->focusedTile(), 0);
        // Right goes from tile 0 to 1 and Down from 1 to 4, so a row holds three tiles.
        QTest::keyClick(grid, Qt::Key_Right);
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->focusedTile(), 4);
        QCOMPARE(grid->accessibleName(), grid->rows()[4].label);
        QTest::keyClick(grid, Qt::Key_Down);
        // The first Down reaches tile 7. There is no tile 10 below it, so the second leaves the
        // focus in place.
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->focusedTile(), 7);
        QTest::keyClick(grid, Qt::Key_Up);
        QTest::keyClick(grid, Qt::Key_Enter);
        QCOMPARE(state()._selectedExample, std::optional(grid->rows()[4].path));
        // The first load has to finish before the next tile is chosen, so that the second choice
        // starts from an idle state.
        QTRY_VERIFY_WITH_TIMEOUT(state()._sourceName == grid->rows()[4].label && !state()._busy, 10000);
        QTest::keyClick(grid, Qt::Key_Left);
        QTest::keyClick(grid, Qt::Key_Space);
        QCOMPARE(state()._selectedExample, std::optional(grid->rows()[3].path));
    }

    void everySwitchRowIsACheckableElementNamedByItsTitle()
    {
        const QList<SwitchRow*> rows = screen_->findChildren<SwitchRow*>();
        // Without a lower bound the loop below would pass on an empty list.
        QVERIFY(rows.size() >= 7);
        for (SwitchRow* row : rows) {
            QAccessibleInterface* element = QAccessible::queryAccessibleInterface(row);
            QCOMPARE(element->role(), QAccessible::CheckBox);
            QCOMPARE(element->text(QAccessible::Name), row->title());
            QCOMPARE(element->text(QAccessible::Description), row->subtitle());
            QVERIFY(element->state().checkable);
            // The accessible flags are bit fields of an integer type, so the cast gives QCOMPARE
            // two values of the same type.
            QCOMPARE(bool(element->state().checked), row->value());
        }
        SwitchRow* autoRotate = nullptr;
        for (SwitchRow* row : rows)
            if (row->title() == QStringLiteral("Auto-rotate light"))
                autoRotate = row;
        QVERIFY(autoRotate);
        QVERIFY(QAccessible::queryAccessibleInterface(autoRotate)->state().checked);
        // Space on the focused row toggles the setting; the element follows.
        state()._selectTab(2);
        QTRY_VERIFY(autoRotate->isVisible());
        QVERIFY(tabInto(autoRotate));
        QTest::keyClick(autoRotate, Qt::Key_Space);
        QTRY_VERIFY(!state()._autoRotate);
        QTRY_VERIFY(!QAccessible::queryAccessibleInterface(autoRotate)->state().checked);
    }

    void theStrengthSliderReportsItsValueNotItsStep()
    {
        SettingSlider* strength = sliderLabelled(QStringLiteral("Bump strength"));
        QVERIFY(strength);
        // QSlider itself counts in whole steps. Assistive tools must get the setting's own number
        // instead, with its real range and step size.
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(strength->slider());
        QCOMPARE(element->role(), QAccessible::Slider);
        QCOMPARE(element->text(QAccessible::Name), QStringLiteral("Bump strength"));
        QCOMPARE(element->text(QAccessible::Value), QStringLiteral("2.5"));
        QAccessibleValueInterface* value = element->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toDouble(), 2.5);
        QCOMPARE(value->minimumValue().toDouble(), 0.5);
        QCOMPARE(value->maximumValue().toDouble(), 10.0);
        // 0.1 has no exact binary form, hence a tolerance in place of an exact comparison.
        QVERIFY(std::abs(value->minimumStepSize().toDouble() - 0.1) < 1e-9);
        // A value between two steps snaps to the nearest: 4.04 lies 35.4 steps of 0.1 above the
        // minimum of 0.5, which rounds to 35 and gives 4.0.
        value->setCurrentValue(4.04);
        QCOMPARE(state()._strength, 4.0);
        QTRY_COMPARE(element->text(QAccessible::Value), QStringLiteral("4.0"));
    }

    void keyboardFocusIsVisible_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("chip") << "chip";
        QTest::newRow("slider") << "slider";
        QTest::newRow("switch") << "switch";
        QTest::newRow("tab") << "tab";
        QTest::newRow("example tile") << "tile";
    }
    void keyboardFocusIsVisible()
    {
        QFETCH(QString, what);
        QWidget* widget = nullptr;
        if (what == QLatin1String("chip"))
            widget = byText<Chip>(QStringLiteral("Fine Detail"));
        else if (what == QLatin1String("slider"))
            widget = sliderLabelled(QStringLiteral("Bump strength"))->slider();
        else if (what == QLatin1String("switch"))
            widget = screen_->findChildren<SwitchRow*>().first();
        else if (what == QLatin1String("tab"))
            widget = tabs()->tab(1);
        else
            widget = screen_->findChildren<ExampleGrid*>().first();
        QVERIFY(widget && widget->isVisible());
        // The count before focusing is the baseline, because a widget may already contain pixels
        // close to the ring colour. The focused picture must have more than 20 above it: with 5
        // before, at least 26.
        const int unfocused = countNear(widget->grab().toImage(), palette::focusRing);
        QVERIFY(tabInto(widget));
        const int focused = countNear(widget->grab().toImage(), palette::focusRing);
        QVERIFY2(focused > unfocused + 20,
                 qPrintable(QStringLiteral("%1 ring pixels, %2 before").arg(focused).arg(unfocused)));
    }

    void smallCaptionsMeetFourAndAHalfToOne_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");
        // Cards are painted with a translucent colour, and contrast is only defined for opaque
        // ones. So the visible mix is worked out first: 0xB3 of 255 is about 70 % raised surface
        // over the plain surface.
        const QColor card = over(palette::withAlpha(palette::raisedSurface, 0xB3), palette::surface);
        const QList<std::pair<const char*, QColor>> backgrounds{{"background", palette::background},
                                                                {"surface", palette::surface},
                                                                {"raised surface", palette::raisedSurface},
                                                                {"card", card}};
        // Each of the three text colours is paired with each of the four backgrounds, twelve rows
        // in all; a new background in the list is tested with all three.
        for (const auto& [name, colour] : backgrounds) {
            QTest::addRow("faint on %s", name) << palette::faintText << colour;
            QTest::addRow("muted on %s", name) << palette::mutedText << colour;
            QTest::addRow("primary on %s", name) << palette::primaryText << colour;
        }
    }
    void smallCaptionsMeetFourAndAHalfToOne()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        // 4.5 to 1 is the WCAG level AA minimum for text of normal size. On failure the measured
        // ratio is printed.
        QVERIFY2(contrastRatio(text, background) >= 4.5, qPrintable(QString::number(contrastRatio(text, background))));
    }

    // ---- Layout promises

    void thePillsWidthAndTextChangeTogether_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("busy after idle") << QStringList{"Brick height", "Building normal map…", "Brick height"};
        QTest::newRow("short and long names") << QStringList{"a.png", "Decoding a much longer file name than before.png…",
                                                             "No image loaded", "Building normal map…"};
    }
    void thePillsWidthAndTextChangeTogether()
    {
        QFETCH(QStringList, texts);
        StatusPill* pill = workspace().header()->statusPill();
        bool active = false;
        for (const QString& text : texts) {
            // Flips at every text, so the pill is tested going both into and out of its active
            // look while the text changes.
            active = !active;
            pill->setContent({text, active});
            // No turn of the event loop between: this is what the next frame paints.
            QCOMPARE(pill->width(), std::min(pill->sizeHint().width(), int(StatusPill::kMaxWidth)));
            // Text that comes within 40 pixels of the maximum width, or goes past it, may be
            // shortened; anything narrower has to appear whole.
            if (pill->fontMetrics().horizontalAdvance(text) < StatusPill::kMaxWidth - 40)
                QCOMPARE(pill->shownText(), text);
        }
    }

    void aLongNameIsShortenedAndTheFactsAfterItKept_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("facts");
        QTest::newRow("material preview") << 1 << " · OpenGL Y+ · material preview";
        QTest::newRow("sphere preview") << 2 << " · OpenGL Y+ · sphere preview";
    }
    void aLongNameIsShortenedAndTheFactsAfterItKept()
    {
        QFETCH(int, tab);
        QFETCH(QString, facts);
        // 105 characters in all, meant to be too long for both the badge and the source line. It
        // begins with a known word so that the kept part can be recognised.
        const QString name = QStringLiteral("castle courtyard stone wall, north side, ") + QString(60, QLatin1Char('x'))
                           + QStringLiteral(".png");
        // Only the name is replaced. The loaded image stays, which is why the source line still
        // reports 1024 × 1024.
        state().setState([&] { state()._sourceName = name; });
        state()._selectTab(tab);
        Viewport* viewport = workspace().stage()->viewport();
        RenderBadge* badge = viewport->badge();
        // text() holds the full string and shownText() what is painted. The name may lose its end,
        // but the facts after it must remain complete.
        QTRY_COMPARE(badge->text(), name + facts);
        QVERIFY(badge->shownText().endsWith(QStringLiteral("…") + facts));
        QVERIFY(badge->shownText().startsWith(QStringLiteral("castle")));
        QVERIFY(badge->geometry().right() < viewport->width() - 1);

        auto* source = workspace().sidebar()->findChild<OneLineText*>(QStringLiteral("sourceLine"));
        QTRY_COMPARE(source->text(), name + QStringLiteral(" · 1024 × 1024"));
        QVERIFY(source->shownText().endsWith(QStringLiteral("… · 1024 × 1024")));
        // Measured with the widget's own font: the shortened text has to fit, and not just end in
        // the right words.
        QVERIFY(source->fontMetrics().horizontalAdvance(source->shownText()) <= source->width());
    }

    void theBottomMessageCoversNeitherBadgeNorFooterNorSidebar()
    {
        state()._selectTab(1);
        // A name of 120 letters makes the badge as wide as it gets, the hardest case for keeping
        // the message clear of it.
        state().setState([&] { state()._sourceName = QString(120, QLatin1Char('n')); });
        state()._showMessage(QStringLiteral("Export failed: a long reason that wraps over more than one line of the "
                                            "message, so that its height grows as real messages do"));
        BottomMessage& message = screen_->bottomMessage();
        QTRY_VERIFY(message.isShowing());
        const QRect shown = inWindow(&message);
        const StageArea* stage = workspace().stage();
        QVERIFY(!shown.intersects(inWindow(stage->viewport()->badge())));
        QVERIFY(!shown.intersects(inWindow(stage->footer())));
        QVERIFY(!shown.intersects(inWindow(workspace().sidebar())));
        QVERIFY(!shown.intersects(inWindow(workspace().header())));
        QVERIFY(inWindow(stage->viewport()).contains(shown));
        // And it stays clear when the window changes size.
        screen_->resize(1050, 640);
        QTRY_COMPARE(screen_->size(), QSize(1050, 640));
        // The new layout may come after the resize, so the overlap is polled and the rectangles
        // are taken afresh on each try.
        QTRY_VERIFY(!inWindow(&message).intersects(inWindow(stage->viewport()->badge())));
        QVERIFY(inWindow(stage->viewport()).contains(inWindow(&message)));
    }
};

// prepare() has to run before the QApplication is constructed, and open() needs the application to
// exist. The test object is declared after the application, so it is destroyed first, along with
// the widgets it still holds.
int main(int argc, char** argv)
{
    VuredareApp::prepare();
    QApplication app(argc, argv);
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktop.moc"
