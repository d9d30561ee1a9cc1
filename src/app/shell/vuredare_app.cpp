/*
 * Sets up the application-wide Qt state and opens the one window. prepare() comes before the
 * QApplication is constructed, the constructor after it, and build() last.
 */
#include "app/shell/vuredare_app.h"

#include "app/shell/main_screen.h"
#include "app/shell/qt_render_context.h"
#include "app/shell/theme.h"

#include <QApplication>
#include <QLocale>

namespace vuredare {

void VuredareApp::prepare()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat::setDefaultFormat(requestedSurfaceFormat());
}

VuredareApp::VuredareApp(QApplication& app) : app_(app)
{
    QApplication::setApplicationName(QString::fromUtf8(kTitle));
    QApplication::setApplicationDisplayName(QString::fromUtf8(kTitle));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    applyTheme(app_);
}

// Defined here, where MainScreen is a complete type, as unique_ptr needs to delete it.
VuredareApp::~VuredareApp() = default;

MainScreen& VuredareApp::build(std::optional<Platform> platform)
{
    // A second call replaces the earlier screen and destroys it.
    screen_ = std::make_unique<MainScreen>(std::move(platform));
    screen_->setWindowTitle(QString::fromUtf8(kTitle));
    screen_->show();
    return *screen_;
}

} // namespace vuredare
