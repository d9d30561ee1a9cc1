/*
 * Checks when four painters ask to be painted again and which pixels the checkerboard gets. For
 * the repaint rules, a _data method hands addRows the names of changes, and the method it belongs
 * to maps those names to edits. repaintsAfter then applies one edit to a copy of a painter and
 * asks the copy to compare itself with the one before. The images and the two shader instances are
 * made once in initTestCase, shared by the rows and released in cleanupTestCase, so a row may swap
 * them but must not alter them.
 */
#include "painters/checker_painter.h"
#include "painters/shader_painters.h"
#include "test_support.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <functional>
#include <map>

using namespace vuredare;

namespace {

// Keyed by the row name from addRows. The function edits the painter it is given in place.
template <typename Painter>
using Changes = std::map<QString, std::function<void(Painter&)>>;

// Puts two rows that expect no repaint in front of one repainting row per name. Four names, as for
// the displacement painter, therefore give six rows.
void addRows(const QStringList& repainting)
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("repaints");
    QTest::newRow("same inputs") << QString() << false;
    QTest::newRow("other shader instance") << QStringLiteral("shader") << false;
    for (const QString& field : repainting)
        QTest::newRow(qPrintable(field)) << field << true;
}

} // namespace

class PaintersTest : public QObject {
    Q_OBJECT

    ShaderPtr shader_;
    // Made from the same program as shader_, so swapping it in must not count as a change.
    ShaderPtr otherShader_;
    ImagePtr image_;
    ImagePtr otherImage_;
    ImagePtr normalImage_;
    ImagePtr otherNormalImage_;

    // Applies the named change; "shader" swaps in a second instance of the
    // same program and an empty name changes nothing.
    template <typename Painter>
    bool repaintsAfter(const QString& change, Painter painter, const Changes<Painter>& changes)
    {
        // Copied before the edit. The painter parameter is itself a copy, so the caller's const
        // painter stays as it was.
        const Painter previous = painter;
        // "shader" is handled here and needs no entry in the tables. Another name without an entry
        // makes at() throw, so a misspelt row fails instead of passing unnoticed.
        if (change == QLatin1String("shader"))
            painter.shader = otherShader_;
        else if (!change.isEmpty())
            changes.at(change)(painter);
        return painter.shouldRepaint(previous);
    }

private slots:
    void initTestCase()
    {
        // Comes first because compiling a shader program needs an OpenGL context.
        test::headlessContext();
        auto program = FragmentProgram::compile(
            QStringLiteral("#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"), QStringLiteral("plain"));
        // A failed check returns here, before value() is read from a result that holds an error.
        QVERIFY2(program.ok(), qPrintable(program.error()));
        shader_ = std::make_shared<ShaderInstance>(program.value());
        otherShader_ = std::make_shared<ShaderInstance>(program.value());
        // Images with equal pixels are still other objects.
        QImage grey(4, 4, QImage::Format_RGBA8888);
        grey.fill(Qt::gray);
        image_ = Image::fromPixels(grey);
        otherImage_ = Image::fromPixels(grey);
        normalImage_ = Image::fromPixels(grey);
        otherNormalImage_ = Image::fromPixels(grey);
    }

    void cleanupTestCase()
    {
        for (const ImagePtr& image : {image_, otherImage_, normalImage_, otherNormalImage_})
            image->dispose();
    }

    void normalShaderPainterRepaintRule_data()
    {
        // These strings must match the keys of the table in the next method letter for letter.
        addRows({"image", "strength", "invertX", "invertY", "channel", "kernelScale", "seamless"});
    }
    void normalShaderPainterRepaintRule()
    {
        QFETCH(QString, change);
        QFETCH(bool, repaints);
        // Each edit must move its field off the value in NormalSettings{}. An edit to the same
        // value would leave equal painters, and the row would get false where it expects true.
        const Changes<NormalShaderPainter> changes{
            {"image", [this](auto& p) { p.image = otherImage_; }},
            {"strength", [](auto& p) { p.settings.strength = 2.6; }},
            {"invertX", [](auto& p) { p.settings.invertX = true; }},
            {"invertY", [](auto& p) { p.settings.invertY = true; }},
            {"channel", [](auto& p) { p.settings.channel = 2; }},
            {"kernelScale", [](auto& p) { p.settings.kernelScale = 2; }},
            {"seamless", [](auto& p) { p.settings.seamless = true; }},
        };
        const NormalShaderPainter painter{shader_, image_, NormalSettings{}};
        QCOMPARE(repaintsAfter(change, painter, changes), repaints);
    }

