/*
 * Sets up the application as a whole: attributes, names, icon, locale, theme and the main screen.
 * The calls have a fixed order: prepare(), then the QApplication, then this object, then build().
 */
#include "shell/vuredare_app.h"

#include "shell/main_screen.h"
#include "shell/qt_render_context.h"
#include "ui/look/theme.h"

#include "base/asset_root.h"
#include "vuredare_build_info.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>

namespace vuredare {

void VuredareApp::prepare()
{
    // Qt reads this attribute while constructing the QApplication; set later, there would be no
    // global share context for QtRenderContext to join.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat::setDefaultFormat(requestedSurfaceFormat());
}

VuredareApp::VuredareApp(QApplication& app) : app_(app)
{
    QApplication::setApplicationName(QString::fromUtf8(kTitle));
    QApplication::setApplicationDisplayName(QString::fromUtf8(kTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
    QApplication::setWindowIcon(QIcon(assetFilePath(QStringLiteral("assets/favicon.svg"))));
    // Makes default-locale number formatting the same on every machine, such as a point as the
    // decimal sign.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    applyTheme(app_);
}

VuredareApp::~VuredareApp() = default;

MainScreen& VuredareApp::build(std::optional<Platform> platform, std::optional<QString> startFile)
{
    // On a second call the new screen is fully built before the old one is destroyed by the
    // assignment.
    screen_ = std::make_unique<MainScreen>(std::move(platform), std::move(startFile));
    screen_->setWindowTitle(QString::fromUtf8(kTitle));
    screen_->restoreGeometryFromLastRun();
    screen_->show();
    return *screen_;
}

} // namespace vuredare
