// The batch tool as a script runs it, from a working folder with relative
// arguments: interrupted and finished with --skip-existing, maps skipped as up
// to date, an image through a pipe, the JSON report and the decoders' messages.

#include "pipeline/decode.h"
#include "pipeline/png_encoder.h"
#include "pipeline/settings.h"
#include "test_support.h"
#include "tool_run.h"
#include "vuredare_build_info.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <array>
#include <cmath>
#include <csignal>
#include <ctime>

using namespace vuredare;
using namespace vuredare::test;

namespace {

// onlyToolLines() matches this at the start of a line, colon and space included, so a decoder
// message printed without it is caught.
const QString kToolLinePrefix = QStringLiteral("vuredare-batch: ");
// How long a process adopted from the tool may take to end (a hang guard,
// not a speed), and how often to look.
constexpr int kAdoptedEndMs = 60000;
// The loop that waits for the adopted process sleeps this long between two looks, instead of
// spinning.
constexpr int kAdoptedPollMs = 5;

// A grey test pattern that is the same on every run. The seed sets the wave's steps along x and y:
// seed 3 gives 3 % 7 + 1 = 4 and 3 % 5 + 2 = 5. The pair repeats after 35 seeds, so seeds 0 and 35
// give equal images.
QImage waves(int side, int seed)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The sum lies between 7.5 and 247.5, so the truncated grey stays within 7 to 247 and
            // QColor never gets a channel out of range.
            const int grey = int(127.5 + 120 * std::sin((x * (seed % 7 + 1) + y * (seed % 5 + 2)) * 0.05));
            image.setPixelColor(x, y, QColor(grey, grey, grey));
        }
    return image;
}

// Every line the tool wrote to standard error is one of its own.
bool onlyToolLines(const QByteArray& err)
{
    // Empty parts are skipped because the last newline would otherwise leave an empty line without
    // the prefix. No output at all therefore passes.
    for (const QString& line : QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(kToolLinePrefix) && !line.startsWith(QStringLiteral("Converted ")))
            return false;
    return true;
}

// A file's identity and last change, to tell whether a run rewrote it.
struct Stamp {
    // The inode shows a file replaced by a new one under the same name, the time shows one
    // rewritten in place. The defaulted comparison needs both to agree.
    ino_t inode = 0;
    qint64 modifiedNs = 0;
    bool operator==(const Stamp&) const = default;
};

