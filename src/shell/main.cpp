/*
 * Parses the command line, answers help, version and refused arguments straight away, and
 * otherwise starts the application and runs its event loop.
 */
#include "shell/app_command_line.h"
#include "shell/vuredare_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments << QFile::decodeName(argv[index]);
    // Done before the QApplication exists, so help and version also work where no display is
    // available.
    const vuredare::AppCommandLine line = vuredare::parseAppCommandLine(arguments, QDir::currentPath());
    switch (line.action) {
    case vuredare::AppCommandLine::Action::ShowHelp:
    case vuredare::AppCommandLine::Action::ShowVersion:
        std::fputs(qPrintable(line.text), stdout);
        return 0;
    case vuredare::AppCommandLine::Action::Reject:
        std::fprintf(stderr, "vuredare: %s\n", qPrintable(line.text));
        return 2;
    case vuredare::AppCommandLine::Action::Run:
        break;
    }

    vuredare::VuredareApp::prepare();
    // Qt sees only the program name: the one argument is the file.
    int qtArgc = 1;
    // QApplication keeps a reference to qtArgc, so the variable has to outlive it. `root` is
    // declared after `app` and is therefore destroyed before it.
    QApplication app(qtArgc, argv);
    vuredare::VuredareApp root(app);
    root.build(std::nullopt, line.file);
    return app.exec();
}
