#include "pipeline/file_write.h"
#include "pipeline/file_write_internal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using vuredare::writeFileAtomically;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void createFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QStringList entriesOf(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Writes half of the bytes, then reports how the write ended.
vuredare::detail::FileWriter failingHalfway(qint64 reported)
{
    return [reported](QIODevice& file, const QByteArray& bytes) {
        file.write(bytes.left(bytes.size() / 2));
        return reported;
    };
}

const QByteArray kOldBytes = QByteArray("old contents that must survive, ").repeated(100);
const QByteArray kNewBytes = QByteArray("new contents").repeated(50);

} // namespace

class TestFileWrite : public QObject {
    Q_OBJECT

private slots:
    void writesNewFile();
    void replacesExistingFile();
    void failureMidwayKeepsExistingFile_data();
    void failureMidwayKeepsExistingFile();
    void failureMidwayCreatesNoFile();
    void unwritableTargetFailsReadably_data();
    void unwritableTargetFailsReadably();
};

void TestFileWrite::writesNewFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("map_normal.png"));
    const vuredare::Status status = writeFileAtomically(path, kNewBytes);
    QVERIFY2(status.ok(), qPrintable(status.error()));
    QCOMPARE(readFile(path), kNewBytes);
    QCOMPARE(entriesOf(dir), QStringList{QStringLiteral("map_normal.png")});
}

void TestFileWrite::replacesExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("map_normal.png"));
    createFile(path, kOldBytes);
    const vuredare::Status status = writeFileAtomically(path, kNewBytes);
    QVERIFY2(status.ok(), qPrintable(status.error()));
    QCOMPARE(readFile(path), kNewBytes);
    QCOMPARE(entriesOf(dir), QStringList{QStringLiteral("map_normal.png")});
}

void TestFileWrite::failureMidwayKeepsExistingFile_data()
{
    QTest::addColumn<qint64>("reported");
    QTest::addColumn<QString>("reason");
    QTest::newRow("short write") << qint64(kNewBytes.size() / 2)
                                 << QStringLiteral("only 300 of 600 bytes were written");
    QTest::newRow("write error") << qint64(-1) << QStringLiteral("Unknown error");
}

void TestFileWrite::failureMidwayKeepsExistingFile()
{
    QFETCH(qint64, reported);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("map_normal.png"));
    createFile(path, kOldBytes);
    const vuredare::Status status =
        vuredare::detail::writeFileAtomically(path, kNewBytes, failingHalfway(reported));
    QVERIFY(!status.ok());
    QCOMPARE(status.error(), QStringLiteral("Cannot write %1: %2").arg(path, reason));
    QCOMPARE(readFile(path), kOldBytes);
    QCOMPARE(entriesOf(dir), QStringList{QStringLiteral("map_normal.png")});
}

void TestFileWrite::failureMidwayCreatesNoFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("map_normal.png"));
    const vuredare::Status status =
        vuredare::detail::writeFileAtomically(path, kNewBytes, failingHalfway(-1));
    QVERIFY(!status.ok());
    QCOMPARE(entriesOf(dir), QStringList());
}

void TestFileWrite::unwritableTargetFailsReadably_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << QStringLiteral("missing/map_normal.png")
                                    << QStringLiteral("No such file or directory");
    QTest::newRow("target is a folder") << QStringLiteral("folder")
                                        << QStringLiteral("Filename refers to a directory");
}

void TestFileWrite::unwritableTargetFailsReadably()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString path = dir.filePath(name);
    const vuredare::Status status = writeFileAtomically(path, kNewBytes);
    QVERIFY(!status.ok());
    QCOMPARE(status.error(), QStringLiteral("Cannot create %1: %2").arg(path, reason));
    QCOMPARE(entriesOf(dir), QStringList{QStringLiteral("folder")});
}

QTEST_GUILESS_MAIN(TestFileWrite)
#include "tst_file_write.moc"
