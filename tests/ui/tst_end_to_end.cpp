// Drives the real window the way a user does: synthetic clicks and drags
// through the platform's window, the scripted file dialogs, real files out.

#include "app/main_screen_state.h"
#include "pipeline/png_encoder.h"
#include "shell/main_screen.h"
#include "shell/vuredare_app.h"
#include "ui/controls/control_kit.h"
#include "ui/controls/sidebar.h"
#include "ui/stage/stage_texts.h"
#include "ui/stage/tab_strip.h"
#include "ui/stage/viewport_layers.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

// Plays two user sessions on one real window and checks the state, the widgets and the PNG files
// that come out. The window is opened once without an image and stays open, so the second test
// begins with whatever the first left behind. File dialogs are answered from queues, which have to
// be filled before the button that opens the dialog is clicked. Slow work is awaited by polling
// the state, and the exported files are read back from temporary folders.
class EndToEndTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowFixture> window_;

public:
    static void initMain() { VuredareApp::prepare(); }

private:
    MainScreen& screen() { return window_->screen(); }
    MainScreenState& state() { return window_->state(); }
    Sidebar& sidebar() { return window_->sidebar(); }
    // The drag sends its mouse events to the native window, so they take the route of real input,
    // and Qt decides which widget lies under the pointer.
    QWindow* window() { return screen().windowHandle(); }

    template <typename T>
    T* find(const std::function<bool(T*)>& matches)
    {
        return findWidget<T>(&screen(), matches);
    }

    // The text has to match exactly. The same helper serves the example buttons, the loader and
    // the exports.
    void clickButton(const QString& text)
    {
        tap(find<QPushButton>([&](QPushButton* button) { return button->text() == text; }));
    }

    void clickSwitch(const QString& title)
    {
        tap(find<SwitchRow>([&](SwitchRow* row) { return row->title() == title; }));
    }

    // Presses the slider's handle and drags it to the right in small moves.
    void dragRight(QSlider* slider, int pixels)
    {
        // The drag starts on the handle at its current value, because a press elsewhere on the
        // track would not take hold of it.
        QPoint pointer = inWindow(slider, sliderHandleCentre(slider, slider->value()));
        QTest::mousePress(window(), Qt::LeftButton, {}, pointer);
        // Moves in steps of 4 pixels until the distance is reached: 60 takes 15 moves, and 10
        // would be rounded up to 12.
        for (int moved = 0; moved < pixels; moved += 4) {
            pointer += QPoint(4, 0);
            QTest::mouseMove(window(), pointer);
        }
        QTest::mouseRelease(window(), Qt::LeftButton, {}, pointer);
    }

    // The member hides the free function of the same name, so the namespace has to be spelled out;
    // without it the call would look for this method.
    bool idle() { return test::idle(state(), window_->clock()); }

    // Runs one export through the scripted save dialog and returns the file.
    QString exportThrough(const QString& buttonText, const QString& path)
    {
        // The spy is set up before the click, so a message sent at once is caught too.
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        window_->doubles().dialogs->saves.push_back(std::optional<QString>(path));
        clickButton(buttonText);
        // An empty result stands for any failure, be it a timeout or a message that does not begin
        // with "Saved ". In the second case the message is logged, to show why the export failed.
        if (!QTest::qWaitFor([&] { return !messages.isEmpty(); }, kWorkTimeoutMs))
            return {};
        const QString message = messages.first().first().toString();
        if (!message.startsWith(QStringLiteral("Saved ")))
            qWarning("export said: %s", qPrintable(message));
        return message.startsWith(QStringLiteral("Saved ")) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        window_ = std::make_unique<WindowFixture>();
        // Start without an image, so that the "Brick" button is what loads it.
        QVERIFY(window_->open(Example::heldBack, QSize(1400, 920)));
        QVERIFY(!state()._heightImage);
        // The assets double stops refusing files from here on, so the examples can be loaded by
        // the tests.
        window_->doubles().assets->failures.clear();
    }

    void cleanupTestCase() { window_.reset(); }

    void aUserSessionFromLoadToExport()
    {
        // Load the brick example.
        clickButton(QStringLiteral("Brick"));
        QTRY_VERIFY_WITH_TIMEOUT(state()._heightImage && !state()._busy, kWorkTimeoutMs);
        QCOMPARE(state()._sourceName, std::optional<QString>(QStringLiteral("Brick height")));
        auto* sourceLine = sidebar().findChild<OneLineText*>(QStringLiteral("sourceLine"));
        QTRY_COMPARE(sourceLine->text(), QStringLiteral("Brick height · 1024 × 1024"));
        QVERIFY(idle());

        // Move "Bump strength" on the normal-map tab: nothing is rendered.
        auto* bump = find<SettingSlider>([](SettingSlider* s) { return s->label() == QStringLiteral("Bump strength"); });
        // The counter is read before the drag, so the comparisons below can tell both "no render"
        // and "exactly one".
        const int renders = state()._normalGeneration;
        dragRight(bump->slider(), 60);
        QVERIFY(state()._strength > 3.5);
        // How far the drag takes the value depends on the slider's width, so the caption is
        // compared with the state and not with a fixed number.
        QTRY_COMPARE(bump->caption(), QStringLiteral("Bump strength: ") + QString::number(state()._strength, 'f', 1));
        // Flushing runs whatever the drag may have put off until later. If the counter still has
        // not moved, no render was waiting either.
        window_->clock().flush();
        QCOMPARE(state()._normalGeneration, renders);
        QVERIFY(state()._normalDirty);

        // Switch to "Material preview": the stale normal map is rendered at once.
        auto* tabs = screen().findChild<TabStrip*>();
        QVERIFY(tabs);
        tap(tabs->tab(1));
        QCOMPARE(state()._tab, 1);
        QTRY_VERIFY_WITH_TIMEOUT(state()._normalImage && !state()._normalDirty, kWorkTimeoutMs);
        // One more than before the drag: the whole series of slider moves costs a single render
        // once the map is needed.
        QCOMPARE(state()._normalGeneration, renders + 1);
        QVERIFY(
            find<SettingSlider>([](SettingSlider* s) { return s->label() == QStringLiteral("Shininess"); })->isVisible());

        // Photo prep on, then off again.
        clickSwitch(QStringLiteral("Enable photo prep"));
        QVERIFY(state()._photoMode);
        QVERIFY(idle());
        // With photo prep on, the height map is a processed copy; with it off, it must equal the
        // source again.
        QVERIFY(state()._heightImage != state()._sourceImage);
        clickSwitch(QStringLiteral("Enable photo prep"));
        QVERIFY(!state()._photoMode);
        QVERIFY(idle());
        QCOMPARE(state()._heightImage, state()._sourceImage);

        // Export both maps through the save dialog.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString normalPath = exportThrough(QStringLiteral("Normal PNG"),
                                                 folder.filePath(QStringLiteral("out_normal.png")));
        QVERIFY(!normalPath.isEmpty());
        QVERIFY(idle());
        const QString heightPath = exportThrough(QStringLiteral("Height PNG"),
                                                 folder.filePath(QStringLiteral("out_height.png")));
        QVERIFY(!heightPath.isEmpty());
        // Exactly one dialog was opened for each export, in this order, so entry 0 belongs to the
        // normal map and entry 1 to the height map.
        QCOMPARE(window_->doubles().dialogs->saveRequests.size(), size_t(2));
        QVERIFY(window_->doubles().dialogs->saveRequests[0].proposedName.endsWith(QStringLiteral("_normal.png")));
        QVERIFY(window_->doubles().dialogs->saveRequests[1].proposedName.endsWith(QStringLiteral("_height.png")));

        const QSize size(state()._heightImage->width(), state()._heightImage->height());
        for (const QString& path : {normalPath, heightPath}) {
            QImageReader reader(path);
            QCOMPARE(reader.format(), QByteArray("png"));
            QCOMPARE(reader.size(), size);
        }

        // A tangent-space normal map of a mostly flat wall is mostly blue.
        const QImage normal = QImage(normalPath).convertToFormat(QImage::Format_RGBA8888);
        // Every fourth pixel in both directions is enough: a map of 1024 × 1024 gives 256 × 256 =
        // 65536 samples, of which more than 52428 must be bluish.
        qint64 bluish = 0;
        for (int y = 0; y < normal.height(); y += 4)
            for (int x = 0; x < normal.width(); x += 4) {
                const QColor pixel = normal.pixelColor(x, y);
                // A surface facing straight out is stored as roughly (128, 128, 255), so blue has
                // to be both high and at least as strong as the other two.
                if (pixel.blue() > 160 && pixel.blue() >= pixel.red() && pixel.blue() >= pixel.green())
                    ++bluish;
            }
        const qint64 sampled = qint64(normal.height() / 4) * (normal.width() / 4);
        QVERIFY2(bluish > sampled * 8 / 10, qPrintable(QStringLiteral("%1 of %2 bluish").arg(bluish).arg(sampled)));

        // The height map is grey and not flat.
        const QImage height = QImage(heightPath).convertToFormat(QImage::Format_RGBA8888);
        // Both start at the opposite end of the range, so the first sample sets them.
        int darkest = 255, lightest = 0;
        for (int y = 0; y < height.height(); y += 8)
            for (int x = 0; x < height.width(); x += 8) {
                const QColor pixel = height.pixelColor(x, y);
                QCOMPARE(pixel.red(), pixel.green());
                QCOMPARE(pixel.green(), pixel.blue());
                darkest = std::min(darkest, pixel.red());
                lightest = std::max(lightest, pixel.red());
            }
        QVERIFY(lightest - darkest > 64);
    }

    // A source larger than the working image, exported at its full size: the
    // overlay's bar follows the export tile by tile, and its Cancel stops it
    // and leaves no file; the next export runs to the end.
    void aFullSizeExportShowsItsProgressAndItsCancelStopsIt()
    {
        // Four channels of 16 bits make 8 bytes a pixel, about 192 MB for this image. It is
        // therefore released below, as soon as it has been encoded.
        QImage source(6000, 4000, QImage::Format_RGBA64);
        for (int y = 0; y < source.height(); ++y) {
            auto* pixel = reinterpret_cast<quint16*>(source.scanLine(y));
            for (int x = 0; x < source.width(); ++x, pixel += 4) {
                // The largest value is 7 × 5999 + 3 × 3999 = 53990, so the remainder never wraps
                // and the picture is one smooth slope.
                pixel[0] = pixel[1] = pixel[2] = quint16((x * 7 + y * 3) % 65536);
                pixel[3] = 65535;
            }
        }
        window_->doubles().dialogs->picks.push_back(
            std::optional<std::vector<PickedFile>>({{QStringLiteral("wall.png"), encodePng(source)}}));
        source = QImage();
        clickButton(QStringLiteral("Load image"));
        QTRY_VERIFY_WITH_TIMEOUT(state()._sourceName == QStringLiteral("wall.png") && !state()._busy, kWorkTimeoutMs);
        QVERIFY(idle());
        // The chip's label carries the size of the source, so finding it also shows that the full
        // dimensions were kept after loading.
        tap(find<Chip>([](Chip* chip) { return chip->text() == QStringLiteral("Full size (6000 × 4000)"); }));
        QVERIFY(state()._exportFullSize);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("wall_normal.png"));
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        window_->doubles().dialogs->saves.push_back(std::optional<QString>(path));
        clickButton(QStringLiteral("Normal PNG"));
        auto* overlay = screen().findChild<BusyOverlay*>();
        QVERIFY(overlay);
        // No value means that no export is running, and it counts as 0 here. Waiting for more than
        // a fifth makes sure that the cancel falls in the middle of the work.
        QTRY_VERIFY_WITH_TIMEOUT(state()._exportProgress.value_or(0) > 0.2, kWorkTimeoutMs);
        settle();
        QVERIFY(overlay->isVisible() && overlay->cancelButton()->isVisible());
        // The export moves on while the test looks: the bar shows the share
        // of the last rebuild, never more than the state's.
        const double shown = overlay->progressBar()->fraction();
        QVERIFY2(shown > 0.2 && shown <= *state()._exportProgress, qPrintable(QString::number(shown)));
        // The text has to come from the same fraction as the bar, so the two cannot disagree.
        QCOMPARE(overlay->percentText(), progressText(shown));

        tap(overlay->cancelButton());
        // Checked without waiting: the tap alone has to free the state, even if background work
        // takes longer to stop.
        QVERIFY(!state()._busy && !state()._exportProgress);
        settle();
        QVERIFY(!overlay->isVisible());
        // Hidden files are listed too, so a half-written temporary file would be noticed. The list
        // is polled, as clearing up may finish after the cancel.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                                  QStringList(), kWorkTimeoutMs);
        // A cancelled export is neither a success nor a failure to report, so it stays silent.
        QVERIFY(messages.isEmpty());

        // The same path is used again, which shows that the cancelled run left nothing in the way.
        // The size read back is that of the source, not of the smaller working image.
        QCOMPARE(exportThrough(QStringLiteral("Normal PNG"), path), path);
        QImageReader reader(path);
        QCOMPARE(reader.size(), QSize(6000, 4000));
    }
};

QTEST_MAIN(EndToEndTest)
#include "tst_end_to_end.moc"
