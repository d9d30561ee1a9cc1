// The batch tool's green-convention check: its command line, and the real
// executable on good and bad files named relative and absolute.

#include "batch/batch_options.h"
#include "normal_map_fixtures.h"
#include "test_support.h"
#include "tool_run.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::batch;
using namespace vuredare::test;

namespace {

// A working folder: two maps at the top, one in a subfolder, one broken file.
struct Workspace {
    // QTemporaryDir deletes the folder with all its content when the Workspace goes out of scope,
    // so each test works on its own fresh files.
    QTemporaryDir dir;

    // Call this before using any path in the folder. The chain stops at the first step that fails,
    // and a false result ends the test in its QVERIFY, so a failed set-up is not taken for a fault
    // of the tool.
    bool make()
    {
        // The subfolder has to come first, because QImage::save makes no folders and
        // "more/flat_n.png" could not be written without it.
        return dir.isValid() && QDir(dir.path()).mkdir(QStringLiteral("more"))
            && brickReferenceMap().save(dir.filePath(QStringLiteral("gl_normal.png")))
            && flippedGreen(brickReferenceMap()).save(dir.filePath(QStringLiteral("dx_normal.png")))
            && flatNormalMap(64).save(dir.filePath(QStringLiteral("more/flat_n.png"))) && writeBroken();
    }

    // The bytes begin with a real PNG signature followed by plain text, so the file looks like a
    // PNG by name and by its first bytes but holds no image. QFile closes when it goes out of
    // scope, which flushes the bytes before the tool is run.
    bool writeBroken()
    {
        QFile file(dir.filePath(QStringLiteral("broken_normal.png")));
        return file.open(QIODevice::WriteOnly) && file.write("\x89PNG\r\n\x1a\n truncated") > 0;
    }
};

// Only the part of the line up to the separator is fixed here. What follows depends on the
// measured confidence, so callers compare with startsWith.
QString glLine(const QString& path)
{
    return path + QStringLiteral(": Looks like OpenGL (Y+) · ");
}
// The sign in "(Y−)" is the Unicode minus, not the ASCII hyphen, and the separator is a middle
// dot. Both must match the tool's output exactly, which is why callers decode that output as UTF-8
// first.
QString dxLine(const QString& path)
{
    return path + QStringLiteral(": Looks like DirectX (Y−) · ");
}

} // namespace

