#pragma once

// Small helpers shared by the GPU suites: loading a shipped program, reading
// back what it draws and reading pixels of rendered images as numbers.

#include "base/asset_root.h"
#include "pipeline/gpu.h"

#include <QFile>
#include <QImage>
#include <QSize>
#include <QVector3D>
#include <QVector4D>

namespace vuredare::test {

inline Result<ProgramPtr> loadShippedProgram(const QString& relativePath)
{
    QFile file(assetFilePath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return Result<ProgramPtr>::failure(QStringLiteral("cannot read ") + file.fileName());
    return FragmentProgram::compile(QString::fromUtf8(file.readAll()), relativePath);
}

// The shipped program, or null with the reason warned: for suites that load
// theirs before the cases that check them.
inline ProgramPtr shippedProgram(const QString& relativePath)
{
    auto program = loadShippedProgram(relativePath);
    if (!program.ok())
        qWarning("%s", qPrintable(program.error()));
    return program.ok() ? program.value() : nullptr;
}

// What the shader draws at `size`, read back; null with the reason warned.
inline QImage renderedPixels(const ShaderInstance& shader, QSize size, PixelDepth depth = PixelDepth::Bits8)
{
    auto rendered = renderToImage(shader, size.width(), size.height(), depth);
    if (!rendered.ok()) {
        qWarning("%s", qPrintable(rendered.error()));
        return {};
    }
    QImage pixels = rendered.value()->pixels();
    rendered.value()->dispose();
    return pixels;
}

// Channels of a pixel of an RGBA8888 or RGBA64 image, each 0..1.
inline QVector4D pixelAt(const QImage& image, int x, int y)
{
    const QColor colour = image.pixelColor(x, y);
    return {float(colour.redF()), float(colour.greenF()), float(colour.blueF()), float(colour.alphaF())};
}

// The unit vector a normal-map pixel encodes.
inline QVector3D normalAt(const QImage& image, int x, int y)
{
    const QVector4D colour = pixelAt(image, x, y);
    return QVector3D(colour.x() * 2 - 1, colour.y() * 2 - 1, colour.z() * 2 - 1).normalized();
}

} // namespace vuredare::test
