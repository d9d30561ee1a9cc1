// Build tool: renders an SVG into a square PNG of the given side, for the
// icon theme. Usage: render_icon INPUT.svg SIDE OUTPUT.png
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Checks the arguments, loads the SVG, paints it into an in-memory image and saves that, stopping
// at the first failure. Exit status 2 means bad usage, 1 a failed load, allocation or write.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool sideOk = false;
    // value() yields an empty string when the argument is missing, so this is fine before the
    // count check; "abc" clears sideOk.
    const int side = arguments.value(2).toInt(&sideOk);
    if (arguments.size() != 4 || !sideOk || side <= 0) {
        std::fprintf(stderr, "usage: render_icon INPUT.svg SIDE OUTPUT.png\n");
        return 2;
    }
    QSvgRenderer renderer(arguments.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_icon: cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        std::fprintf(stderr, "render_icon: out of memory for %d x %d\n", side, side);
        return 1;
    }
    // QImage leaves new pixels uninitialised, so unpainted areas would hold garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing is stretched to fill the square, so a non-square SVG is distorted.
    renderer.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    if (!image.save(arguments.at(3), "PNG")) {
        std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(arguments.at(3)));
        return 1;
    }
    return 0;
}
