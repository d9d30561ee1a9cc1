#include "pipeline/file_write.h"
#include "pipeline/file_write_internal.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using vuredare::ExistingFile;
using vuredare::FileToWrite;
using vuredare::StreamedFile;
using vuredare::writeFileAtomically;
using vuredare::writeFilesTogether;

namespace {

// A file that cannot be opened reads as empty, just like an empty one. Tests that must tell the
// two apart also compare entriesOf or ask QFileInfo::exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE return from this helper only: the calling test is marked as failed but runs
// on. The QFile closes on return, so the bytes are in place for the caller.
void createFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Hidden is needed because the temporaries start with a dot, and System because a link that leads
// nowhere, like the loop in unwritableTargetFailsReadably, would otherwise be left out. Sorting by
// name allows comparison with a plain list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

QStringList entriesOf(const QTemporaryDir& dir)
{
    return entriesOf(dir.path());
}

// Writes half of the bytes, then fails as write(2) does with `error`.
vuredare::detail::FileWriter failingHalfway(int error)
{
    // The error is captured by value, so the writer outlives this call. Given the 600 bytes of
    // kNewBytes at once, it puts 300 into the file before it reports failure, which leaves a
    // partial temporary to be cleared away.
    return [error](int descriptor, const char* data, size_t size) -> ssize_t {
        if (::write(descriptor, data, size / 2) < 0)
            return -1;
        // Set after the real write, so that nothing in between changes the value the caller reads.
        errno = error;
        return -1;
    };
}

// The system's write, in pieces of at most 7 bytes, as a busy pipe or a
// signal may cut it.
ssize_t writeInPieces(int descriptor, const char* data, size_t size)
{
    // A caller that did not loop would leave 7 of the 600 bytes. The full contents take 86 calls:
    // 85 of 7 bytes make 595, and the last brings 5.
    return ::write(descriptor, data, std::min<size_t>(size, 7));
}

// 3200 old bytes against 600 new ones: overwriting in place without truncating would leave an old
// tail, which the comparison with kNewBytes would catch.
const QByteArray kOldBytes = QByteArray("old contents that must survive, ").repeated(100);
const QByteArray kNewBytes = QByteArray("new contents").repeated(50);
const QString kName = QStringLiteral("map_normal.png");

} // namespace

class TestFileWrite : public QObject {
    Q_OBJECT

private slots:
    void writesNewFile();
    void replacesExistingFile();
    void writesWhatAShortWriteLeft();
    // Qt Test calls the slot ending in _data first to fill a table, then runs the slot of the same
    // name once for each row.
    void failureMidwayKeepsExistingFile_data();
    void failureMidwayKeepsExistingFile();
    void failureMidwayCreatesNoFile();
    void unwritableTargetFailsReadably_data();
    void unwritableTargetFailsReadably();
    void refusesExistingTarget();
    void concurrentWritersCreateOnce();
    void temporaryIsHiddenAndNamed();
    void removesStaleTemporaries();
    void keepsPermissionsOfReplacedFile();
    void writesThroughSymbolicLink();
    void writesRelativePaths_data();
    void writesRelativePaths();
    void writesPairTogether_data();
    void writesPairTogether();
    void streamedFileAppearsOnlyWhenCommitted();
    void droppedStreamedFileLeavesNothing();
    void streamedFileFailingMidwayKeepsExistingFile();
    void streamedPairIsRefusedTogether();
};

void TestFileWrite::writesNewFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    const vuredare::Status status = writeFileAtomically(path, kNewBytes);
    QVERIFY2(status.ok(), qPrintable(status.error()));
    QCOMPARE(readFile(path), kNewBytes);
    QCOMPARE(entriesOf(dir), QStringList{kName});
}

void TestFileWrite::replacesExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    createFile(path, kOldBytes);
    const vuredare::Status status = writeFileAtomically(path, kNewBytes);
    QVERIFY2(status.ok(), qPrintable(status.error()));
    QCOMPARE(readFile(path), kNewBytes);
    QCOMPARE(entriesOf(dir), QStringList{kName});
}

