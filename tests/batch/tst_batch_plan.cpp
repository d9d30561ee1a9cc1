// The batch tool's inputs: where maps go, what they are called, names that are
// not valid UTF-8, lists of inputs, shards and the arguments that name them.
// The tool is run from a working folder with relative arguments, as a shell
// user runs it.

#include "batch/batch_options.h"
#include "batch/batch_plan.h"
#include "batch/batch_sources.h"
#include "pipeline/png_encoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <fstream>

using namespace vuredare;
using namespace vuredare::batch;

namespace {

// The tool is expected in the same folder as this test's executable. The path comes from the
// application object, so it can be asked for only while that exists.
QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vuredare-batch");
}

struct ToolRun {
    // This stays at -1 when the program did not start, crashed or ran out of time, so it matches
    // none of the exit codes the tests expect.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end, with `input` as its whole standard input. When no regular exit is
// reached, the result keeps exit code -1 and `err` begins with Qt's description of the problem,
// which the tests then print.
ToolRun runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder,
                   const QByteArray& input = {})
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    // The arguments go to the program as a list with no shell between, so spaces, leading dashes
    // and empty strings arrive unchanged. The process must be started before anything is written
    // to it.
    process.start(program, arguments);
    process.write(input);
    // The channel closes once the pending bytes have been sent. Without this, a program reading
    // standard input would never see its end and would wait until the time limit.
    process.closeWriteChannel();
    ToolRun run;
    // The limit is four minutes, well above Qt's default of 30 seconds, because some runs handle
    // thousands of names. If it passes, QProcess kills the program when it is destroyed on return.
    if (!process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit) {
        run.err = process.errorString().toUtf8() + process.readAllStandardError();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

ToolRun runTool(const QStringList& arguments, const QString& workingFolder, const QByteArray& input = {})
{
    return runProgram(toolPath(), arguments, workingFolder, input);
}

// Red and green rise by 32 a pixel, up to 7 * 32 = 224, so the values stay within a byte and the
// image is not a single flat colour. At 8 by 8 pixels it is quick to convert.
QByteArray smallPng()
{
    QImage image(8, 8, QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 32, y * 32, 128));
    return encodePng(image);
}

// Writes a file whose name is given as the bytes the file system keeps.
void writeLocalFile(const QByteArray& path, const QByteArray& bytes)
{
    // The standard stream is handed the path's bytes as they are. QFile takes a QString, and a
    // byte such as E9 alone would not survive that conversion.
    std::ofstream file(std::filesystem::path(path.toStdString()), std::ios::binary);
    file.write(bytes.constData(), bytes.size());
    QVERIFY2(file.good(), path.constData());
}

// Makes the parent folders as well. A QVERIFY that fails in here returns only from this helper:
// the test is marked as failed, but its next lines still run.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    writeLocalFile(QFile::encodeName(path), bytes);
}

// A file that is missing or cannot be opened gives the same empty result as an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Qt's temporary folder cannot remove names that are not valid UTF-8.
auto removedByItsBytes(const QTemporaryDir& dir)
{
    // Keep the returned guard in a variable declared after the QTemporaryDir. Locals are destroyed
    // in reverse order, so the guard then clears the folder by its raw bytes before Qt tries to.
    // The path is copied into the guard, which therefore does not refer to `dir` later.
    return qScopeGuard([path = QFile::encodeName(dir.path()).toStdString()] { std::filesystem::remove_all(path); });
}

// Every file below `root`, relative to it.
QSet<QString> filesBelow(const QString& root)
{
    QSet<QString> files;
    // Hidden files are included, so a temporary file left behind would show up in the tests that
    // compare or count files.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QDir(root).relativeFilePath(it.next()));
    return files;
}

// QSet has no fixed order, so the names are sorted before they are compared with a list. Expected
// lists must be in the same order: "maps/a_normal.png" before "maps/sub/b_normal.png".
QStringList sorted(QSet<QString> set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// Output that is not valid JSON, or has no "files", gives an empty array, so the caller's
// comparison fails rather than the helper.
QJsonArray reportedFiles(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object().value(QStringLiteral("files")).toArray();
}

// Keeps the order of the report, because several tests check the order as well as the names.
QStringList reportedInputs(const QByteArray& json)
{
    QStringList inputs;
    for (const QJsonValue& file : reportedFiles(json))
        inputs << file[QStringLiteral("input")].toString();
    return inputs;
}

// Everything but the inputs keeps its default, and callers change what they need before planning.
BatchOptions optionsFor(const QStringList& inputs)
{
    BatchOptions options;
    options.inputs = inputs;
    return options;
}

QStringList plannedPaths(const std::vector<PlannedInput>& plan)
{
    QStringList paths;
    for (const PlannedInput& input : plan)
        paths << input.path;
    return paths;
}

} // namespace

