/*
 * Runs the main window under Qt Test and checks its look, the status pill, the tutorial sheet, the
 * timed bottom messages, file drops and a failed shader asset. init() builds a new window for each
 * case and cleanup() drops it, so what one case sets does not reach the next. The cases change
 * MainScreenState or send input events, then read the widgets back. Message times run on the
 * fixture's manual clock, while loading and closing sheets happen later and are waited for with
 * the QTRY macros. main() calls VuredareApp::prepare() before it makes the QApplication.
 */
#include "app/main_screen_state.h"
#include "shell/bottom_message.h"
#include "shell/main_screen.h"
#include "shell/vuredare_app.h"
#include "test_support.h"
#include "ui/controls/header.h"
#include "ui/controls/sidebar.h"
#include "ui/controls/workspace.h"
#include "ui/look/palette.h"
#include "ui/stage/help_sheet.h"
#include "ui/stage/modal_sheet.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

class ShellTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> window_;
    // Borrowed from window_, which owns the screen. A case that builds the window again has to
    // fetch this pointer again, as the last case does.
    MainScreen* screen_ = nullptr;

    MainScreenState& state() { return screen_->state(); }
    // Message times pass when a case advances this clock, so four seconds on screen cost no real
    // waiting.
    ManualScheduler& clock() { return window_->clock(); }

    QPushButton* tutorialButton() { return screen_->findChild<QPushButton*>(QStringLiteral("tutorialButton")); }
    // Searches again on each call and gives null when no sheet is open. The cases wait for that
    // null to know that a sheet has gone, and they do not hold on to a deleted one.
    ModalSheet* openSheet() { return screen_->findChild<ModalSheet*>(); }