void TestFileWrite::writesWhatAShortWriteLeft()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    const vuredare::Status status = vuredare::detail::writeFilesTogether({{path, kNewBytes}}, ExistingFile::Replace,
                                                                         writeInPieces);
    QVERIFY2(status.ok(), qPrintable(status.error()));
    QCOMPARE(readFile(path), kNewBytes);
}

// The reasons are glibc's English strerror texts, so the rows depend on that library and on an
// untranslated locale.
void TestFileWrite::failureMidwayKeepsExistingFile_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << ENOSPC << QStringLiteral("No space left on device");
    QTest::newRow("quota exceeded") << EDQUOT << QStringLiteral("Disk quota exceeded");
    QTest::newRow("device error") << EIO << QStringLiteral("Input/output error");
}

// Half of the new bytes are written before the error, yet the old file must come through byte for
// byte as the only entry. The message has to name the target, not the temporary being written.
void TestFileWrite::failureMidwayKeepsExistingFile()
{
    QFETCH(int, error);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    createFile(path, kOldBytes);
    const vuredare::Status status = vuredare::detail::writeFilesTogether({{path, kNewBytes}}, ExistingFile::Replace,
                                                                         failingHalfway(error));
    QVERIFY(!status.ok());
    QCOMPARE(status.error(), QStringLiteral("Cannot write %1: %2").arg(path, reason));
    QCOMPARE(readFile(path), kOldBytes);
    QCOMPARE(entriesOf(dir), QStringList{kName});
}

void TestFileWrite::failureMidwayCreatesNoFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    const vuredare::Status status = vuredare::detail::writeFilesTogether({{path, kNewBytes}}, ExistingFile::Refuse,
                                                                         failingHalfway(ENOSPC));
    QVERIFY(!status.ok());
    QCOMPARE(entriesOf(dir), QStringList());
}

// The expected messages tell the stages apart: Cannot create in these rows, Cannot write when the
// data itself fails, and Cannot save in writesPairTogether, when a finished file cannot be put in
// place.
void TestFileWrite::unwritableTargetFailsReadably_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    const QString loop = QStringLiteral("Too many levels of symbolic links");
    QTest::newRow("missing folder") << QStringLiteral("missing/map_normal.png")
                                    << QStringLiteral("No such file or directory");
    QTest::newRow("target is a folder") << QStringLiteral("folder") << QStringLiteral("Is a directory");
    QTest::newRow("target is a link loop") << QStringLiteral("loop") << loop;
    QTest::newRow("folder is a link loop") << QStringLiteral("loop/map_normal.png") << loop;
}

void TestFileWrite::unwritableTargetFailsReadably()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // A link to its own name: following it leads back to itself until the system gives up with
    // ELOOP, whether it is the target or stands for the folder.
    QVERIFY(QFile::link(QStringLiteral("loop"), dir.filePath(QStringLiteral("loop"))));
    const QString path = dir.filePath(name);
    const vuredare::Status status = writeFileAtomically(path, kNewBytes);
    QVERIFY(!status.ok());
    QCOMPARE(status.error(), QStringLiteral("Cannot create %1: %2").arg(path, reason));
    QCOMPARE(entriesOf(dir), (QStringList{QStringLiteral("folder"), QStringLiteral("loop")}));
}

void TestFileWrite::refusesExistingTarget()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    createFile(path, kOldBytes);
    const vuredare::Status status = writeFileAtomically(path, kNewBytes, ExistingFile::Refuse);
    QVERIFY(!status.ok());
    QCOMPARE(status.error(), QStringLiteral("%1 already exists").arg(path));
    QCOMPARE(readFile(path), kOldBytes);
    QCOMPARE(entriesOf(dir), QStringList{kName});
}

