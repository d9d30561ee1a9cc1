/*
 * Turns the argument list into an AppCommandLine that says what to do, without printing or exiting
 * itself. Parse errors are dealt with first, then help, then version, then the number of files,
 * and the first that applies decides the result. The caller prints the text and picks the exit
 * code.
 */
#include "shell/app_command_line.h"

#include "vuredare_build_info.h"

#include <QCommandLineParser>
#include <QDir>

namespace vuredare {

namespace {

constexpr char kProgram[] = "vuredare";

AppCommandLine withText(AppCommandLine::Action action, const QString& text)
{
    AppCommandLine line;
    line.action = action;
    line.text = text;
    return line;
}

} // namespace

AppCommandLine parseAppCommandLine(const QStringList& arguments, const QString& workingFolder)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Turns height maps and photos into normal maps."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("An image to open instead of the example."),
                                 QStringLiteral("[FILE]"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    parser.addOption(help);
    parser.addOption(version);

    const QString tryHelp = QStringLiteral("\nTry '%1 --help'.").arg(QLatin1String(kProgram));
    // parse() reports errors through its return value, where process() would print them and end
    // the program.
    if (!parser.parse(arguments))
        return withText(AppCommandLine::Action::Reject, parser.errorText() + tryHelp);
    // Help is checked before the files are counted, so `--help a.png b.png` shows the help and is
    // not refused.
    if (parser.isSet(help)) {
        // Qt's first line names the program by the path it was started with.
        const QString rest = parser.helpText().section(QLatin1Char('\n'), 1);
        return withText(AppCommandLine::Action::ShowHelp,
                        QStringLiteral("Usage: %1 [options] [FILE]\n").arg(QLatin1String(kProgram)) + rest);
    }
    if (parser.isSet(version))
        return withText(AppCommandLine::Action::ShowVersion,
                        QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QLatin1String(kVersion)));
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return withText(AppCommandLine::Action::Reject, QStringLiteral("one FILE at most") + tryHelp);
    AppCommandLine line;
    // With working folder /home/me/maps, "../wall.png" becomes /home/me/wall.png, while an
    // absolute path keeps its place. Whether the file exists is not checked here.
    if (!files.isEmpty())
        line.file = QDir::cleanPath(QDir(workingFolder).absoluteFilePath(files.first()));
    // Without a FILE, `file` stays absent and the action keeps its default, Run.
    return line;
}

} // namespace vuredare