// Some tests call the parser, the name functions or the planner directly; the others run the
// executable. Three exit codes recur: 0 when every input was converted, 1 when at least one input
// failed, and 2 when the command line was refused before any image was looked at.
class BatchPlanTest : public QObject {
    Q_OBJECT

private slots:
    // Inputs below <root>/work: textures/a.png and textures/sub/b.png. The
    // working folder and the expected maps are relative to <root>; "@" in an
    // argument stands for <root>, to name it absolutely.
    void mapsGoBesideTheInputOrStraightIntoOut_data()
    {
        QTest::addColumn<QString>("workingFolder");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("maps");
        const QString a = QStringLiteral("a_normal.png");
        const QString b = QStringLiteral("b_normal.png");
        // Without --recursive only a.png is converted, and b.png in the subfolder is left alone.
        // The map goes straight into maps, not into maps/textures: the name of the input folder is
        // not repeated.
        QTest::newRow("folder, --out") << "work" << QStringList{"--out", "maps", "textures"}
                                       << QStringList{"work/maps/" + a};
        QTest::newRow("folder/, --out") << "work" << QStringList{"--out", "maps", "textures/"}
                                        << QStringList{"work/maps/" + a};
        QTest::newRow("./folder, --out") << "work" << QStringList{"--out", "maps", "./textures"}
                                         << QStringList{"work/maps/" + a};
        // A relative --out belongs to the working folder, even when the input is absolute and lies
        // elsewhere.
        QTest::newRow("absolute folder, relative --out")
            << "work" << QStringList{"--out", "maps", "@/work/textures"} << QStringList{"work/maps/" + a};
        QTest::newRow("absolute folder and --out")
            << "work" << QStringList{"--out", "@/out", "@/work/textures"} << QStringList{"out/" + a};
        QTest::newRow("../folder, --out") << "work/sub" << QStringList{"--out", "maps", "../textures"}
                                          << QStringList{"work/sub/maps/" + a};
        QTest::newRow("../folder, --out ../maps")
            << "work/sub" << QStringList{"--out", "../maps", "../textures"} << QStringList{"work/maps/" + a};
        // Subfolders below the searched folder are rebuilt under --out, so textures/sub/b.png
        // gives maps/sub/b_normal.png.
        QTest::newRow("folder, --recursive --out") << "work" << QStringList{"--recursive", "--out", "maps", "textures"}
                                                   << QStringList{"work/maps/" + a, "work/maps/sub/" + b};
        QTest::newRow("absolute folder, --recursive --out")
            << "work" << QStringList{"--recursive", "--out", "maps", "@/work/textures"}
            << QStringList{"work/maps/" + a, "work/maps/sub/" + b};
        // The two "sub" folders in the expected path are different ones: the first is the working
        // folder, the second is the input's subfolder rebuilt below maps.
        QTest::newRow("../folder, --recursive --out")
            << "work/sub" << QStringList{"--recursive", "--out", "maps", "../textures"}
            << QStringList{"work/sub/maps/" + a, "work/sub/maps/sub/" + b};
        QTest::newRow(". searched, --recursive --out ../maps")
            << "work/textures" << QStringList{"--recursive", "--out", "../maps", "."}
            << QStringList{"work/maps/" + a, "work/maps/sub/" + b};
        // With no --out the map is written next to its source, whatever the working folder is.
        QTest::newRow("folder") << "work" << QStringList{"textures"} << QStringList{"work/textures/" + a};
        QTest::newRow("../folder") << "work/sub" << QStringList{"../textures"} << QStringList{"work/textures/" + a};
        QTest::newRow("absolute folder") << "work" << QStringList{"@/work/textures"} << QStringList{"work/textures/" + a};
        QTest::newRow("folder, --recursive") << "work" << QStringList{"--recursive", "textures"}
                                             << QStringList{"work/textures/" + a, "work/textures/sub/" + b};
        QTest::newRow("../folder, --recursive") << "work/sub" << QStringList{"--recursive", "../textures"}
                                                << QStringList{"work/textures/" + a, "work/textures/sub/" + b};
        // A file named directly goes straight into --out and its own folder is dropped. Compare
        // the recursive rows, where "sub" is kept because it was found below a searched folder.
        QTest::newRow("file, --out") << "work" << QStringList{"--out", "maps", "textures/sub/b.png"}
                                     << QStringList{"work/maps/" + b};
        QTest::newRow("../file") << "work/sub" << QStringList{"../textures/sub/b.png"}
                                 << QStringList{"work/textures/sub/" + b};
        QTest::newRow("absolute file, --out ..")
            << "work/sub" << QStringList{"--out", "..", "@/work/textures/a.png"} << QStringList{"work/" + a};
        QTest::newRow("bare file name") << "work/textures" << QStringList{"a.png"} << QStringList{"work/textures/" + a};
    }