    void lightingPreviewPainterRepaintRule_data()
    {
        addRows({"normalImage", "lightDir x", "lightDir y", "lightDir by a hair", "shininess", "specular"});
    }
    void lightingPreviewPainterRepaintRule()
    {
        QFETCH(QString, change);
        QFETCH(bool, repaints);
        // The hair is 1e-13. QPointF's == tolerates a relative difference of 1e-12, about 9e-13 at
        // 0.9, so it would call the two directions equal, while the painter must see a change.
        const Changes<LightingPreviewPainter> changes{
            {"normalImage", [this](auto& p) { p.normalImage = otherNormalImage_; }},
            {"lightDir x", [](auto& p) { p.settings.lightDir.setX(-0.9); }},
            {"lightDir y", [](auto& p) { p.settings.lightDir.setY(0.1); }},
            // Compared exactly, not as QPointF compares.
            {"lightDir by a hair", [](auto& p) { p.settings.lightDir.setX(0.9 + 1e-13); }},
            {"shininess", [](auto& p) { p.settings.shininess = 64; }},
            {"specular", [](auto& p) { p.settings.specular = 0.5; }},
        };
        const LightingPreviewPainter painter{shader_, normalImage_, LightSettings{}};
        QCOMPARE(repaintsAfter(change, painter, changes), repaints);
    }

    void materialPreviewPainterRepaintRule_data()
    {
        addRows({"image", "normalImage", "lightDir x", "lightDir y", "shininess", "specular"});
    }
    void materialPreviewPainterRepaintRule()
    {
        QFETCH(QString, change);
        QFETCH(bool, repaints);
        // This painter holds two images. Each is swapped in a row of its own, so leaving either
        // out of the comparison fails a row.
        const Changes<MaterialPreviewPainter> changes{
            {"image", [this](auto& p) { p.image = otherImage_; }},
            {"normalImage", [this](auto& p) { p.normalImage = otherNormalImage_; }},
            {"lightDir x", [](auto& p) { p.settings.lightDir.setX(0.3); }},
            {"lightDir y", [](auto& p) { p.settings.lightDir.setY(-0.3); }},
            {"shininess", [](auto& p) { p.settings.shininess = 8; }},
            {"specular", [](auto& p) { p.settings.specular = 0; }},
        };
        const MaterialPreviewPainter painter{shader_, image_, normalImage_, LightSettings{}};
        QCOMPARE(repaintsAfter(change, painter, changes), repaints);
    }

    void displacementShaderPainterRepaintRule_data() { addRows({"image", "depthExponent", "depthContrast", "depthInvert"}); }
    void displacementShaderPainterRepaintRule()
    {
        QFETCH(QString, change);
        QFETCH(bool, repaints);
        const Changes<DisplacementShaderPainter> changes{
            {"image", [this](auto& p) { p.image = otherImage_; }},
            {"depthExponent", [](auto& p) { p.settings.depthExponent = 1.5; }},
            {"depthContrast", [](auto& p) { p.settings.depthContrast = 1.2; }},
            {"depthInvert", [](auto& p) { p.settings.depthInvert = true; }},
        };
        const DisplacementShaderPainter painter{shader_, image_, HeightSettings{}};
        QCOMPARE(repaintsAfter(change, painter, changes), repaints);
    }

    // The area is no multiple of the 22 pixel cell: 50 is 22 + 22 + 6 and 30 is 22 + 8, so cells
    // are cut at both far edges.
    void checkerboardCellsOfA50By30Area()
    {
        QImage area(50, 30, QImage::Format_ARGB32);
        // Red is neither cell colour, so a pixel the painter misses fails the check.
        area.fill(Qt::red);
        {
            // The inner scope ends the QPainter before the pixels are read.
            QPainter painter(&area);
            CheckerPainter().paint(painter, QSizeF(50, 30));
        }
        const QRgb light = CheckerPainter::kLight;
        const QRgb dark = CheckerPainter::kDark;
        // The pixel checks below use the same constants and would follow a changed colour without
        // failing, so the values are pinned here.
        QCOMPARE(light, QRgb(0xFF191C22));
        QCOMPARE(dark, QRgb(0xFF15171C));

        // Light cells at (0, 0), (44, 0) cut at the right edge and (22, 22)
        // cut at the bottom edge; everything else dark.
        const auto inLightCell = [](int x, int y) {
            // QRect counts whole pixels: the first cell covers 0 to 21 both ways, so (21, 21) is
            // light and (22, 21) is dark.
            return QRect(0, 0, 22, 22).contains(x, y) || QRect(44, 0, 6, 22).contains(x, y)
                || QRect(22, 22, 22, 8).contains(x, y);
        };
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 50; ++x)
                QVERIFY2(area.pixel(x, y) == (inLightCell(x, y) ? light : dark),
                         qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
        // Fixed points that do not go through inLightCell: the last pixel of each cut light cell,
        // then the dark pixel just right of the first cell's last row.
        QCOMPARE(area.pixel(49, 21), light);
        QCOMPARE(area.pixel(43, 29), light);
        QCOMPARE(area.pixel(22, 21), dark);
    }
};

// Runs on a QCoreApplication, which is enough for painting into a QImage. The moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PaintersTest)
#include "tst_painters.moc"
