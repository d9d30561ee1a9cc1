// Drives the real window the way a user does: synthetic clicks and drags
// through the platform's window, the scripted file dialogs, real files out.

#include "app/main_screen_state.h"
#include "app/shell/main_screen.h"
#include "app/shell/vuredare_app.h"
#include "platform_doubles.h"
#include "ui/controls/control_kit.h"
#include "ui/controls/sidebar.h"
#include "ui/controls/workspace.h"
#include "ui/stage/tab_strip.h"

#include <QApplication>
#include <QImageReader>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

namespace {
const QString kBrickPath = QStringLiteral("assets/examples/brick_heightmap.png");
}

class EndToEndTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VuredareApp> root_;
    Doubles doubles_;
    MainScreen* screen_ = nullptr;

public:
    static void initMain() { VuredareApp::prepare(); }

private:
    MainScreenState& state() { return screen_->state(); }
    Sidebar& sidebar() { return *screen_->workspace().sidebar(); }
    QWindow* window() { return screen_->windowHandle(); }

    template <typename T>
    T* find(const std::function<bool(T*)>& matches)
    {
        for (T* widget : screen_->findChildren<T*>())
            if (matches(widget))
                return widget;
        return nullptr;
    }

    // The widget's point in window coordinates, scrolled into view first.
    QPoint onScreen(QWidget* widget, QPoint local)
    {
        if (sidebar().isAncestorOf(widget)) {
            sidebar().scrollArea()->ensureWidgetVisible(widget, 0, 60);
            QCoreApplication::processEvents();
        }
        return widget->mapTo(screen_, local);
    }

    void click(QWidget* widget)
    {
        QVERIFY(widget);
        QTest::mouseClick(window(), Qt::LeftButton, {}, onScreen(widget, widget->rect().center()));
        QCoreApplication::processEvents();
    }

    void clickButton(const QString& text)
    {
        click(find<QPushButton>([&](QPushButton* button) { return button->text() == text; }));
    }

    void clickSwitch(const QString& title)
    {
        click(find<SwitchRow>([&](SwitchRow* row) { return row->title() == title; }));
    }

    // Presses the slider's handle and drags it to the right in small moves.
    void dragRight(QSlider* slider, int pixels)
    {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = option.sliderValue = slider->value();
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        QPoint pointer = onScreen(slider, handle.center());
        QTest::mousePress(window(), Qt::LeftButton, {}, pointer);
        for (int moved = 0; moved < pixels; moved += 4) {
            pointer += QPoint(4, 0);
            QTest::mouseMove(window(), pointer);
        }
        QTest::mouseRelease(window(), Qt::LeftButton, {}, pointer);
    }

    bool idle()
    {
        return QTest::qWaitFor([&] {
            const bool prepPending = state()._prepTimer && state()._prepTimer->isActive();
            const bool renderPending = state()._normalTimer && state()._normalTimer->isActive();
            return !prepPending && !renderPending && !state()._busy && !state()._renderingNormal;
        }, 20000);
    }

    // Runs one export through the scripted save dialog and returns the file.
    QString exportThrough(const QString& buttonText, const QString& path)
    {
        QSignalSpy messages(&state(), &MainScreenState::messageRequested);
        doubles_.dialogs->saves.push_back(std::optional<QString>(path));
        clickButton(buttonText);
        if (!QTest::qWaitFor([&] { return !messages.isEmpty(); }, 20000))
            return {};
        const QString message = messages.first().first().toString();
        if (!message.startsWith(QStringLiteral("Saved ")))
            qWarning("export said: %s", qPrintable(message));
        return message.startsWith(QStringLiteral("Saved ")) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        root_ = std::make_unique<VuredareApp>(*qApp);
        // Start without an image, so that the "Brick" button is what loads it.
        doubles_.assets->failures.insert(kBrickPath, QStringLiteral("held back by the test"));
        screen_ = &root_->build(doubles_.platform());
        screen_->resize(1400, 920);
        QVERIFY(QTest::qWaitForWindowExposed(screen_));
        QTRY_VERIFY_WITH_TIMEOUT(doubles_.assets->requested.contains(kBrickPath) && !state()._busy, 10000);
        QVERIFY(!state()._heightImage);
        doubles_.assets->failures.clear();
    }

    void cleanupTestCase() { root_.reset(); }

    void aUserSessionFromLoadToExport()
    {
        // Load the brick example.
        clickButton(QStringLiteral("Brick"));
        QTRY_VERIFY_WITH_TIMEOUT(state()._heightImage && !state()._busy, 10000);
        QCOMPARE(state()._sourceName, std::optional<QString>(QStringLiteral("Brick height")));
        auto* sourceLine = sidebar().findChild<OneLineText*>(QStringLiteral("sourceLine"));
        QTRY_COMPARE(sourceLine->text(), QStringLiteral("Brick height · 1024 × 1024"));
        QVERIFY(idle());

        // Move "Bump strength" on the normal-map tab: nothing is rendered.
        auto* bump = find<SettingSlider>([](SettingSlider* s) { return s->label() == QStringLiteral("Bump strength"); });
        const int renders = state()._normalGeneration;
        dragRight(bump->slider(), 60);
        QVERIFY(state()._strength > 3.5);
        QTRY_COMPARE(bump->caption(), QStringLiteral("Bump strength: ") + QString::number(state()._strength, 'f', 1));
        QTest::qWait(300);
        QCOMPARE(state()._normalGeneration, renders);
        QVERIFY(state()._normalDirty);

        // Switch to "Material preview": the stale normal map is rendered at once.
        auto* tabs = screen_->findChild<TabStrip*>();
        QVERIFY(tabs);
        click(tabs->tab(1));
        QCOMPARE(state()._tab, 1);
        QTRY_VERIFY(state()._normalImage && !state()._normalDirty);
        QCOMPARE(state()._normalGeneration, renders + 1);
        QVERIFY(find<SettingSlider>([](SettingSlider* s) { return s->label() == QStringLiteral("Shininess"); })->isVisible());

        // Photo prep on, then off again.
        clickSwitch(QStringLiteral("Enable photo prep"));
        QVERIFY(state()._photoMode);
        QVERIFY(idle());
        QVERIFY(state()._heightImage != state()._sourceImage);
        clickSwitch(QStringLiteral("Enable photo prep"));
        QVERIFY(!state()._photoMode);
        QVERIFY(idle());
        QCOMPARE(state()._heightImage, state()._sourceImage);

        // Export both maps through the save dialog.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString normalPath = exportThrough(QStringLiteral("Normal PNG"), folder.filePath(QStringLiteral("out_normal.png")));
        QVERIFY(!normalPath.isEmpty());
        QVERIFY(idle());
        const QString heightPath = exportThrough(QStringLiteral("Height PNG"), folder.filePath(QStringLiteral("out_height.png")));
        QVERIFY(!heightPath.isEmpty());
        QCOMPARE(doubles_.dialogs->saveRequests.size(), size_t(2));
        QVERIFY(doubles_.dialogs->saveRequests[0].proposedName.endsWith(QStringLiteral("_normal.png")));
        QVERIFY(doubles_.dialogs->saveRequests[1].proposedName.endsWith(QStringLiteral("_height.png")));

        const QSize size(state()._heightImage->width(), state()._heightImage->height());
        for (const QString& path : {normalPath, heightPath}) {
            QImageReader reader(path);
            QCOMPARE(reader.format(), QByteArray("png"));
            QCOMPARE(reader.size(), size);
        }

        // A tangent-space normal map of a mostly flat wall is mostly blue.
        const QImage normal = QImage(normalPath).convertToFormat(QImage::Format_RGBA8888);
        qint64 bluish = 0;
        for (int y = 0; y < normal.height(); y += 4)
            for (int x = 0; x < normal.width(); x += 4) {
                const QColor pixel = normal.pixelColor(x, y);
                if (pixel.blue() > 160 && pixel.blue() >= pixel.red() && pixel.blue() >= pixel.green())
                    ++bluish;
            }
        const qint64 sampled = qint64(normal.height() / 4) * (normal.width() / 4);
        QVERIFY2(bluish > sampled * 8 / 10, qPrintable(QStringLiteral("%1 of %2 bluish").arg(bluish).arg(sampled)));

        // The height map is grey and not flat.
        const QImage height = QImage(heightPath).convertToFormat(QImage::Format_RGBA8888);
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
};

QTEST_MAIN(EndToEndTest)
#include "tst_end_to_end.moc"
