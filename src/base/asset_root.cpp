/*
 * Finds the shipped files by looking for a shaders folder.
 */
#include "base/asset_root.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vuredare {

QString assetRoot()
{
    QString exeDir = QCoreApplication::applicationDirPath();
    QString installed = QDir::cleanPath(exeDir + QStringLiteral("/../share/vuredare"));
    // The executable's folder wins if both have shaders, and is also the answer if neither has.
    // For /usr/bin the other candidate is /usr/share/vuredare.
    if (!QFileInfo::exists(exeDir + QStringLiteral("/shaders")) && QFileInfo::exists(installed + QStringLiteral("/shaders")))
        return installed;
    return exeDir;
}

QString assetFilePath(const QString& relativePath)
{
    return assetRoot() + QLatin1Char('/') + relativePath;
}

} // namespace vuredare