// The first tests call the parser inside this process. The others start the executable in a fresh
// Workspace and judge it by exit code, standard output and standard error.
class BatchConventionTest : public QObject {
    Q_OBJECT

private slots:
    // A row fills either "inputs" or "problem" with something to compare: accepted rows leave the
    // problem empty, and refused rows leave the inputs empty because the test returns before it
    // looks at them.
    void commandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("problem");
        QTest::newRow("files") << QStringList{"--check-convention", "a.png", "b.png"} << true
                               << QStringList{"a.png", "b.png"} << QString();
        QTest::newRow("json, recursive") << QStringList{"--json", "--check-convention", "--recursive", "maps"} << true
                                         << QStringList{"maps"} << QString();
        // The inputs stay empty although the line is accepted: the parser takes a list as enough
        // input, and the names in it do not appear in the options. No list.txt is made for this
        // row.
        QTest::newRow("a list") << QStringList{"--check-convention", "--files-from", "list.txt"} << true << QStringList{}
                                << QString();
        QTest::newRow("a map setting") << QStringList{"--check-convention", "--strength", "3", "a.png"} << false
                                       << QStringList{}
                                       << QStringLiteral("--check-convention makes no maps, so it does not take --strength");
        // The message names the option as it was typed, "-j", not by a longer spelling.
        QTest::newRow("a short option") << QStringList{"--check-convention", "-j", "2", "a.png"} << false << QStringList{}
                                        << QStringLiteral("--check-convention makes no maps, so it does not take -j");
        QTest::newRow("no input")
            << QStringList{"--check-convention"} << false << QStringList{}
            << QStringLiteral("no INPUT given: name at least one image file or folder, or a list with --files-from");
    }
    void commandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QFETCH(QStringList, inputs);
        QFETCH(QString, problem);
        // The parser expects the program name as the first argument, so it is put in front of each
        // row.
        const CommandLine line = parseCommandLine(QStringList{QStringLiteral("vuredare-batch")} + arguments);
        QCOMPARE(line.action, accepted ? CommandLine::Action::Run : CommandLine::Action::Reject);
        // On a refusal the text holds the message. The options are not compared then, so the test
        // stops here.
        if (!accepted) {
            QCOMPARE(line.text, problem);
            return;
        }
        QVERIFY(line.options.checkConvention);
        // The expected switches are read from the row's own arguments, so a new row needs no extra
        // columns for them.
        QCOMPARE(line.options.json, arguments.contains(QStringLiteral("--json")));
        QCOMPARE(line.options.recursive, arguments.contains(QStringLiteral("--recursive")));
        QCOMPARE(line.options.inputs, inputs);
    }

    void withoutTheOptionMapsAreMade()
    {
        const CommandLine line = parseCommandLine({QStringLiteral("vuredare-batch"), QStringLiteral("a.png")});
        QCOMPARE(line.action, CommandLine::Action::Run);
        QVERIFY(!line.options.checkConvention);
    }

    void onePrintedLinePerFile_data()
    {
        QTest::addColumn<bool>("absolute");
        QTest::newRow("relative") << false;
        QTest::newRow("absolute") << true;
    }
    // Relative names are resolved against the working folder given to runTool, absolute ones do
    // not need it. In both cases the printed line must begin with the name exactly as it was
    // passed.
    void onePrintedLinePerFile()
    {
        QFETCH(bool, absolute);
        Workspace workspace;
        QVERIFY(workspace.make());
        auto named = [&](const QString& path) { return absolute ? workspace.dir.filePath(path) : path; };
        const QString gl = named(QStringLiteral("gl_normal.png"));
        const QString dx = named(QStringLiteral("dx_normal.png"));
        const QString flat = named(QStringLiteral("more/flat_n.png"));

        // The lines are expected in the order of the arguments: OpenGL, DirectX, flat.
        const ToolRun good = runTool({QStringLiteral("--check-convention"), gl, dx, flat}, workspace.dir.path());
        QCOMPARE(good.exitCode, 0);
        // Skipping empty parts drops the piece after the last newline, so three printed lines give
        // a size of 3 and not 4.
        const QStringList lines = QString::fromUtf8(good.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(glLine(gl)) && lines[0].endsWith(QStringLiteral(" %")), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(dxLine(dx)), qPrintable(lines[1]));
        // A flat map has no confidence to print, so here the whole line can be compared.
        QCOMPARE(lines[2], flat + QStringLiteral(": Green convention: cannot tell (too flat)"));
        QCOMPARE(good.err, QByteArray());

        const QString broken = named(QStringLiteral("broken_normal.png"));
        const QString missing = named(QStringLiteral("missing_normal.png"));
        // The good file stands between two bad ones. This shows that a failure does not stop the
        // run: the exit code is 1, yet the line for the good file is still printed.
        const ToolRun bad = runTool({QStringLiteral("--check-convention"), broken, gl, missing}, workspace.dir.path());
        QCOMPARE(bad.exitCode, 1);
        const QString badOut = QString::fromUtf8(bad.out);
        // One newline in all means that the two failed files left nothing on standard output.
        QVERIFY2(badOut.startsWith(glLine(gl)) && badOut.count(QLatin1Char('\n')) == 1, qPrintable(badOut));
        // The decoder may add warnings of its own; the tool's lines name it.
        const QStringList errors = QString::fromUtf8(bad.err)
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                       .filter(QRegularExpression(QStringLiteral("^vuredare-batch: ")));
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].startsWith(QStringLiteral("vuredare-batch: ") + broken + QStringLiteral(": ")),
                 qPrintable(errors[0]));
        QVERIFY2(errors[1].startsWith(QStringLiteral("vuredare-batch: ") + missing + QStringLiteral(": ")),
                 qPrintable(errors[1]));
    }

    void foldersGiveTheirImages()
    {
        Workspace workspace;
        QVERIFY(workspace.make());
        // A folder's images are named with the folder in front, "more/flat_n.png", just as the
        // folder was given.
        const ToolRun flat = runTool({QStringLiteral("--check-convention"), QStringLiteral("more")}, workspace.dir.path());
        QCOMPARE(flat.exitCode, 0);
        QCOMPARE(QString::fromUtf8(flat.out), QStringLiteral("more/flat_n.png: Green convention: cannot tell (too flat)\n"));

        const ToolRun all = runTool(
            {QStringLiteral("--check-convention"), QStringLiteral("--recursive"), QStringLiteral(".")},
            workspace.dir.path());
        QCOMPARE(all.exitCode, 1); // the broken file
        // Four images are found below the working folder, and the broken one prints no line here,
        // which leaves three.
        QCOMPARE(all.out.count('\n'), 3);
        QVERIFY(QString::fromUtf8(all.out).contains(QStringLiteral("flat_n.png: Green convention: cannot tell (too flat)")));
    }

    void standardInputAndListsAreRead()
    {
        Workspace workspace;
        QVERIFY(workspace.make());
        writeFile(workspace.dir.filePath(QStringLiteral("list.txt")), "dx_normal.png\nmore/flat_n.png\n");
        const QByteArray map = fileBytes(workspace.dir.filePath(QStringLiteral("gl_normal.png")));
        QVERIFY(!map.isEmpty());

        // The map arrives on standard input while the list comes from a file. The line for "-" is
        // expected first, although --files-from stands before it: arguments come before the names
        // in a list.
        const ToolRun tool = runTool({QStringLiteral("--check-convention"), QStringLiteral("--files-from"),
                                      QStringLiteral("list.txt"), QStringLiteral("-")},
                                     workspace.dir.path(), map);
        QCOMPARE(tool.exitCode, 0);
        const QStringList lines = QString::fromUtf8(tool.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(glLine(QStringLiteral("-"))), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(dxLine(QStringLiteral("dx_normal.png"))), qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("more/flat_n.png: Green convention: cannot tell (too flat)"));
    }

    void theJsonReportHoldsEveryFile()
    {
        Workspace workspace;
        QVERIFY(workspace.make());
        const ToolRun run = runTool({QStringLiteral("--check-convention"), QStringLiteral("--json"),
                                     QStringLiteral("dx_normal.png"), QStringLiteral("more/flat_n.png"),
                                     QStringLiteral("broken_normal.png")},
                                    workspace.dir.path());
        QCOMPARE(run.exitCode, 1);
        // With --json a failure is told in the report and not on standard error. Only the tool's
        // own prefix is looked for, since an image decoder may still print warnings.
        QVERIFY2(!run.err.contains("vuredare-batch: "), run.err.constData());
        const QJsonObject report = jsonOf(run.out);
        // "checked" counts only the files that gave a verdict: three inputs are 2 checked and 1
        // failed, while "files" holds all three in the order given.
        QCOMPARE(report[QStringLiteral("checked")].toInt(), 2);
        QCOMPARE(report[QStringLiteral("failed")].toInt(), 1);
        const QJsonArray files = report[QStringLiteral("files")].toArray();
        QCOMPARE(files.size(), 3);

        const QJsonObject dx = files[0].toObject();
        QCOMPARE(dx[QStringLiteral("input")].toString(), QStringLiteral("dx_normal.png"));
        QVERIFY(dx[QStringLiteral("ok")].toBool());
        QCOMPARE(dx[QStringLiteral("verdict")].toString(), QStringLiteral("directx"));
        // The report gives the confidence as a fraction up to 1, whereas the printed line shows a
        // percentage.
        const double confidence = dx[QStringLiteral("confidence")].toDouble();
        QVERIFY2(confidence > 0.5 && confidence <= 1, qPrintable(QString::number(confidence)));
        QVERIFY(dx[QStringLiteral("text")].toString().startsWith(QStringLiteral("Looks like DirectX (Y−) · ")));

        const QJsonObject flat = files[1].toObject();
        QCOMPARE(flat[QStringLiteral("verdict")].toString(), QStringLiteral("too-flat"));
        // isNull is true only for a JSON null and false for a missing key, so the key must be
        // there even when there is no confidence. A failed file differs: it has no "verdict" key
        // at all.
        QVERIFY(flat[QStringLiteral("confidence")].isNull());

        const QJsonObject broken = files[2].toObject();
        QVERIFY(!broken[QStringLiteral("ok")].toBool());
        QVERIFY(!broken[QStringLiteral("error")].toString().isEmpty());
        QVERIFY(!broken.contains(QStringLiteral("verdict")));
    }
};

// The guiless main makes a QCoreApplication, so the test needs no display. The moc file is
// included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(BatchConventionTest)
#include "tst_batch_convention.moc"