    void mapsGoBesideTheInputOrStraightIntoOut()
    {
        QFETCH(QString, workingFolder);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, maps);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        writeFile(root.filePath("work/textures/a.png"), smallPng());
        writeFile(root.filePath("work/textures/sub/b.png"), smallPng());
        // This folder serves as the working folder of some rows, and a process cannot be started
        // in one that does not exist.
        QVERIFY(QDir().mkpath(root.filePath("work/sub")));
        const QSet<QString> before = filesBelow(root.path());
        // The loop takes references, so the fetched arguments are changed in place. The root's
        // path is known only now, which is why the rows hold "@" instead.
        for (QString& argument : arguments)
            argument.replace(QLatin1Char('@'), root.path());

        // Asking for normal maps alone gives one new file for each input, which keeps the expected
        // lists short.
        const ToolRun run = runTool(QStringList{"--maps", "normal"} + arguments, root.filePath(workingFolder));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // Taking away the files that were there before leaves the new ones. The test thus fails
        // for a map in the wrong place and also for an extra file.
        QCOMPARE(sorted(filesBelow(root.path()) - before), maps);
    }

    void mapNamesAreTheInputsNameWithoutItsExtension_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("normalMap");
        QTest::newRow("plain") << "brick.png"
                               << "brick_normal.png";
        QTest::newRow("spaces and umlauts") << "Ziegel größe.png"
                                            << "Ziegel größe_normal.png";
        QTest::newRow("Chinese") << "石墙.png"
                                 << "石墙_normal.png";
        QTest::newRow("another Chinese name") << "壁.png"
                                              << "壁_normal.png";
        QTest::newRow("a photo") << "my photo.jpg"
                                 << "my photo_normal.png";
        QTest::newRow("leading dash") << "-dash.png"
                                      << "-dash_normal.png";
        // Only the last extension is removed, so "wall.v2" stays whole.
        QTest::newRow("two dots") << "wall.v2.png"
                                  << "wall.v2_normal.png";
        QTest::newRow("no extension") << "texture"
                                      << "texture_normal.png";
        // Here nothing is left before the extension, and the map's name is the suffix alone.
        QTest::newRow("only an extension") << ".png"
                                           << "_normal.png";
        QTest::newRow("punctuation") << "a&b (1) #2.png"
                                     << "a&b (1) #2_normal.png";
        // The NUL is added as a QChar because a plain C string would end at it. A file name cannot
        // hold this character, so an underscore takes its place.
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b.png") << "a_b_normal.png";
    }

    void mapNamesAreTheInputsNameWithoutItsExtension()
    {
        QFETCH(QString, input);
        QFETCH(QString, normalMap);
        // The flag chooses the map: true gives the normal map's name, false the height map's. The
        // next line derives the height name by changing the expected text in place, so `normalMap`
        // no longer holds the normal map's name after it.
        QCOMPARE(mapFileName(input, true), normalMap);
        QCOMPARE(mapFileName(input, false), normalMap.replace(QStringLiteral("_normal."), QStringLiteral("_height.")));
    }

    // The README's line: `parallel ... --return {.}_normal.png --return
    // {.}_height.png ... vuredare-batch -- {} ::: ...`, run here on one machine.
    void gnuParallelFindsEveryMapByItsNameRule()
    {
        const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
        if (parallel.isEmpty())
            QSKIP("GNU parallel is not installed (tools/packages.txt names it)");
        QTemporaryDir root;
        const QStringList names{"Ziegel größe.png", "石墙.png", "壁.png", "my photo.jpg", "-dash.png", "wall.v2.png"};
        for (const QString& name : names) {
            // QImage chooses the format from the file's extension, so "my photo.jpg" is written as
            // a real JPEG and not as PNG data under another name.
            QImage image = QImage::fromData(smallPng());
            QVERIFY(image.save(root.filePath(name)));
        }
        const QStringList overNames = QStringList{":::"} + names;
        // Parallel runs the tool once for each name after ":::". The "--" before "{}" is needed
        // for "-dash.png", which would otherwise be refused as an option.
        const ToolRun converted = runProgram(parallel, QStringList{toolPath(), "--", "{}"} + overNames, root.path());
        QVERIFY2(converted.exitCode == 0, converted.err.constData());
        for (const char* map : {"{.}_normal.png", "{.}_height.png"}) {
            // "test -s" succeeds for a file that exists and is not empty. Parallel's {.} removes
            // the last extension, so this proves that the tool names its maps by the same rule.
            const ToolRun found = runProgram(parallel, QStringList{"test", "-s", map} + overNames, root.path());
            QVERIFY2(found.exitCode == 0, map); // parallel's status: the number of failed jobs
        }
        // Six inputs with two maps each make 18 files, so no map overwrote another and nothing
        // else was left behind.
        QCOMPARE(filesBelow(root.path()).size(), names.size() * 3);
    }

    void argumentsThatNameInputs_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<bool>("force");
        // Behind "--" even "--force" is only a file name, so it lands in the inputs and the switch
        // stays off.
        QTest::newRow("after --, everything is an input")
            << QStringList{"--", "-dash.png", "--force", "-"} << QStringList{"-dash.png", "--force", "-"} << false;
        QTest::newRow("options before --")
            << QStringList{"--force", "a.png", "--", "-b.png"} << QStringList{"a.png", "-b.png"} << true;
        QTest::newRow("- is standard input") << QStringList{"-"} << QStringList{"-"} << false;
        QTest::newRow("./-dash.png") << QStringList{"./-dash.png"} << QStringList{"./-dash.png"} << false;
        // An option that needs a value takes the next argument whatever it begins with, so "-maps"
        // is the output folder and only a.png is an input.
        QTest::newRow("a value that begins with a dash")
            << QStringList{"--out", "-maps", "a.png"} << QStringList{"a.png"} << false;
        QTest::newRow("-j with its value in one") << QStringList{"-j4", "a.png"} << QStringList{"a.png"} << false;
    }

    void argumentsThatNameInputs()
    {
        QFETCH(QStringList, arguments);
        const CommandLine line = parseCommandLine(QStringList{"vuredare-batch"} + arguments);
        QVERIFY2(line.action == CommandLine::Action::Run, qPrintable(line.text));
        // QTEST compares with the row's column of that name, so these two columns need no QFETCH.
        QTEST(line.options.inputs, "inputs");
        QTEST(line.options.force, "force");
    }

    void argumentsThatAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString dashHint = QStringLiteral("use ./-dash.png or -- -dash.png");
        QTest::newRow("a file with a leading dash") << QStringList{"-dash.png"} << dashHint;
        QTest::newRow("after a switch") << QStringList{"--force", "-dash.png"} << dashHint;
        // "-maps" is accepted here as the value of --out. The hint must name "-dash.png", the
        // first argument that is really out of place.
        QTest::newRow("after a value with a dash") << QStringList{"--out", "-maps", "a.png", "-dash.png"} << dashHint;
        QTest::newRow("after a negative value") << QStringList{"--strength", "-1.5", "-dash.png"} << dashHint;
        // The whole word must be refused and named in the hint. Acting on a single letter of it,
        // as grouped short options would allow, would hide the mistake.
        QTest::newRow("its letters include a known option") << QStringList{"-hat.png"} << "use ./-hat.png or -- -hat.png";
        QTest::newRow("an unknown short option")
            << QStringList{"-x", "a.png"} << "-x is not an option; to name a file that begins with \"-\", use ./-x or -- -x";
        // A word with two dashes gets the plain message for unknown options, which shows the name
        // without its dashes, and not the hint about file names.
        QTest::newRow("an unknown long option") << QStringList{"--dash.png"} << "Unknown option 'dash.png'.";
        // Shards count from 1, so of four shards 1/4 to 4/4 are allowed, while 0/4 and 5/4 are
        // not. With N = 0 no index can be right, so 1/0 is refused too.
        QTest::newRow("shard 0") << QStringList{
            "--shard", "0/4",
            "a.png"} << "--shard: \"0/4\" is not allowed; use I/N with I from 1 to N (add 1 to an index that counts from 0)";
        QTest::newRow("shard above N") << QStringList{"--shard", "5/4", "a.png"} << "--shard: \"5/4\" is not allowed";
        QTest::newRow("shard of none") << QStringList{"--shard", "1/0", "a.png"} << "--shard: \"1/0\" is not allowed";
        QTest::newRow("shard without N") << QStringList{"--shard", "3", "a.png"} << "--shard: \"3\" is not allowed";
        QTest::newRow("shard in words") << QStringList{"--shard", "one/two", "a.png"}
                                        << "--shard: \"one/two\" is not allowed";
        QTest::newRow("negative shard") << QStringList{"--shard", "-1/4", "a.png"} << "--shard: \"-1/4\" is not allowed";
        // Standard input can be read only once, so it cannot serve as both the list and an image.
        QTest::newRow("standard input twice") << QStringList{"--files-from", "-", "-"}
                                              << "standard input cannot hold both the --files-from list and an image (-)";
        // An option given with an empty value is refused, which is not the same as leaving the
        // option out.
        QTest::newRow("empty list name") << QStringList{"--files-from=", "a.png"} << "--files-from: the file name is empty";
        QTest::newRow("no input at all") << QStringList{"--shard", "1/2"} << "no INPUT given";
    }

    void argumentsThatAreRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const CommandLine line = parseCommandLine(QStringList{"vuredare-batch"} + arguments);
        QCOMPARE(line.action, CommandLine::Action::Reject);
        // A row may give just the telling part of the message, since the text only has to contain
        // it.
        QVERIFY2(line.text.contains(message), qPrintable(line.text));
    }

    void aBareDashedNameIsABadCommandLine()
    {
        QTemporaryDir root;
        writeFile(root.filePath("-dash.png"), smallPng());
        const ToolRun refused = runTool({"-dash.png"}, root.path());
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains("use ./-dash.png or -- -dash.png"), refused.err.constData());
        // The input is still the only file, so the refused run wrote nothing.
        QCOMPARE(filesBelow(root.path()).size(), 1);

        QCOMPARE(runTool({"--maps", "normal", "--", "-dash.png"}, root.path()).exitCode, 0);
        QVERIFY(QFileInfo::exists(root.filePath("-dash_normal.png")));
    }

    void outNamingAFileIsRefusedBeforeAnyWork_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("message");
        QTest::newRow("a file") << "taken.png"
                                << "--out: taken.png is a file, not a folder";
        // The message repeats the name as it was typed, with its slash.
        QTest::newRow("a file, with a slash") << "taken.png/"
                                              << "--out: taken.png/ is a file, not a folder";
        // Here the wanted folder does not exist yet. The message names both that folder and the
        // file above it that stands in the way.
        QTest::newRow("below a file") << "taken.png/maps"
                                      << "--out: the folder taken.png/maps cannot be made: taken.png is a file";
    }

    void outNamingAFileIsRefusedBeforeAnyWork()
    {
        QFETCH(QString, out);
        QFETCH(QString, message);
        QTemporaryDir root;
        // This content is no image and is easy to recognise, so the comparison further down shows
        // whether the file was touched.
        writeFile(root.filePath("taken.png"), "keep me");
        writeFile(root.filePath("in/a.png"), smallPng());
        const ToolRun run = runTool({"--json", "--out", out, "in"}, root.path());
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        // The report says that the command line was refused, and no file was looked at.
        const QJsonObject report = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(report.value("status").toString(), QStringLiteral("usage error"));
        QCOMPARE(report.value("exitCode").toInt(), 2);
        QVERIFY(report.value("error").toString().contains(message));
        // The key must be absent, not an empty list: a refused command line has no files to
        // report.
        QVERIFY(!report.contains("files"));
        QCOMPARE(fileBytes(root.filePath("taken.png")), QByteArray("keep me"));
        QCOMPARE(filesBelow(root.path()).size(), 2);
    }

    // "foreign" says whether some bytes are not valid UTF-8. The last two columns are the two ways
    // to show a name: "readable" for people, which may lose information, and "escaped", which
    // writes each foreign byte as \x and two digits.
    void localNamesKeepEveryByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<QString>("readable");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("ASCII") << QByteArray("brick.png") << false << "brick.png"
                               << "brick.png";
        // The literal is split because a hex escape takes every hex digit that follows: the "e" of
        // "e.png" would otherwise become part of \x9f.
        QTest::newRow("UTF-8") << QByteArray("Ziegel gr\xc3\xb6\xc3\x9f"
                                             "e.png")
                               << false << "Ziegel größe.png"
                               << "Ziegel größe.png";
        // One four-byte sequence becomes two UTF-16 units in a QString. That pair is a valid
        // character and must not count as foreign.
        QTest::newRow("outside the BMP") << QByteArray("\xf0\x9f\xa7\xb1.png") << false << "🧱.png"
                                         << "🧱.png";
        // A foreign byte is shown as its Latin-1 character where that can be printed, so E9
        // appears as é.
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.png") << true << "café.png"
                                 << "caf\\xE9.png";
        // In Latin-1 the byte 85 is a control character, so the readable form shows the
        // replacement character instead.
        QTest::newRow("a C1 byte") << QByteArray("a\x85z") << true << "a\uFFFDz"
                                   << "a\\x85z";
        // C0 AF is a forbidden long form of "/". It has to stay two foreign bytes, since decoding
        // it would put a path separator into a file name.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << true << "aÀ¯"
                                        << "a\\xC0\\xAF";
        // These three bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not
        // allow. Each byte is therefore kept and shown by itself.
        QTest::newRow("an encoded surrogate") << QByteArray("\xed\xa0\x80") << true << "í\u00A0\uFFFD"
                                              << "\\xED\\xA0\\x80";
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << true << "ô\uFFFD\uFFFD\uFFFD"
                                         << "\\xF4\\x90\\x80\\x80";
        // E2 announces three bytes but only two are there, so both are foreign.
        QTest::newRow("cut short") << QByteArray("\xe2\x82") << true << "â\uFFFD"
                                   << "\\xE2\\x82";
        // F0 90 80 80 is the valid character U+10000. Only the fifth byte is foreign, and the
        // character before it must stay whole in both forms.
        QTest::newRow("a foreign byte after a pair") << QByteArray("\xf0\x90\x80\x80\x80") << true << "𐀀\uFFFD"
                                                     << "𐀀\\x80";
    }

    void localNamesKeepEveryByte()
    {
        QFETCH(QByteArray, bytes);
        const QString name = fromLocalName(bytes);
        // The name must lead back to exactly the same bytes, or the tool could not open the file
        // it found. The next line asks the same of the way through a file system path.
        QCOMPARE(toLocalName(name), bytes);
        QCOMPARE(fromLocalPath(localPath(name)), name);
        QTEST(hasForeignBytes(name), "foreign");
        QTEST(readableName(name), "readable");
        QTEST(escapedName(name), "escaped");
    }

    void namesThatAreNotUtf8AreReadByTheirBytesAndNoted()
    {
        QTemporaryDir root;
        const auto cleanUp = removedByItsBytes(root);
        const QByteArray folder = QFile::encodeName(root.filePath("in"));
        QVERIFY(QDir().mkpath(root.filePath("in")));
        writeLocalFile(folder + "/caf\xe9.png", smallPng());

        // The report gives the readable name, and a note adds the escaped one so that the real
        // bytes can be told. The map itself gets a valid UTF-8 name with é.
        const ToolRun inFolder = runTool({"--maps", "normal", "--json", "in"}, root.path());
        QVERIFY2(inFolder.exitCode == 0, inFolder.err.constData());
        const QJsonArray files = reportedFiles(inFolder.out);
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0]["input"].toString(), QStringLiteral("in/café.png"));
        QVERIFY(files[0]["notes"][0].toString().contains(QStringLiteral("not valid UTF-8 (in/caf\\xE9.png)")));
        QCOMPARE(QImage(root.filePath("in/café_normal.png")).size(), QSize(8, 8));

        // Named directly, the bytes as a shell passes them.
        const ToolRun named = runProgram(
            QStringLiteral("/bin/sh"),
            {"-c", "exec \"$0\" --maps height --out maps \"$(printf 'in/caf\\351.png')\"", toolPath()}, root.path());
        QVERIFY2(named.exitCode == 0, named.err.constData());
        // This run has no --json, so the note about the name is printed on standard error,
        // although the run succeeds.
        QVERIFY2(named.err.contains("in/caf\\xE9.png"), named.err.constData());
        QCOMPARE(QImage(root.filePath("maps/café_height.png")).size(), QSize(8, 8));

        // And from a list.
        const ToolRun listed = runTool({"--maps", "height", "--out", "listed", "--files-from", "-"}, root.path(),
                                       "in/caf\xe9.png\n");
        QVERIFY2(listed.exitCode == 0, listed.err.constData());
        QVERIFY(QFileInfo::exists(root.filePath("listed/café_height.png")));
    }

    void aFolderNameThatIsNotUtf8NeedsOut()
    {
        QTemporaryDir root;
        const auto cleanUp = removedByItsBytes(root);
        const QByteArray folder = QFile::encodeName(root.path()) + "/d\xe9p\xf4t";
        QVERIFY(std::filesystem::create_directory(folder.toStdString()));
        writeLocalFile(folder + "/wall.png", smallPng());

        // The shell builds the argument because a QString cannot be relied on to carry such bytes.
        // In printf, octal 351 and 364 are the bytes E9 and F4. The tool's path follows the script
        // and so becomes $0, and exec replaces the shell, so the exit code is the tool's own.
        const ToolRun beside = runProgram(
            QStringLiteral("/bin/sh"), {"-c", "exec \"$0\" --json \"$(printf 'd\\351p\\364t')\"", toolPath()}, root.path());
        // Without --out the map would have to go into the folder with the foreign name. That fails
        // for this one image, so the code is 1 and the error stands in the report.
        QCOMPARE(beside.exitCode, 1);
        const QJsonArray files = reportedFiles(beside.out);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files[0]["error"].toString().contains("choose a folder with --out"), beside.out.constData());

        // Folders under --out are rebuilt relative to the searched folder, so its own name never
        // becomes part of the map's path.
        const ToolRun intoOut = runProgram(
            QStringLiteral("/bin/sh"),
            {"-c", "exec \"$0\" --recursive --out maps \"$(printf 'd\\351p\\364t')\"", toolPath()}, root.path());
        QVERIFY2(intoOut.exitCode == 0, intoOut.err.constData());
        QVERIFY(QFileInfo::exists(root.filePath("maps/wall_normal.png")));

        // The file writer could not reach such an --out.
        const ToolRun foreignOut = runProgram(
            QStringLiteral("/bin/sh"), {"-c", "exec \"$0\" --out \"$(printf 'm\\351')\" maps", toolPath()}, root.path());
        // A bad --out affects every input, so it is refused as a command line error with code 2.
        // The "maps" folder made by the run before serves as the input.
        QCOMPARE(foreignOut.exitCode, 2);
        QVERIFY2(foreignOut.err.contains("--out: the folder's name is not valid UTF-8 (m\\xE9)"),
                 foreignOut.err.constData());
    }

    void anImageOnStandardInputIsConvertedAsTheSameFileWouldBe()
    {
        QTemporaryDir root;
        const QByteArray png = smallPng();
        writeFile(root.filePath("file/wall.png"), png);
        QCOMPARE(runTool({"file/wall.png"}, root.path()).exitCode, 0);

        const ToolRun piped = runTool({"--json", "--out", "piped", "-"}, root.path(), png);
        QVERIFY2(piped.exitCode == 0, piped.err.constData());
        QCOMPARE(reportedInputs(piped.out), QStringList{"-"});
        // Maps of standard input are named after "stdin". Equal bytes mean that the source's name
        // does not find its way into the maps' content.
        QCOMPARE(fileBytes(root.filePath("piped/stdin_normal.png")), fileBytes(root.filePath("file/wall_normal.png")));
        QCOMPARE(fileBytes(root.filePath("piped/stdin_height.png")), fileBytes(root.filePath("file/wall_height.png")));

        // Half of the PNG still has a valid beginning, so the error has to come from decoding it.
        const ToolRun broken = runTool({"--out", "broken", "-"}, root.path(), png.left(png.size() / 2));
        QCOMPARE(broken.exitCode, 1);
        QVERIFY2(broken.err.contains("vuredare-batch: -: "), broken.err.constData());
        // Not even the output folder is left when no map could be made.
        QVERIFY(!QFileInfo::exists(root.filePath("broken")));
    }

    void aFifoIsRefusedWithoutWaitingForIt()
    {
        QTemporaryDir root;
        // Opening a FIFO for reading normally blocks until something opens it for writing, and
        // nothing here does. The tool has to look at the kind of file first, or this run would
        // last until the time limit.
        QVERIFY(::mkfifo(QFile::encodeName(root.filePath("pipe.png")).constData(), 0600) == 0);
        const ToolRun run = runTool({"--json", "pipe.png"}, root.path());
        QCOMPARE(run.exitCode, 1);
        const QJsonArray files = reportedFiles(run.out);
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0]["error"].toString(), QStringLiteral("not a regular file"));
    }

    void aListNamesOnePathALineOrIsNulSeparated()
    {
        QTemporaryDir root;
        for (const char* name : {"a.png", "b c.png", "-", "d.png"})
            writeFile(root.filePath(QStringLiteral("work/") + QString::fromUtf8(name)), smallPng());
        // The list mixes the cases that matter: a Windows line end, an empty line, a line of two
        // spaces, a name with a space inside, a lone dash, and a last line without a newline.
        writeFile(root.filePath("work/list.txt"), "a.png\r\n\n  \nb c.png\n-\n../missing.png");

        const ToolRun run = runTool({"--json", "--maps", "normal", "--out", "maps", "--files-from", "list.txt", "d.png"},
                                    root.filePath("work"));
        // The two spaces and ../missing.png name no file, so the run ends with 1 although the
        // other inputs are converted.
        QCOMPARE(run.exitCode, 1);
        // The arguments first, then the list; a blank line is a name, an empty one is not.
        QCOMPARE(reportedInputs(run.out), (QStringList{"d.png", "a.png", "  ", "b c.png", "./-", "../missing.png"}));
        QVERIFY(QFileInfo::exists(root.filePath("work/maps/b c_normal.png")));
        // In a list a lone dash is an ordinary file, reported as "./-", and does not mean standard
        // input as it does among the arguments.
        QVERIFY(QFileInfo::exists(root.filePath("work/maps/-_normal.png")));

        // No option asks for this form: the NUL bytes in the list make the difference, and a
        // newline is then part of a name. QByteArrayLiteral keeps the full length, where a plain
        // string would end at the first NUL. The two NULs in a row enclose an empty name, which is
        // skipped.
        const ToolRun nulSeparated = runTool({"--json", "--maps", "height", "--out", "maps", "--files-from", "-"},
                                             root.filePath("work"),
                                             QByteArrayLiteral("a.png\0line\nbreak.png\0\0b c.png\0"));
        QCOMPARE(nulSeparated.exitCode, 1);
        QCOMPARE(reportedInputs(nulSeparated.out), (QStringList{"a.png", "line\nbreak.png", "b c.png"}));
        QVERIFY(QFileInfo::exists(root.filePath("work/maps/b c_height.png")));

        // A list that cannot be read refuses the whole command line, even though d.png could have
        // been converted.
        const ToolRun missingList = runTool({"--files-from", "nothing.txt", "d.png"}, root.filePath("work"));
        QCOMPARE(missingList.exitCode, 2);
        QVERIFY2(missingList.err.contains("--files-from nothing.txt: cannot open the file: No such file or directory"),
                 missingList.err.constData());
    }

    void tenThousandPathsOnStandardInput()
    {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("many")));
        const QByteArray png = smallPng();
        QByteArray list;
        // With 10000 paths and 1000 shards, one shard holds 10 files, so the long list is tested
        // without converting all of it.
        constexpr int kPaths = 10000;
        constexpr int kShards = 1000;
        for (int i = kPaths - 1; i >= 0; --i) { // not in order: the shard sorts
            // The number is padded to five digits so that text order is number order. Without
            // padding, t10 would sort before t2 and the expected names would be wrong.
            const QString name = QStringLiteral("many/t%1.png").arg(i, 5, 10, QLatin1Char('0'));
            writeLocalFile(QFile::encodeName(root.filePath(name)), png);
            // Each line has 16 bytes, which makes about 160000 in all. That is more than a pipe
            // commonly holds, so the tool must read while the list is still being sent.
            list += name.toUtf8() + '\n';
        }

        const ToolRun run = runTool({"--json", "--maps", "normal", "--out", "out", "--shard",
                                     QStringLiteral("1/%1").arg(kShards), "--files-from", "-"},
                                    root.path(), list);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QStringList expected;
        // Shard 1 of 1000 takes every thousandth name of the sorted list: t00000, t01000 and so on
        // to t09000.
        for (int i = 0; i < kPaths; i += kShards)
            expected << QStringLiteral("many/t%1.png").arg(i, 5, 10, QLatin1Char('0'));
        QCOMPARE(reportedInputs(run.out), expected);
        QCOMPARE(QDir(root.filePath("out")).entryList(QDir::Files).size(), expected.size());
    }

    void shardsAreDisjointAndTogetherTheWholeList_data()
    {
        QTest::addColumn<int>("count");
        // The whole list has 25 entries, so 26 and 40 shards leave some of them empty, which must
        // work too.
        for (const int count : {1, 2, 3, 7, 26, 40})
            QTest::addRow("%d shards", count) << count;
    }

    void shardsAreDisjointAndTogetherTheWholeList()
    {
        QFETCH(int, count);
        QTemporaryDir root;
        // Empty files are enough, because this test only plans and converts nothing.
        for (int i = 0; i < 20; ++i)
            writeFile(root.filePath(QStringLiteral("folder/sub/f%1.png").arg(i)), QByteArray());
        writeFile(root.filePath("folder/tile.png"), QByteArray());
        writeFile(root.filePath("folder/tile.bmp"), QByteArray()); // the same map names as tile.png
        writeFile(root.filePath("loose.png"), QByteArray());
        const QString previousFolder = QDir::currentPath();
        // The planner runs in this process, so relative inputs depend on the process's current
        // folder. The guard puts it back even when a check returns early, and since it is declared
        // after `root`, it does so before the temporary folder is removed.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previousFolder); });
        QVERIFY(QDir::setCurrent(root.path()));
        const QStringList inputs{"loose.png", "folder", "missing.png", "-", "./loose.png"};
        BatchOptions whole = optionsFor(inputs);
        whole.recursive = true;
        whole.shard = Shard{1, 1};
        const QStringList everything = plannedPaths(planBatch(whole));
        // That is loose.png, then 22 files below folder (20 numbered ones and two tiles), then
        // missing.png and "-". Inputs that cannot be converted keep their place in the plan.
        QCOMPARE(everything.size(), 1 + 22 + 1 + 1); // ./loose.png and loose.png are one file

        QStringList covered;
        int tileMapsPlanned = 0;
        for (int index = 1; index <= count; ++index) {
            BatchOptions part = whole;
            // Reversed, "./loose.png" comes before "loose.png". The sets compared below can only
            // be equal if the planner settles on the same spelling in either order.
            part.inputs = QStringList(inputs.rbegin(), inputs.rend()); // the order given does not matter
            part.shard = Shard{index, count};
            const std::vector<PlannedInput> plan = planBatch(part);
            // Planning the same options again must give the same list, since shards are planned by
            // separate runs that know nothing of each other.
            QCOMPARE(plannedPaths(planBatch(part)), plannedPaths(plan));
            covered += plannedPaths(plan);
            // Both tiles stay in the plan, but the one that loses the shared map name carries an
            // error, so only the winner is counted.
            for (const PlannedInput& input : plan)
                if (input.path.startsWith(QStringLiteral("folder/tile.")) && !input.error)
                    ++tileMapsPlanned;
        }
        // The length shows that no path was planned by two shards, and the sets on the next line
        // show that none is missing. Neither check would be enough alone.
        QCOMPARE(covered.size(), everything.size());
        QCOMPARE(QSet<QString>(covered.begin(), covered.end()), QSet<QString>(everything.begin(), everything.end()));
        QCOMPARE(tileMapsPlanned, 1); // every shard lets the same one of the two win
    }
};

QTEST_GUILESS_MAIN(BatchPlanTest)
#include "tst_batch_plan.moc"
