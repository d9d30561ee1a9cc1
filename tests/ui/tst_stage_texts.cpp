// The stage's texts and sizes as pure functions of the state's values: the
// badge, the canvas box and the busy overlay. No window is built.

#include "ui/stage/stage_texts.h"

#include <QtTest>

using namespace vuredare;

// Table-driven slots come in pairs: QtTest finds the rows for a slot by the same name plus `_data`
// and runs the slot once per row. Renaming just one of a pair breaks the link.
class StageTextsTest : public QObject {
    Q_OBJECT

private slots:
    void badgeTexts_data()
    {
        // QFETCH looks these names up as strings and checks the type at run time. The values of a
        // row must follow the order in which the columns are added.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("invertY");
        QTest::addColumn<double>("kernelScale");
        QTest::addColumn<bool>("photoMode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("defaults on tab 0")
            << 0 << QSize(1024, 1024) << false << 1.0 << false << QString::fromUtf8("1024 × 1024 · OpenGL Y+ · 3×3 kernel");
        // The kernel side grows as 2 × scale + 1: scale 1 reads 3×3, scale 2 reads 5×5 and scale 3
        // reads 7×7. Photo prep comes last on tab 0.
        QTest::newRow("DirectX, 5x5, photo prep") << 0 << QSize(512, 512) << true << 2.0 << true
                                                  << QString::fromUtf8("512 × 512 · DirectX Y− · 5×5 kernel · photo prep");
        QTest::newRow("7x7") << 0 << QSize(300, 200) << false << 3.0 << false
                             << QString::fromUtf8("300 × 200 · OpenGL Y+ · 7×7 kernel");
        // Tab 3 leaves out the Y direction and the kernel, and photo prep moves in front of the
        // closing label.
        QTest::newRow("height with photo prep") << 3 << QSize(512, 256) << false << 1.0 << true
                                                << QString::fromUtf8("512 × 256 · photo prep · height / displacement");
        QTest::newRow("height") << 3 << QSize(512, 256) << true << 1.0 << false
                                << QString::fromUtf8("512 × 256 · height / displacement");
        // Tabs 1 and 2 show the map's name in place of its size. Scale 2 and photo prep are set
        // here to prove that neither leaks into the text.
        QTest::newRow("material") << 1 << QSize(64, 64) << false << 2.0 << true
                                  << QString::fromUtf8("Brick height · OpenGL Y+ · material preview");
        QTest::newRow("sphere") << 2 << QSize(64, 64) << true << 1.0 << false
                                << QString::fromUtf8("Brick height · DirectX Y− · sphere preview");
    }
    void badgeTexts()
    {
        QFETCH(int, tab);
        QFETCH(QSize, size);
        QFETCH(bool, invertY);
        QFETCH(double, kernelScale);
        QFETCH(bool, photoMode);
        QFETCH(QString, expected);
        // The facts are filled by position, so reordering the struct's members could swap the two
        // bools without a compile error.
        QCOMPARE(renderBadgeText({tab, QStringLiteral("Brick height"), size, invertY, kernelScale, photoMode}), expected);
    }

    // Spells the signs by code point, so a look-alike cannot slip in: U+00D7 is not the letter x,
    // and U+2212 is not a hyphen.
    void badgeSeparatorsAreTypographic()
    {
        const QString text = renderBadgeText({0, QString(), QSize(8, 4), true, 1, false});
        QCOMPARE(text, QStringLiteral("8 ") + QChar(0x00D7) + QStringLiteral(" 4 ") + QChar(0x00B7)
                           + QStringLiteral(" DirectX Y") + QChar(0x2212) + QStringLiteral(" ") + QChar(0x00B7)
                           + QStringLiteral(" 3") + QChar(0x00D7) + QStringLiteral("3 kernel"));
    }

    void canvasBoxSizes_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSizeF>("viewport");
        QTest::addColumn<QSizeF>("expected");
        // Larger than 720 on both sides, so in the rows using it the box's own limit decides, not
        // the viewport.
        const QSizeF roomy(1000, 900);
        // The longer side becomes 720 and the other follows the aspect: 2048 × 1024 gives 720 ×
        // 360. Small images are enlarged the same way.
        QTest::newRow("wide image, tab 0") << 0 << QSize(2048, 1024) << roomy << QSizeF(720, 360);
        QTest::newRow("wide image, tab 2") << 2 << QSize(2048, 1024) << roomy << QSizeF(640, 640);
        QTest::newRow("tall image, tab 1") << 1 << QSize(1000, 2000) << roomy << QSizeF(360, 720);
        QTest::newRow("square image, tab 3") << 3 << QSize(64, 64) << roomy << QSizeF(720, 720);
        // The aspect survives a tight viewport: a height of 300 at 2:1 gives a width of 600,
        // although 900 is free.
        QTest::newRow("short viewport, tab 0") << 0 << QSize(2048, 1024) << QSizeF(900, 300) << QSizeF(600, 300);
        QTest::newRow("narrow viewport, tab 3") << 3 << QSize(1024, 1024) << QSizeF(400, 800) << QSizeF(400, 400);
        // The sphere's box ignores the image and cuts each side from 640 on its own, so it need
        // not stay square.
        QTest::newRow("sphere sides shrink apart") << 2 << QSize(1024, 1024) << QSizeF(500, 300) << QSizeF(500, 300);
        QTest::newRow("sphere one side shrinks") << 2 << QSize(16, 1024) << QSizeF(900, 450) << QSizeF(640, 450);
    }
    void canvasBoxSizes()
    {
        QFETCH(int, tab);
        QFETCH(QSize, image);
        QFETCH(QSizeF, viewport);
        QFETCH(QSizeF, expected);
        QCOMPARE(canvasBoxSize(tab, image, viewport), expected);
    }

    void overlayCondition_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("rendering");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("hasNormalImage");
        QTest::addColumn<bool>("shown");
        QTest::newRow("idle on tab 0") << false << false << 0 << false << false;
        QTest::newRow("idle on tab 3") << false << false << 3 << false << false;
        QTest::newRow("idle lit tab with image") << false << false << 2 << true << false;
        // Without a normal image, tabs 1 and 2 show the overlay even when idle, while tabs 0 and 3
        // do not.
        QTest::newRow("lit tab without image") << false << false << 1 << false << true;
        QTest::newRow("sphere without image") << false << false << 2 << false << true;
        // Either flag is enough by itself, on a tab that would otherwise show no overlay.
        QTest::newRow("busy") << true << false << 0 << true << true;
        QTest::newRow("rendering") << false << true << 3 << true << true;
    }
    void overlayCondition()
    {
        QFETCH(bool, busy);
        QFETCH(bool, rendering);
        QFETCH(int, tab);
        QFETCH(bool, hasNormalImage);
        QFETCH(bool, shown);
        QCOMPARE(showsBusyOverlay(busy, rendering, tab, hasNormalImage), shown);
    }

    void overlayTexts()
    {
        // A true first argument wins over the message passed in; with false the message comes back
        // unchanged.
        QCOMPARE(busyOverlayText(true, QStringLiteral("Applying photo prep…")), QStringLiteral("Building normal map…"));
        QCOMPARE(busyOverlayText(false, QStringLiteral("Applying photo prep…")), QStringLiteral("Applying photo prep…"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include has to follow because the
// Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(StageTextsTest)
#include "tst_stage_texts.moc"