// Many writers start together; the file system lets exactly one create it.
void TestFileWrite::concurrentWritersCreateOnce()
{
    constexpr int kWriters = 8;
    constexpr int kRounds = 20;
    QThreadPool pool;
    // The pool must run all eight tasks at once. With fewer threads, the running tasks would spin
    // for a count of 8 that the queued ones cannot raise, and the test would hang.
    pool.setMaxThreadCount(kWriters);
    for (int round = 0; round < kRounds; ++round) {
        QTemporaryDir dir;
        const QString path = dir.filePath(kName);
        std::atomic<int> ready{0};
        QList<QFuture<bool>> writers;
        for (int writer = 0; writer < kWriters; ++writer) {
            // The loop variable is copied because it moves on before the task may start. The rest
            // is taken by reference, which holds because the result() calls below wait for the
            // tasks before path and ready go away.
            writers << QtConcurrent::run(&pool, [&, writer] {
                ++ready;
                while (ready.load() < kWriters) {
                }
                // Each writer repeats its own digit, so the contents name the winner: writer 3
                // gives 1000 times the character 3. A mix of two writers would match neither.
                return writeFileAtomically(path, QByteArray::number(writer).repeated(1000), ExistingFile::Refuse).ok();
            });
        }
        int created = 0;
        int winner = -1;
        for (int writer = 0; writer < kWriters; ++writer) {
            if (writers[writer].result()) {
                ++created;
                winner = writer;
            }
        }
        QCOMPARE(created, 1);
        QCOMPARE(readFile(path), QByteArray::number(winner).repeated(1000));
        QCOMPARE(entriesOf(dir), QStringList{kName});
    }
}

void TestFileWrite::temporaryIsHiddenAndNamed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    QStringList seen;
    // Lists the folder while the data is being written, when the temporary is there to be seen. A
    // single entry also shows that the final name does not exist yet.
    const auto writer = [&](int descriptor, const char* data, size_t size) {
        seen = entriesOf(dir);
        return ::write(descriptor, data, size);
    };
    QVERIFY(vuredare::detail::writeFilesTogether({{path, kNewBytes}}, ExistingFile::Refuse, writer).ok());
    QCOMPARE(seen.size(), 1);
    static const QRegularExpression temporary(QStringLiteral("^\\.map_normal\\.png\\.vuredare-tmp-[A-Za-z0-9]{6}$"));
    QVERIFY2(temporary.match(seen.first()).hasMatch(), qPrintable(seen.first()));
}

// A temporary that no live writer holds was left by a killed run; one that
// is held belongs to a run still writing, and files not of ours are left.
void TestFileWrite::removesStaleTemporaries()
{
    QTemporaryDir dir;
    // Belongs to another target than the one written below, so the clean-up has to cover the whole
    // folder.
    const QString stale = QStringLiteral(".tex00_normal.png.vuredare-tmp-a1B2c3");
    const QString live = QStringLiteral(".tex01_normal.png.vuredare-tmp-LiVe99");
    // Near misses that must stay: seven characters after the marker instead of six, an unrelated
    // name, and a name without the leading dot.
    const QStringList others = {QStringLiteral(".tex02.png.vuredare-tmp-toolong"), QStringLiteral("notes.txt"),
                                QStringLiteral("tex03_normal.png.vuredare-tmp-a1B2c3")};
    for (const QString& name : QStringList{stale, live} + others)
        createFile(dir.filePath(name), "partial");
    const int held = ::open(QFile::encodeName(dir.filePath(live)).constData(), O_RDONLY);
    QVERIFY(held >= 0);
    // A flock belongs to the open file description, so this lock blocks one taken through another
    // open of the same file, even within one process. The test can thus play a second running
    // program, as long as it closes the descriptor after the write.
    QCOMPARE(::flock(held, LOCK_EX), 0);

    QVERIFY(writeFileAtomically(dir.filePath(kName), kNewBytes).ok());
    ::close(held);
    QStringList expected = QStringList{live, kName} + others;
    expected.sort();
    QCOMPARE(entriesOf(dir), expected);
}

void TestFileWrite::keepsPermissionsOfReplacedFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    createFile(path, kOldBytes);
    // 0640 stands out from what a new file gets by itself, 0644 under umask 022 or 0600 from
    // mkstemp, so a mode that was not carried over would be noticed.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    QVERIFY(writeFileAtomically(path, kNewBytes).ok());
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // st_mode also holds the file type: a regular file reads 0100640 here, and the mask leaves
    // 0640.
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
}

