// vuredare-batch --version: what help2man and scripts read.

#include "batch/batch_options.h"
#include "vuredare_build_info.h"

#include <QtTest>

using namespace vuredare::batch;

// Calls parseCommandLine() directly instead of starting the tool, and checks the action it chooses
// and the text to be printed.
class BatchVersionTest : public QObject {
    Q_OBJECT

private slots:
    void versionNamesTheToolAndTheProjectVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("alone") << QStringList{"--version"};
        QTest::newRow("with inputs and settings") << QStringList{"--strength", "3", "--version", "textures/"};
        // The version is asked for; the rest of the line is not judged.
        QTest::newRow("with a bad value") << QStringList{"--version", "--strength", "1000"};
    }
    void versionNamesTheToolAndTheProjectVersion()
    {
        QFETCH(QStringList, arguments);
        // The first element is the program's name, as in argv, and is not read as an input.
        const CommandLine line = parseCommandLine(QStringList{"vuredare-batch"} + arguments);
        QCOMPARE(line.action, CommandLine::Action::ShowVersion);
        QCOMPARE(line.text, QStringLiteral("vuredare-batch %1\n").arg(QLatin1String(vuredare::kVersion)));
        // Guards the build's version itself: it has to begin with two numbers joined by a dot, so
        // "1.4.2" passes and "v1.4" does not.
        QVERIFY(QString::fromLatin1(vuredare::kVersion).contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d+"))));
    }

    void helpListsTheVersionOption()
    {
        // The help text is what help2man turns into a manual page, so an option missing here would
        // be missing there.
        const CommandLine line = parseCommandLine({"vuredare-batch", "--help"});
        QCOMPARE(line.action, CommandLine::Action::ShowHelp);
        QVERIFY(line.text.contains(QStringLiteral("--version")));
    }
};

QTEST_GUILESS_MAIN(BatchVersionTest)
#include "tst_batch_version.moc"