// A file that cannot be read gives the zero Stamp, so two missing files compare equal. Callers
// make sure that the file exists before they rely on the comparison.
Stamp stampOf(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    // The seconds are widened before the multiplication, so that the nanoseconds do not overflow
    // where time_t is narrower than 64 bits.
    return {status.st_ino, qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

// Sets the file's time of last change to `secondsFromNow` from now.
void touch(const QString& path, int secondsFromNow)
{
    // utime() counts whole seconds, so callers keep the times they compare several seconds apart.
    // A failing QVERIFY leaves only this helper: the test is marked as failed, but its function
    // runs on.
    const time_t when = time(nullptr) + secondsFromNow;
    const utimbuf times{when, when};
    QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

// Hidden files are included, since a temporary file may start with a dot. The text is looked for
// in the whole path, so the root's own path must not contain it.
QStringList temporariesBelow(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (const QString path = it.next(); path.contains(QStringLiteral("vuredare-tmp")))
            found << path;
    return found;
}

// The entry of the report's files for this input, as given.
QJsonObject entryFor(const QJsonObject& report, const QString& input)
{
    // The first match wins. Without one the caller gets an empty object, whose values read as
    // empty or zero, so a check for a certain status fails instead of crashing.
    for (const QJsonValue& file : report.value(QStringLiteral("files")).toArray())
        if (file[QStringLiteral("input")].toString() == input)
            return file.toObject();
    return {};
}

// A small uncompressed grey TIFF; `extraTag` adds a private tag that no
// reader knows.
QByteArray greyTiff(bool extraTag)
{
    // Sixteen pixels in steps of 16 run from 0 to 240, which fits one byte each.
    constexpr int kSide = 4;
    QByteArray pixels;
    for (int i = 0; i < kSide * kSide; ++i)
        pixels.append(char(i * 16));
    // Each entry is tag, type and value, where type 3 is a 16-bit and type 4 a 32-bit number. TIFF
    // wants the tags in ascending order, so the private tag 65000 can simply be appended. The 0
    // for tag 273, the place of the pixels, is filled in when the entries are written.
    QList<std::array<quint32, 3>> entries = {{256, 3, kSide}, {257, 3, kSide}, {258, 3, 8},
                                             {259, 3, 1},     {262, 3, 1},     {273, 4, 0},
                                             {277, 3, 1},     {278, 3, kSide}, {279, 4, quint32(pixels.size())},
                                             {284, 3, 1}};
    if (extraTag)
        entries.append({65000, 3, 7});
    const quint32 directoryAt = 8;
    // The pixels follow the directory: a 2-byte count, 12 bytes for each entry and a 4-byte link.
    // With ten entries that is 8 + 2 + 120 + 4 = 134, with the extra tag 146. The offset has to be
    // known before the entries are written, because one of them holds it.
    const quint32 dataAt = directoryAt + 2 + quint32(entries.size()) * 12 + 4;
    // The length is given because the signature ends in a zero byte, which a plain string
    // constructor would drop. "II" announces little-endian numbers, and put16 and put32 copy the
    // host's bytes as they are, so this needs a little-endian host.
    QByteArray tiff("II*\0", 4);
    const auto put32 = [&tiff](quint32 value) { tiff.append(reinterpret_cast<const char*>(&value), 4); };
    const auto put16 = [&tiff](quint16 value) { tiff.append(reinterpret_cast<const char*>(&value), 2); };
    put32(directoryAt);
    put16(quint16(entries.size()));
    // The entry is taken by value, so filling in the offset below leaves the list as it was.
    for (auto [tag, type, value] : entries) {
        put16(quint16(tag));
        put16(quint16(type));
        put32(1);
        if (tag == 273)
            value = dataAt;
        // The value field is always four bytes. A 16-bit value goes into the first two and the
        // rest is padding; without it every later entry would be shifted by two bytes.
        if (type == 3) {
            put16(quint16(value));
            put16(0);
        } else {
            put32(value);
        }
    }
    // A link of zero says that no further directory follows. It also takes up the last four bytes
    // counted in dataAt.
    put32(0);
    return tiff + pixels;
}

} // namespace

// Each test makes its own temporary folder, fills it with generated images, starts the tool there
// as a separate process and then checks exit code, output streams and files. No state passes from
// one test to the next, so they can run alone or in any order. A slot ending in _data supplies the
// rows for the slot of the same name.
class BatchRunsTest : public QObject {
    Q_OBJECT

private slots:
    void anInterruptedRunIsFinishedWithSkipExisting()
    {
        // There must be enough work left for two jobs when the signal arrives after ten maps. If
        // the tool could finish all inputs first, the check that fewer than kInputs were converted
        // would fail.
        constexpr int kInputs = 60;
        QTemporaryDir root;
        for (int i = 0; i < kInputs; ++i)
            writeFile(root.filePath(QStringLiteral("textures/t%1.png").arg(i, 2, 10, QLatin1Char('0'))),
                      encodePng(waves(384, i)));

        // QProcess is used directly because the test needs the process id while the tool is still
        // running, to send it the signal.
        QProcess first;
        first.setWorkingDirectory(root.path());
        first.start(batchToolPath(), {"--json", "-j", "2", "--out", "maps", "textures"});
        QVERIFY(first.waitForStarted());
        // Until the tool has made the folder the list is empty, so polling may start at once.
        const auto normalMaps = [&] {
            return QDir(root.filePath(QStringLiteral("maps"))).entryList({"*_normal.png"}, QDir::Files).size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(normalMaps() >= 10, 120000);
        // Ten normal maps exist by now, so the signal arrives in the middle of the run, with some
        // inputs done, some under way and some not begun.
        QVERIFY(::kill(pid_t(first.processId()), SIGINT) == 0);
        QVERIFY(first.waitForFinished(120000));
        // A process killed by the signal would count as CrashExit. The tool has to catch SIGINT,
        // write its report and exit by itself with 130, the shell's 128 + 2 for that signal.
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 130);
        const QJsonObject interrupted = jsonOf(first.readAllStandardOutput());
        QCOMPARE(interrupted.value("status").toString(), QStringLiteral("interrupted"));
        QCOMPARE(interrupted.value("exitCode").toInt(), 130);
        QCOMPARE(interrupted.value("failed").toInt(), 0);
        // The exact number depends on timing, so only its bounds are checked and the other counts
        // are derived from it: with 14 converted, 46 must be reported as interrupted.
        const int done = interrupted.value("converted").toInt();
        QVERIFY2(done >= 10 && done < kInputs, qPrintable(QString::number(done)));
        QCOMPARE(interrupted.value("interrupted").toInt(), kInputs - done);
        // Each input has both maps or none.
        QMap<QString, Stamp> written;
        // The report is held against the disk: a converted input has both of its maps, any other
        // has neither. The stamps of the finished normal maps are kept to compare after the second
        // run.
        for (const QJsonValue& file : interrupted.value("files").toArray()) {
            const QString stem = QFileInfo(file["input"].toString()).completeBaseName();
            const QString normal = root.filePath(QStringLiteral("maps/%1_normal.png").arg(stem));
            const QString height = root.filePath(QStringLiteral("maps/%1_height.png").arg(stem));
            const bool converted = file["status"].toString() == QStringLiteral("converted");
            QCOMPARE(QFileInfo::exists(normal), converted);
            QCOMPARE(QFileInfo::exists(height), converted);
            if (converted)
                written.insert(normal, stampOf(normal));
        }
        QCOMPARE(written.size(), done);
        // Inputs stopped halfway must not leave their unfinished files behind, neither in the
        // output folder nor beside the inputs.
        QCOMPARE(temporariesBelow(root.path()), QStringList());

        // The same command with --skip-existing has to do just the remainder. If 14 inputs were
        // done, it reports 14 as up to date, converts 46 and writes 92 maps.
        const ToolRun rest = runTool({"--json", "--skip-existing", "-j", "2", "--out", "maps", "textures"}, root.path());
        QVERIFY2(rest.exitCode == 0, rest.err.constData());
        const QJsonObject finished = jsonOf(rest.out);
        QCOMPARE(finished.value("status").toString(), QStringLiteral("finished"));
        QCOMPARE(finished.value("upToDate").toInt(), done);
        QCOMPARE(finished.value("converted").toInt(), kInputs - done);
        QCOMPARE(finished.value("mapsWritten").toInt(), 2 * (kInputs - done));
        // The counts alone would not show a map that was written again with the same content;
        // inode and time do.
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            QVERIFY2(stampOf(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(" was written again")));
        // 60 inputs with two maps each make 120 files, and nothing else may lie in the folder.
        QCOMPARE(QDir(root.filePath(QStringLiteral("maps"))).entryList(QDir::Files).size(), 2 * kInputs);
    }

    void onlyMapsMadeFromTheInputAsThisRunWouldAreUpToDate_data()
    {
        // The words in this column are matched literally by the test function, so a new kind of
        // change needs a branch there as well.
        QTest::addColumn<QStringList>("change"); // what happens after the first run
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("nothing changed") << QStringList{} << QStringList{} << "up to date" << 0;
        // An existing map that is out of date is not replaced without --force: the input fails,
        // and the exit code is 1.
        QTest::newRow("the input is newer") << QStringList{"touch input"} << QStringList{} << "failed" << 1;
        QTest::newRow("other settings") << QStringList{} << QStringList{"--strength", "0.025"} << "failed" << 1;
        QTest::newRow("another preset") << QStringList{} << QStringList{"--preset", "DirectX"} << "failed" << 1;
        QTest::newRow("other bit depth") << QStringList{} << QStringList{"--depth", "16"} << "failed" << 1;
        QTest::newRow("a map is missing") << QStringList{"remove height"} << QStringList{} << "failed" << 1;
        QTest::newRow("a map without a record") << QStringList{"replace normal"} << QStringList{} << "failed" << 1;
        // Only the maps asked for are judged, so a run for fewer maps than exist is still up to
        // date.
        QTest::newRow("only the normal map asked for")
            << QStringList{} << QStringList{"--maps", "normal"} << "up to date" << 0;
        QTest::newRow("out of date, forced") << QStringList{"touch input"} << QStringList{"--force"} << "converted" << 0;
        // With --skip-existing, --force gives leave to replace outdated maps but does not cause
        // current ones to be made again.
        QTest::newRow("up to date, forced") << QStringList{} << QStringList{"--force"} << "up to date" << 0;
    }
    void onlyMapsMadeFromTheInputAsThisRunWouldAreUpToDate()
    {
        QFETCH(QStringList, change);
        QFETCH(QStringList, options);
        QFETCH(QString, status);
        QFETCH(int, exitCode);
        QTemporaryDir root;
        writeFile(root.filePath("in/wall.png"), encodePng(waves(64, 3)));
        QCOMPARE(runTool({"--out", "maps", "in/wall.png"}, root.path()).exitCode, 0);
        const QString normal = root.filePath("maps/wall_normal.png");
        const QString height = root.filePath("maps/wall_height.png");
        // A file written in the same second as the maps would not be newer.
        touch(normal, -10);
        // The maps are now 10 seconds old and the input 20, so the maps are clearly newer. "touch
        // input" later moves the input to now, 10 seconds past them.
        touch(height, -10);
        touch(root.filePath("in/wall.png"), -20);
        if (change.contains("touch input"))
            touch(root.filePath("in/wall.png"), 0);
        if (change.contains("remove height"))
            QVERIFY(QFile::remove(height));
        // The replacement is an ordinary PNG written just now, so it is newer than the input. Its
        // age alone would make it look up to date; the row expects that not to be enough.
        if (change.contains("replace normal"))
            writeFile(normal, encodePng(waves(64, 3)));
        // Taken after the changes, so that a difference later can only come from the run under
        // test.
        const Stamp before = stampOf(normal);

        const ToolRun run = runTool(
            QStringList{"--json", "--skip-existing", "--out", "maps"} + options + QStringList{"in/wall.png"}, root.path());
        QCOMPARE(run.exitCode, exitCode);
        const QJsonObject entry = entryFor(jsonOf(run.out), QStringLiteral("in/wall.png"));
        QCOMPARE(entry.value("status").toString(), status);
        QCOMPARE(entry.value("ok").toBool(), exitCode == 0);
        // Up to date means that the file was left alone and that the report lists no outputs,
        // since none were written.
        if (status == QStringLiteral("up to date")) {
            QVERIFY(stampOf(normal) == before);
            QVERIFY(entry.value("outputs").toArray().isEmpty());
        }
        // The reason is checked too, so that a row cannot pass because the input failed for
        // something unrelated, such as a decoding error.
        if (status == QStringLiteral("failed"))
            QVERIFY2(entry.value("error").toString().endsWith("already exists; use --force to replace it"),
                     qPrintable(entry.value("error").toString()));
    }

    void anImageThroughAPipe()
    {
        QTemporaryDir root;
        const QByteArray png = encodePng(waves(96, 5));
        writeFile(root.filePath("wall.png"), png);
        // The image goes in as standard input, which the "-" argument names, and the map comes
        // back on standard output.
        const ToolRun piped = runTool({"--maps", "normal", "--stdout", "-"}, root.path(), png);
        QVERIFY2(piped.exitCode == 0, piped.err.constData());
        QVERIFY(onlyToolLines(piped.err));
        // The same bytes as the map written for the same image as a file.
        QCOMPARE(runTool({"--maps", "normal", "--out", "maps", "wall.png"}, root.path()).exitCode, 0);
        // The signature is checked first, so that two equally empty results could not pass as
        // equal. The hex escape ends before the P, which is not a hex digit.
        QVERIFY(piped.out.startsWith("\x89PNG"));
        QCOMPARE(piped.out, fileBytes(root.filePath("maps/wall_normal.png")));

        const ToolRun height = runTool({"--maps", "height", "--stdout", "wall.png"}, root.path());
        QCOMPARE(height.exitCode, 0);
        QCOMPARE(QImage::fromData(height.out).size(), QSize(96, 96));
        // Neither run with --stdout left a file beside the input. The maps folder from the run
        // with --out is not counted, as only files are listed.
        QCOMPARE(QDir(root.path()).entryList(QDir::Files), QStringList{"wall.png"});
    }

    // The tool leaves the taking apart of its memory to a process that ends
    // once the tool has exited; the caller gets the same exit code and output.
    void theProcessThatTakesTheToolApartEndsAfterIt_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("a map on standard output") << QStringList{"--maps", "normal", "--stdout", "wall.png"} << 0;
        QTest::newRow("a missing input") << QStringList{"--maps", "normal", "--out", "maps", "gone.png"} << 1;
    }

    void theProcessThatTakesTheToolApartEndsAfterIt()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QTemporaryDir root;
        const QByteArray png = encodePng(waves(64, 3));
        writeFile(root.filePath("wall.png"), png);
        // Adopted here instead of by the system's first process, so that it
        // can be seen to end.
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        const ToolRun run = runTool(arguments, root.path());
        // By the time runTool() has returned, the tool itself has been waited for, so what
        // waitpid() finds below are processes it left behind. Just one is expected.
        int adopted = 0;
        bool endedWell = true;
        const QDeadlineTimer deadline(kAdoptedEndMs);
        // waitpid() returns the id of an ended process, 0 while children are still running, and -1
        // once there are none left, which ends the loop. WNOHANG keeps it from blocking, so the
        // deadline can take effect.
        for (pid_t pid = 0; pid >= 0 && !deadline.hasExpired();) {
            int status = 0;
            pid = ::waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                ++adopted;
                endedWell = endedWell && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            } else if (pid == 0) {
                QThread::msleep(kAdoptedPollMs);
            }
        }
        // This comes before the checks because a failing one returns from the function, and the
        // test program would then go on adopting processes in the tests that follow.
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 0) == 0);
        // Checked before the count, so that a process that hangs is reported as such and not as a
        // wrong number.
        QVERIFY2(!deadline.hasExpired(), "the adopted process did not end");
        QCOMPARE(adopted, 1);
        QVERIFY(endedWell);
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode == 0)
            QCOMPARE(QImage::fromData(run.out).size(), QSize(64, 64));
        else
            QVERIFY(run.err.contains("gone.png: no such file or folder"));
    }

    void standardOutputTakesOneMapOfOneInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("both maps") << QStringList{"--stdout", "a.png"}
                                   << "--stdout writes one map: choose it with --maps normal or --maps height";
        QTest::newRow("and --out") << QStringList{"--stdout", "--maps", "normal", "--out", "maps", "a.png"}
                                   << "--stdout does not take --out: the map goes to standard output";
        QTest::newRow("and --json") << QStringList{"--stdout", "--maps", "normal", "--json", "a.png"}
                                    << "--stdout does not take --json: the map goes to standard output";
        QTest::newRow("two inputs") << QStringList{"--stdout", "--maps", "normal", "a.png", "b.png"}
                                    << "--stdout writes the map of one input; 2 were given";
        // The folder holds a.png and b.png, so the limit applies to the images found and not to
        // the number of arguments.
        QTest::newRow("a folder of two") << QStringList{"--stdout", "--maps", "normal", "."}
                                         << "--stdout writes the map of one input; 2 were given";
    }
    void standardOutputTakesOneMapOfOneInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTemporaryDir root;
        writeFile(root.filePath("a.png"), encodePng(waves(8, 1)));
        writeFile(root.filePath("b.png"), encodePng(waves(8, 2)));
        const ToolRun run = runTool(arguments, root.path());
        // 2 stands for a command line that was refused, as opposed to 1 for a run in which
        // something failed.
        QCOMPARE(run.exitCode, 2);
        // Nothing on standard output but, when asked for, the report of the refusal.
        if (arguments.contains("--json"))
            QCOMPARE(jsonOf(run.out).value("status").toString(), QStringLiteral("usage error"));
        else
            QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
        // Only the two inputs are there: the refusal came before any map was written.
        QCOMPARE(QDir(root.path()).entryList(QDir::Files).size(), 2);
    }

    void theJsonReportSaysWhatWasDoneAndWith()
    {
        QTemporaryDir root;
        writeFile(root.filePath("in/wall.png"), encodePng(waves(40, 2)));
        // The first 100 bytes keep the PNG signature and header but lose the end of the file, so
        // this input fails while the other is converted. One failure makes the exit code 1,
        // although the status is still "finished".
        writeFile(root.filePath("in/broken.png"), encodePng(waves(40, 2)).left(100));
        const ToolRun run = runTool({"--json", "--strength", "0.39", "--kernel", "5", "--out", "maps", "in"}, root.path());
        QCOMPARE(run.exitCode, 1);
        const QJsonObject report = jsonOf(run.out);
        QCOMPARE(report.value("version").toInt(), 1);
        QCOMPARE(report.value("tool").toString(), QStringLiteral("vuredare-batch"));
        QCOMPARE(report.value("toolVersion").toString(), QString::fromLatin1(kVersion));
        QCOMPARE(report.value("status").toString(), QStringLiteral("finished"));
        QCOMPARE(report.value("exitCode").toInt(), 1);
        const QJsonObject settings = report.value("settings").toObject();
        // The names come from the table itself, so a setting added there with an option is
        // expected in the report without a change here.
        for (const SettingRow& row : kSettingTable)
            QCOMPARE(settings.contains(QString::fromLatin1(row.info->option ? row.info->option : "")),
                     row.info->option != nullptr);
        QCOMPARE(settings.value("strength").toDouble(), 0.39);
        QCOMPARE(settings.value("kernel").toString(), QStringLiteral("5"));
        // The default of true makes a missing entry fail; a plain toBool() would read it as false
        // and pass.
        QCOMPARE(settings.value("invert-y").toBool(true), false);
        QCOMPARE(settings.value("depth").toString(), QStringLiteral("auto"));
        QCOMPARE(settings.value("maxSize").toInt(), kMaxSourceSide);
        QCOMPARE(settings.value("maps").toArray(), (QJsonArray{"normal", "height"}));
        // The amounts depend on the machine, so they only have to be above zero.
        QVERIFY(report.value("memory")["budgetBytes"].toInteger() > 0);
        QVERIFY(report.value("memory")["mostHeldBytes"].toInteger() > 0);

        const QJsonObject wall = entryFor(report, QStringLiteral("in/wall.png"));
        QCOMPARE(wall.value("status").toString(), QStringLiteral("converted"));
        QCOMPARE(wall.value("source")["bytes"].toInteger(), QFileInfo(root.filePath("in/wall.png")).size());
        QCOMPARE(wall.value("source")["width"].toInt(), 40);
        QCOMPARE(wall.value("source")["height"].toInt(), 40);
        // The outputs come in the order of the maps setting, normal before height, so the first
        // one is the normal map.
        const QJsonArray outputs = wall.value("outputs").toArray();
        QCOMPARE(outputs.size(), 2);
        QCOMPARE(outputs[0]["path"].toString(), QStringLiteral("maps/wall_normal.png"));
        QCOMPARE(outputs[0]["bytes"].toInteger(), QFileInfo(root.filePath("maps/wall_normal.png")).size());
        const QJsonObject broken = entryFor(report, QStringLiteral("in/broken.png"));
        QCOMPARE(broken.value("status").toString(), QStringLiteral("failed"));
        QVERIFY(!broken.value("error").toString().isEmpty());
        QCOMPARE(report.value("converted").toInt(), 1);
        QCOMPARE(report.value("failed").toInt(), 1);
        QCOMPARE(report.value("upToDate").toInt(), 0);
        QCOMPARE(report.value("interrupted").toInt(), 0);
        // Only the converted input counts: one input with two maps.
        QCOMPARE(report.value("mapsWritten").toInt(), 2);
    }

    void aRefusedCommandLineStillGetsItsReport_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // The test never creates a.png, yet the rows expect a usage error and not a missing file:
        // the options are judged before the inputs are looked at.
        QTest::newRow("a value out of range") << QStringList{"--json", "--strength", "101", "a.png"}
                                              << "--strength: \"101\" is not allowed; the range is 0.01 to 100";
        QTest::newRow("an unknown option")
            << QStringList{"--json", "--strenght", "3", "a.png"} << "Unknown option 'strenght'.";
        // The mistake comes before --json here, so the wish for a report must be noticed even
        // though the line is wrong earlier on.
        QTest::newRow("--json after the input")
            << QStringList{"a.png", "--shard", "0/2", "--json"} << "--shard: \"0/2\" is not allowed";
    }
    void aRefusedCommandLineStillGetsItsReport()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QTemporaryDir root;
        const ToolRun run = runTool(arguments, root.path());
        QCOMPARE(run.exitCode, 2);
        const QJsonObject report = jsonOf(run.out);
        QCOMPARE(report.value("status").toString(), QStringLiteral("usage error"));
        QCOMPARE(report.value("exitCode").toInt(), 2);
        // Only the start is compared, as more text may follow. The same message has to reach
        // standard error, for a caller that does not read the report.
        QVERIFY2(report.value("error").toString().startsWith(error), qPrintable(report.value("error").toString()));
        QVERIFY(run.err.contains(error.toUtf8()));
    }

    void aReportThatCannotBeWrittenFailsTheRun()
    {
        QTemporaryDir root;
        writeFile(root.filePath("wall.png"), encodePng(waves(16, 2)));
        QProcess tool;
        tool.setWorkingDirectory(root.path());
        // Linux opens this device normally but fails each write to it with "No space left on
        // device", so the trouble only shows when the report is written.
        tool.setStandardOutputFile(QStringLiteral("/dev/full"));
        tool.start(batchToolPath(), {"--json", "wall.png"});
        QVERIFY(tool.waitForFinished(120000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(tool.readAllStandardError().contains(
                     "vuredare-batch: cannot write the report to standard output: No space left on device"),
                 "the reason is told");
    }

    // Mesa's software renderer crashes when it runs out of address space
    // while it starts or compiles; with too little left the run is refused.
    void tooLittleAddressSpaceForTheRendererIsAnErrorNotACrash()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer maps terabytes of shadow memory: no address-space limit can be set");
#endif
        QTemporaryDir root;
        writeFile(root.filePath("wall.png"), encodePng(waves(16, 2)));
        // prlimit sets the limit and then becomes the tool, which keeps it; the limit is 1 << 30
        // bytes, or 1 GiB. The "--" ends prlimit's own options, so that --json reaches the tool.
        const ToolRun limited = runProgram(
            QStringLiteral("prlimit"),
            {QStringLiteral("--as=%1").arg(qint64(1) << 30), "--", batchToolPath(), "--json", "wall.png"}, root.path());
        QCOMPARE(limited.exitCode, 1);
        const QJsonObject entry = entryFor(jsonOf(limited.out), QStringLiteral("wall.png"));
        // The message goes on with an amount that differs between machines, so the comparison
        // stops before it. A crash would leave no report to read this from.
        QVERIFY2(entry.value("error").toString().startsWith(
                     "cannot render: not enough memory to start the renderer: the address-space limit leaves "),
                 qPrintable(entry.value("error").toString()));
        QVERIFY(!QFileInfo::exists(root.filePath("wall_normal.png")));
    }

    void theDecodersMessagesJoinTheReport()
    {
        QTemporaryDir root;
        writeFile(root.filePath("private.tif"), greyTiff(true));
        // The directory of this file needs 134 bytes, so a cut at 60 falls within its fifth entry,
        // at bytes 58 to 69. The decoder has something to complain about, and the input fails.
        writeFile(root.filePath("cut.tif"), greyTiff(false).left(60));
        const ToolRun lines = runTool({"--maps", "normal", "private.tif", "cut.tif"}, root.path());
        QCOMPARE(lines.exitCode, 1);
        QVERIFY2(onlyToolLines(lines.err), lines.err.constData());
        QVERIFY2(!lines.err.contains("private.tif"), "an unknown private tag is not worth a line");
        QVERIFY(lines.err.contains("vuredare-batch: cut.tif: the decoder says: TIFF"));
        QVERIFY(QFileInfo::exists(root.filePath("private_normal.png")));

        // The first run already wrote private_normal.png, so without --force this input would
        // fail. With --json the decoder's messages move into the entry's notes and standard error
        // stays empty.
        const ToolRun json = runTool({"--json", "--maps", "normal", "--force", "private.tif", "cut.tif"}, root.path());
        QVERIFY(json.err.isEmpty());
        const QJsonObject report = jsonOf(json.out);
        QVERIFY(!entryFor(report, "private.tif").contains("notes"));
        const QJsonArray notes = entryFor(report, "cut.tif").value("notes").toArray();
        // Without this check an empty list would pass the loop below unseen.
        QVERIFY(!notes.isEmpty());
        for (const QJsonValue& note : notes)
            QVERIFY2(note.toString().startsWith("the decoder says: TIFF"), qPrintable(note.toString()));
    }
};

// The images are made with QImage, which works without a window system, so a core application is
// enough.
QTEST_GUILESS_MAIN(BatchRunsTest)
#include "tst_batch_runs.moc"