void TestFileWrite::writesThroughSymbolicLink()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("maps")));
    const QString real = dir.filePath(QStringLiteral("maps/real.png"));
    createFile(real, kOldBytes);
    // The link's target is relative to the folder of the link, not to the working directory. A
    // rename straight onto the link's name would replace the link and leave the old bytes in
    // maps/real.png; the checks below rule out both.
    QVERIFY(QFile::link(QStringLiteral("maps/real.png"), dir.filePath(kName)));
    QVERIFY(writeFileAtomically(dir.filePath(kName), kNewBytes).ok());
    QCOMPARE(readFile(real), kNewBytes);
    QVERIFY(QFileInfo(dir.filePath(kName)).isSymLink());
    QCOMPARE(entriesOf(dir.filePath(QStringLiteral("maps"))), QStringList{QStringLiteral("real.png")});
}

void TestFileWrite::writesRelativePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("bare name") << kName;
    QTest::newRow("dot slash") << QStringLiteral("./") + kName;
    QTest::newRow("sub folder") << QStringLiteral("maps/") + kName;
    QTest::newRow("up and back") << QStringLiteral("maps/../") + kName;
}

void TestFileWrite::writesRelativePaths()
{
    QFETCH(QString, path);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("maps")));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const vuredare::Status first = writeFileAtomically(path, kOldBytes, ExistingFile::Refuse);
    const vuredare::Status second = writeFileAtomically(path, kNewBytes, ExistingFile::Refuse);
    const vuredare::Status third = writeFileAtomically(path, kNewBytes);
    // The working directory belongs to the whole process. It is set back before the statuses are
    // checked, because a failing check returns at once and would leave later tests in a deleted
    // folder.
    QDir::setCurrent(previous);
    QVERIFY2(first.ok(), qPrintable(first.error()));
    QCOMPARE(second.error(), QStringLiteral("%1 already exists").arg(path));
    QVERIFY2(third.ok(), qPrintable(third.error()));
    QCOMPARE(readFile(dir.filePath(path)), kNewBytes);
}

// The second map fails to go in place; the first must then be as it was.
void TestFileWrite::writesPairTogether_data()
{
    // An empty reason marks the row that must succeed. In the others %1 stands for the second
    // path, which is not known until the test has made its folder.
    QTest::addColumn<int>("existing");
    QTest::addColumn<bool>("firstExists");
    QTest::addColumn<QString>("secondName");
    QTest::addColumn<QString>("reason");
    const QString height = QStringLiteral("map_height.png");
    QTest::newRow("both written") << int(ExistingFile::Replace) << true << height << QString();
    QTest::newRow("replacing, second turns into a folder")
        << int(ExistingFile::Replace) << true << QStringLiteral("late") << QStringLiteral("Cannot save %1: Is a directory");
    QTest::newRow("creating, second already there")
        << int(ExistingFile::Refuse) << false << QStringLiteral("taken.png") << QStringLiteral("%1 already exists");
    QTest::newRow("creating, second folder missing")
        << int(ExistingFile::Refuse) << false << QStringLiteral("missing/map_height.png")
        << QStringLiteral("Cannot create %1: No such file or directory");
}

void TestFileWrite::writesPairTogether()
{
    QFETCH(int, existing);
    QFETCH(bool, firstExists);
    QFETCH(QString, secondName);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString first = dir.filePath(kName);
    const QString second = dir.filePath(secondName);
    if (firstExists)
        createFile(first, kOldBytes);
    createFile(dir.filePath(QStringLiteral("taken.png")), kOldBytes);
    // One byte longer than kNewBytes, 601 against 600, so that the writer below can tell by size
    // which file it is writing.
    const QByteArray secondBytes = kNewBytes + "h";
    // "late" becomes a folder while its map is being written, so putting
    // that map in place fails after the first one is in place.
    const auto writer = [&](int descriptor, const char* data, size_t size) {
        if (secondName == QLatin1String("late") && size == size_t(secondBytes.size()))
            QDir(dir.path()).mkpath(QStringLiteral("late/inside"));
        return ::write(descriptor, data, size);
    };
    QStringList before = entriesOf(dir);
    if (secondName == QLatin1String("late")) {
        // The folder made during the write is still there afterwards, so the expected listing has
        // to include it.
        before << secondName;
        before.sort();
    }

    const vuredare::Status status = vuredare::detail::writeFilesTogether({{first, kNewBytes}, {second, secondBytes}},
                                                                         ExistingFile(existing), writer);
    if (reason.isEmpty()) {
        QVERIFY2(status.ok(), qPrintable(status.error()));
        QCOMPARE(readFile(first), kNewBytes);
        QCOMPARE(readFile(second), secondBytes);
        return;
    }
    QVERIFY(!status.ok());
    QCOMPARE(status.error(), reason.arg(second));
    // A first file that did not exist before must be gone again. It reads as empty then, so the
    // listing below is what proves it.
    QCOMPARE(readFile(first), firstExists ? kOldBytes : QByteArray());
    QCOMPARE(entriesOf(dir), before);
}

