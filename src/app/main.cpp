#include "app/shell/vuredare_app.h"

#include <QApplication>

int main(int, char** argv)
{
    vuredare::VuredareApp::prepare();
    // The program takes no command line: Qt sees only the program name.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    vuredare::VuredareApp root(app);
    root.build();
    return app.exec();
}