private slots:
    void init()
    {
        window_ = std::make_unique<WindowFixture>();
        QVERIFY(window_->build());
        screen_ = &window_->screen();
    }
    // screen_ dangles from here until the next init() sets it.
    void cleanup() { window_.reset(); }

    void theWindowIsDarkAndTitled()
    {
        QCOMPARE(screen_->windowTitle(), QStringLiteral("Vuredare & DID Uredizad"));
        QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Vuredare & DID Uredizad"));
        const QImage shot = screen_->grab().toImage();
        // Far from the header and the sidebar: the screen's background.
        QCOMPARE(QApplication::palette().color(QPalette::Window), palette::background);
        QCOMPARE(QApplication::palette().color(QPalette::WindowText), palette::primaryText);
        QVERIFY(shot.width() > Sidebar::kWidth);
        QCOMPARE(screen_->workspace().sidebar()->width(), Sidebar::kWidth);
    }

    // The first row sets both flags, which fixes their order: the render text wins. An empty name
    // stands for a state with no source name.
    void theStatusPillFollowsTheWork_data()
    {
        QTest::addColumn<bool>("rendering");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("active");
        QTest::newRow("render wins over busy") << true << true << "a.png"
                                               << "Building normal map…" << true;
        QTest::newRow("busy") << false << true << "a.png"
                              << "Decoding a.png…" << true;
        QTest::newRow("idle with an image") << false << false << "a.png"
                                            << "a.png" << false;
        QTest::newRow("idle without an image") << false << false << ""
                                               << "No image loaded" << false;
    }
    void theStatusPillFollowsTheWork()
    {
        QFETCH(bool, rendering);
        QFETCH(bool, busy);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, active);
        // The example loaded at start must be in first, or its late result could overwrite the
        // values set below.
        QTRY_VERIFY_WITH_TIMEOUT(!state()._busy && state()._sourceName, kWorkTimeoutMs);
        // The flags are set by hand with no work behind them, so each pill state holds still while
        // it is checked.
        state().setState([&] {
            state()._renderingNormal = rendering;
            state()._busy = busy;
            state()._busyText = QStringLiteral("Decoding a.png…");
            state()._sourceName = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
        });
        // The content function is checked at once, the widget with a retry, because the pill takes
        // up a state change later.
        QCOMPARE(statusPillContent(state()).text, text);
        QCOMPARE(statusPillContent(state()).active, active);
        StatusPill* pill = screen_->workspace().header()->statusPill();
        QTRY_COMPARE(pill->content().text, text);
        QVERIFY(pill->width() <= StatusPill::kMaxWidth);
    }

    void aLongNameNeverWidensThePill()
    {
        state().setState([&] { state()._sourceName = QString(200, QLatin1Char('w')) + QStringLiteral(".png"); });
        StatusPill* pill = screen_->workspace().header()->statusPill();
        // 200 letters and the four characters of ".png" make 204: the pill keeps the whole name in
        // its content while its width stays capped.
        QTRY_COMPARE(pill->content().text.size(), 204);
        QVERIFY(pill->sizeHint().width() <= StatusPill::kMaxWidth);
    }

    void tutorialOpensTheQuickTourAtAnyTime()
    {
        state().setState([&] { state()._busy = true; });
        QTest::mouseClick(tutorialButton(), Qt::LeftButton);
        QTRY_VERIFY(openSheet());
        auto* title = openSheet()->findChild<QLabel*>(QStringLiteral("sheetTitle"));
        QCOMPARE(title->text(), QStringLiteral("Quick tour"));
        // The whole text is compared, so a change to the tour or to a shortcut it lists has to be
        // made here as well.
        QCOMPARE(
            quickTourText(),
            QStringLiteral(
                "1. Load a height map or a standard colour image.\n"
                "2. Adjust photo prep, bump strength and filter scale.\n"
                "3. Compare OpenGL and DirectX output.\n"
                "4. Use the 3D tab to test the surface under a moving light.\n"
                "5. Export the normal or height map as a PNG.\n"
                "\n"
                "Roughness and AO maps in the examples are reference inputs; this build generates height and normal maps.\n"
                "Shortcuts: Ctrl+O load an image · Ctrl+E export the normal map · Ctrl+Shift+E export the height map · "
                "Ctrl+1 to Ctrl+4 choose a tab · Ctrl+Z undo and Ctrl+Shift+Z redo a setting · "
                "0 fit, 1 1:1, + and - zoom; the wheel zooms, a middle or space drag pans."));
        // The search gives no object name, so it counts on Close being the first button found in
        // the sheet.
        auto* close = openSheet()->findChild<QPushButton*>();
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(!openSheet());
    }

    void aTapOutsideClosesTheSheetAndChangesNothing()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!state()._busy && state()._sourceImage, kWorkTimeoutMs);
        const ImagePtr image = state()._sourceImage;
        const int tab = state()._tab;
        QTest::mouseClick(tutorialButton(), Qt::LeftButton);
        QTRY_VERIFY(openSheet());
        // The point is in the sheet's own coordinates, close to its corner and so outside the
        // card.
        QTest::mouseClick(openSheet(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!openSheet());
        QCOMPARE(state()._sourceImage, image);
        QCOMPARE(state()._tab, tab);
    }

    void anOpenSheetHoldsBackTheShortcutsAndEscapeClosesIt()
    {
        // Qt hands window shortcuts to the active window, so without this step the key presses
        // below could do nothing for the wrong reason.
        screen_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen_));
        QTest::mouseClick(tutorialButton(), Qt::LeftButton);
        QTRY_VERIFY(openSheet());
        QTest::keyClick(openSheet()->focusWidget() ? openSheet()->focusWidget() : openSheet(), Qt::Key_3,
                        Qt::ControlModifier);
        // Ctrl+3 would choose tab 2, as the keys count from 1 and _tab from 0. Staying at 0 shows
        // that the sheet held the key back.
        QCOMPARE(state()._tab, 0);
        QTest::keyClick(openSheet(), Qt::Key_Escape);
        QTRY_VERIFY(!openSheet());
        // The same key again with the sheet closed, which proves that the shortcut works and that
        // it was the sheet that stopped it.
        QTest::keyClick(screen_, Qt::Key_3, Qt::ControlModifier);
        QTRY_COMPARE(state()._tab, 2);
    }

    // Checks the exact edge: the text stands at kShowMs - 1 and is gone as the current message one
    // millisecond later. The widget itself must be hidden once kFadeMs more has passed.
    void aMessageShowsForFourSeconds()
    {
        BottomMessage& message = screen_->bottomMessage();
        state()._showMessage(QStringLiteral("only"));
        QCOMPARE(message.currentText(), QStringLiteral("only"));
        clock().advance(BottomMessage::kShowMs - 1);
        QCOMPARE(message.currentText(), QStringLiteral("only"));
        clock().advance(1);
        QVERIFY(!message.isShowing());
        clock().advance(BottomMessage::kFadeMs);
        QVERIFY(!message.isVisible());
    }

    // A new message cuts the first short after 1000 ms but waits for its fade. Its own kShowMs
    // counts from the end of that fade, not from the call.
    void aSecondMessageSendsTheFirstAwayAtOnce()
    {
        BottomMessage& message = screen_->bottomMessage();
        state()._showMessage(QStringLiteral("first"));
        QCOMPARE(message.currentText(), QStringLiteral("first"));
        clock().advance(1000);
        state()._showMessage(QStringLiteral("second"));
        QVERIFY(!message.isShowing());
        QCOMPARE(message.text(), QStringLiteral("first")); // fading out
        clock().advance(BottomMessage::kFadeMs);
        QCOMPARE(message.currentText(), QStringLiteral("second"));
        // The second stays its full time, then leaves.
        clock().advance(BottomMessage::kShowMs - 1);
        QCOMPARE(message.currentText(), QStringLiteral("second"));
        clock().advance(1);
        QVERIFY(!message.isShowing());
        clock().advance(BottomMessage::kFadeMs);
        QVERIFY(!message.isVisible());
    }

    void droppingAnImageFileOntoTheWindowLoadsIt()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!state()._busy && state()._sourceName, kWorkTimeoutMs);
        // The folder is deleted with its file at the end of the case, so the wait for the new name
        // below also keeps the file there while it is read.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("dropped.png"));
        QImage pixels(30, 20, QImage::Format_RGBA8888);
        pixels.fill(Qt::darkGray);
        QVERIFY(pixels.save(path));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        // Both events hold a pointer to the same mime data, which must outlive them. A real drop
        // also comes after an accepted enter event, so both are sent.
        QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(screen_, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(screen_, &drop);
        QTRY_COMPARE_WITH_TIMEOUT(state()._sourceName, std::optional<QString>(QStringLiteral("dropped.png")),
                                  kWorkTimeoutMs);
        QCOMPARE(state()._sourceImage->width(), 30);
    }

    void aMissingProgramKeepsTheSpinnerForGood()
    {
        // Replaces the window that init() built, this time with one shader asset set to fail.
        QVERIFY(window_->build(WindowFixture::kSize, [](Doubles& doubles) {
            doubles.assets->failures[QStringLiteral("shaders/lighting_preview.frag")] = QStringLiteral("missing");
        }));
        screen_ = &window_->screen();
        QTRY_COMPARE_WITH_TIMEOUT(window_->doubles().log->lines.size(), 1, kWorkTimeoutMs);
        // With no work left running, shaders that are not ready now will not become ready later.
        // The failure shows as one log line and no message to the user.
        QVERIFY(finishBackgroundWork());
        QVERIFY(!shadersReady(state()));
        QVERIFY(!screen_->bottomMessage().isVisible());
    }
};

int main(int argc, char** argv)
{
    VuredareApp::prepare();
    QApplication app(argc, argv);
    ShellTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_shell.moc"