void TestFileWrite::streamedFileAppearsOnlyWhenCommitted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    createFile(path, kOldBytes);
    vuredare::Result<StreamedFile> file = StreamedFile::open(path);
    QVERIFY2(file.ok(), qPrintable(file.error()));
    // Six appends of 100 bytes make up the 600 of kNewBytes; min keeps the last slice in range for
    // a size that is no multiple of 100. The old contents must be readable until the commit.
    for (qsizetype at = 0; at < kNewBytes.size(); at += 100) {
        QVERIFY(
            file.value().append(QByteArrayView(kNewBytes).sliced(at, std::min<qsizetype>(100, kNewBytes.size() - at))).ok());
        QCOMPARE(readFile(path), kOldBytes);
    }
    const vuredare::Status committed = StreamedFile::commitTogether({&file.value()}, ExistingFile::Replace);
    QVERIFY2(committed.ok(), qPrintable(committed.error()));
    QCOMPARE(readFile(path), kNewBytes);
    QCOMPARE(entriesOf(dir), QStringList{kName});
}

void TestFileWrite::droppedStreamedFileLeavesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    {
        vuredare::Result<StreamedFile> file = StreamedFile::open(path);
        QVERIFY(file.ok());
        QVERIFY(file.value().append(kNewBytes).ok());
        QCOMPARE(entriesOf(dir).size(), 1); // the hidden temporary
        // Dropped on another thread, as a cancelled export's worker drops it.
        QtConcurrent::run([moved = std::make_shared<StreamedFile>(std::move(file).value())] {}).waitForFinished();
    }
    QCOMPARE(entriesOf(dir), QStringList());
}

void TestFileWrite::streamedFileFailingMidwayKeepsExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kName);
    createFile(path, kOldBytes);
    {
        // The error is expected from append itself, not from a later commit. The scope then
        // destroys the file uncommitted, which has to remove the half-written temporary before the
        // folder is listed.
        vuredare::Result<StreamedFile> file = vuredare::detail::openStreamedFile(path, failingHalfway(ENOSPC));
        QVERIFY(file.ok());
        const vuredare::Status written = file.value().append(kNewBytes);
        QVERIFY(!written.ok());
        QVERIFY2(written.error().startsWith(QStringLiteral("Cannot write ")), qPrintable(written.error()));
        QVERIFY2(written.error().endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(written.error()));
    }
    QCOMPARE(readFile(path), kOldBytes);
    QCOMPARE(entriesOf(dir), QStringList{kName});
}

void TestFileWrite::streamedPairIsRefusedTogether()
{
    QTemporaryDir dir;
    const QString normal = dir.filePath(QStringLiteral("a_normal.png"));
    const QString height = dir.filePath(QStringLiteral("a_height.png"));
    // Although this target exists, both opens and appends must succeed: the refusal comes at the
    // commit. The taken name stands second there, so a first file already put in place would have
    // to be withdrawn.
    createFile(height, kOldBytes);
    vuredare::Result<StreamedFile> first = StreamedFile::open(normal);
    vuredare::Result<StreamedFile> second = StreamedFile::open(height);
    QVERIFY(first.ok() && second.ok());
    QVERIFY(first.value().append(kNewBytes).ok() && second.value().append(kNewBytes).ok());
    const vuredare::Status committed = StreamedFile::commitTogether({&first.value(), &second.value()}, ExistingFile::Refuse);
    QVERIFY(!committed.ok());
    QCOMPARE(committed.error(), vuredare::alreadyExistsError(height));
    QVERIFY(!QFileInfo::exists(normal));
    QCOMPARE(readFile(height), kOldBytes);
}

// Runs with a QCoreApplication, as these tests need no display. The .moc is included because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same file.
QTEST_GUILESS_MAIN(TestFileWrite)
#include "tst_file_write.moc"
