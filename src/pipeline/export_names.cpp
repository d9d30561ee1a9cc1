/*
 * Builds export file names. Each run of characters other than ASCII letters, digits, hyphens and
 * underscores becomes one underscore, so "my wall.v2.png" gives "my_wall_v2_normal.png".
 */
#include "pipeline/export_names.h"

#include <QRegularExpression>

namespace vuredare {

QString baseName(const std::optional<QString>& sourceName)
{
    static const QRegularExpression finalExtension(QStringLiteral("\\.[^.]+$"));
    static const QRegularExpression unsafeRun(QStringLiteral("[^a-zA-Z0-9_-]+"));
    QString base = sourceName.value_or(QStringLiteral("texture"));
    // The extension goes first, while its dot is still there to find.
    base.replace(finalExtension, QString());
    base.replace(unsafeRun, QStringLiteral("_"));
    // A name such as ".png" leaves nothing.
    return base.isEmpty() ? QStringLiteral("texture") : base;
}

QString mapWord(bool normal)
{
    return normal ? QStringLiteral("normal") : QStringLiteral("height");
}

QString exportFileName(const std::optional<QString>& sourceName, bool normal)
{
    return baseName(sourceName) + QLatin1Char('_') + mapWord(normal) + QStringLiteral(".png");
}

} // namespace vuredare
