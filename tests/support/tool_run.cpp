/*
 * Runs a program to its end with its input supplied up front, and collects its exit code and both
 * output streams. runTool() is runProgram() aimed at the batch tool beside the test executable,
 * and jsonOf() reads what such a run printed. Every call blocks until the program exits or the
 * time limit passes.
 */
#include "tool_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>

namespace vuredare::test {

namespace {

// Whole runs over large or many files on a machine busy with much else.
constexpr int kRunTimeoutMs = 240000;

} // namespace

QString batchToolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vuredare-batch");
}

QString copyBatchToolInto(const QString& folder)
{
    const QString tool = folder + QStringLiteral("/bin/vuredare-batch");
    // The module's place is given relative to the executable, so the copy keeps the same relation
    // between the two; cleanPath() folds any ".." steps before folders are made.
    const QString module = QDir::cleanPath(folder + QStringLiteral("/bin/") + QLatin1String(VUREDARE_BATCH_TOOL_MODULE));
    const QString builtModule = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                                                + QLatin1String(VUREDARE_BATCH_TOOL_MODULE));
    // The folders must exist before the copies. QFile::copy() does not overwrite, so a second copy
    // into the same folder fails and yields an empty path.
    const bool copied = QDir().mkpath(QFileInfo(tool).path()) && QDir().mkpath(QFileInfo(module).path())
                     && QFile::copy(batchToolPath(), tool) && QFile::copy(builtModule, module);
    return copied ? tool : QString();
}

ToolRun runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder,
                   const QByteArray& input)
{
    QProcess process;
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    process.write(input);
    // Closing the channel gives the program its end of input once the written bytes are through;
    // without it, one that reads to the end would wait until the time limit.
    process.closeWriteChannel();
    ToolRun run;
    // exitCode stays -1 here and standard output is dropped. A program still running is killed
    // when the QProcess is destroyed.
    if (!process.waitForFinished(kRunTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        run.err = process.errorString().toUtf8() + process.readAllStandardError();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

ToolRun runTool(const QStringList& arguments, const QString& workingFolder, const QByteArray& input)
{
    return runProgram(batchToolPath(), arguments, workingFolder, input);
}

QJsonObject jsonOf(const QByteArray& out)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(out, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not a JSON document: %s", qPrintable(error.errorString()));
    // A failed parse gives an empty object, and so does a valid document whose top level is an
    // array, though without a warning.
    return document.object();
}

} // namespace vuredare::test
