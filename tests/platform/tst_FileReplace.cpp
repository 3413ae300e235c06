#include "PlatformTests.h"

#include "platform/FileReplace.h"
#include "tests/FileSizeLimit.h"
#include "tests/SmallDisk.h"
#include "tests/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray pattern(int size, char first)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(first + i % 23);
    return b;
}

const QByteArray Old = pattern(100, 'a');
const QByteArray New = pattern(300, 'A');
} // namespace

class TestFileReplace : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void init()
    {
        for (const QString& name : entries(dir_.path()))
            QVERIFY(QFileInfo(dir_.filePath(name)).isDir() ? QDir(dir_.filePath(name)).removeRecursively()
                                                          : QFile::remove(dir_.filePath(name)));
    }

    void replacesAndKeepsPermissions()
    {
        const QString p = dir_.filePath("list.ini");
        writeFile(p, Old);
        QVERIFY(QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QString error = "untouched";
        QVERIFY(ReplaceFile(p, New, &error));
        QCOMPARE(error, QString("untouched"));
        QCOMPARE(readFile(p), New);
        QCOMPARE(QFileInfo(p).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
        QVERIFY(ReplaceFile(p, QByteArray(), &error)); // an empty file is content too
        QCOMPARE(readFile(p), QByteArray());
        QCOMPARE(entries(dir_.path()), QStringList {"list.ini"});
    }

    void createsAMissingFileWithTheUmasksPermissions()
    {
        const QString p = dir_.filePath("new.ini");
        const mode_t mask = ::umask(027);
        QString error;
        const bool ok = ReplaceFile(p, New, &error);
        ::umask(mask);
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(readFile(p), New);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(p).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(entries(dir_.path()), QStringList {"new.ini"});
    }

    void followsALink()
    {
        QVERIFY(QDir(dir_.path()).mkdir("real"));
        const QString real = dir_.filePath("real/settings.ini");
        writeFile(real, Old);
        const QString link = dir_.filePath("settings.ini");
        QVERIFY(QFile::link(real, link));
        QString error;
        QVERIFY2(ReplaceFile(link, New, &error), qPrintable(error));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(real), New);
    }

    // A write cut short anywhere (nothing written, part of it, or exactly as much as the old
    // file held, which a size check alone would take for complete) leaves the old file.
    void cutShortWriteLeavesTheOldFile_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("0 bytes") << 0;
        QTest::newRow("in the middle") << 150;
        QTest::newRow("exactly the old size") << int(Old.size());
    }
    void cutShortWriteLeavesTheOldFile()
    {
        QFETCH(int, limit);
        const QString p = dir_.filePath("list.ini");
        writeFile(p, Old);
        QString error;
        bool ok = true;
        {
            FileSizeLimit cap {rlim_t(limit)};
            QVERIFY(cap.ok());
            ok = ReplaceFile(p, New, &error);
        }
        QVERIFY(!ok);
        QCOMPARE(readFile(p), Old);
        QCOMPARE(entries(dir_.path()), QStringList {"list.ini"});
        QVERIFY2(error.contains(QFileInfo(p).absoluteFilePath()), qPrintable(error));
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
    }

    void notARegularFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("device") << "device";
    }
    void notARegularFileIsRefused()
    {
        QFETCH(QString, kind);
        QString p = dir_.filePath("target.ini");
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir(dir_.path()).mkdir("target.ini"));
        else
            p = "/dev/null";
        const QStringList devBefore = entries("/dev");
        QString error;
        QVERIFY(!ReplaceFile(p, New, &error));
        QVERIFY2(error.contains(p) && error.contains("not a regular file"), qPrintable(error));
        QCOMPARE(entries(dir_.path()), kind == "device" ? QStringList() : QStringList {"target.ini"});
        QCOMPARE(entries("/dev"), devBefore);
        QVERIFY(QFileInfo(p).exists() && !QFileInfo(p).isFile());
    }

    void missingFolderIsReported()
    {
        const QString p = dir_.filePath("no-such-folder/list.ini");
        QString error;
        QVERIFY(!ReplaceFile(p, New, &error));
        QVERIFY2(error.contains(p), qPrintable(error));
    }

    // A small file system filled up: the write fails for want of space, not of a limit.
    void fullFileSystemLeavesTheOldFile()
    {
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        SmallDisk disk(mountPoint.path(), 64);
        if (!disk.mounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (%1); needs root").arg(disk.error)));

        const QString p = mountPoint.filePath("list.ini");
        writeFile(p, Old);
        {
            QFile filler(mountPoint.filePath("filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            int guard = 0;
            while (filler.write(block) == block.size() && ++guard < 1000) {
            }
            QVERIFY(guard < 1000);
        }
        QString error;
        QVERIFY(!ReplaceFile(p, New, &error));
        QCOMPARE(readFile(p), Old);
        QCOMPARE(entries(mountPoint.path()), (QStringList {"filler", "list.ini"}));
        QVERIFY2(error.contains(p) && error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(error));
    }

    // A file made read-only (a list an operator froze) stays as it is. Root may write any file,
    // so the replacing runs in a child that has become an ordinary user; it answers by exit code.
    void readOnlyFileIsRefused()
    {
        QTemporaryDir folder;
        const bool root = ::geteuid() == 0;
        const uid_t user = root ? 65534 : ::geteuid();
        const gid_t group = root ? 65534 : ::getegid();
        const QString frozen = folder.filePath("frozen.ini");
        const QString writable = folder.filePath("writable.ini");
        writeFile(frozen, Old);
        writeFile(writable, Old);
        for (const QString& p : {frozen, writable})
            QVERIFY(::chown(QFile::encodeName(p).constData(), user, group) == 0);
        QVERIFY(::chmod(QFile::encodeName(frozen).constData(), 0444) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0))
                ::_exit(3);
            QString error;
            if (!ReplaceFile(writable, New, &error))
                ::_exit(4);
            const bool replaced = ReplaceFile(frozen, New, &error);
            ::_exit(replaced ? 1 : error.contains(frozen) && error.contains("not writable") ? 0 : 2);
        }
        int status = 0;
        QVERIFY(child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status));
        if (WEXITSTATUS(status) == 3)
            QSKIP("cannot become the ordinary user 65534 here");
        QCOMPARE(WEXITSTATUS(status), 0); // 1: replaced, 2: wrong message, 4: the writable file refused
        QCOMPARE(readFile(frozen), Old);
        QCOMPARE(readFile(writable), New);
        QCOMPARE(entries(folder.path()), (QStringList {"frozen.ini", "writable.ini"}));
    }
};

int runFileReplaceTests(int argc, char** argv)
{
    TestFileReplace t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_FileReplace.moc"
