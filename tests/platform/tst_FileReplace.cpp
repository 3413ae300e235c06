/*
 * Tests ReplaceFile, which puts new content in place of a file's old content. The tests check that
 * the content, the permissions, the owner and the group are kept, that a missing file is created
 * under the umask, and that a symbolic link is followed. Writes are cut short by a file-size
 * limit, a full tmpfs or a child process stopped mid-write, and each must leave the old file and
 * no stray temporary file. Refusals of folders, FIFOs, devices, read-only files, hard-linked files
 * and sticky folders are checked against their message text. init empties the shared temporary
 * folder before each test, so entries() comparisons see only that test's files.
 */
#include "PlatformTests.h"

#include "platform/FileReplace.h"
#include "tests/AsUser.h"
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

#include <csignal>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Hidden entries are included and sorted by name, so a leftover temporary file with a dot name
// shows up in every comparison.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The bytes cycle through 23 values starting at first, so pattern(3, 'a') is "abc" and index 23 is
// 'a' again. Different starts keep Old and New unequal at every offset.
QByteArray pattern(int size, char first)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(first + i % 23);
    return b;
}

// Old is 100 bytes and New is 300, so a write stopped at 100 bytes has exactly the old size but
// not the old bytes.
const QByteArray Old = pattern(100, 'a');
const QByteArray New = pattern(300, 'A');

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// A writer that replaces `path` in a child process and stops part-way through its write: its
// file-size limit lets 10 bytes through and then raises SIGXFSZ. Killed by it (`dies`), the
// writer leaves its temporary file behind as a crash would. Otherwise it waits in the signal's
// handler, in the middle of writing, until the pipe closes, and then fails and cleans up.
int stoppedWriterPipe[2] = {-1, -1};
// This is the child's SIGXFSZ handler. It sends one byte on the ready pipe so the parent knows the
// write is in progress, then blocks until the parent closes the go pipe and read returns 0. When
// the handler returns, the interrupted write fails with EFBIG.
void waitInTheWrite(int)
{
    const char ready = 'r';
    [[maybe_unused]] const ssize_t sent = ::write(stoppedWriterPipe[1], &ready, 1);
    char c;
    while (::read(stoppedWriterPipe[0], &c, 1) > 0) {
    }
}

class StoppedWriter {
public:
    // The constructor returns only once the child is stopped. A dying writer is waited for until
    // it ends; a living one until its ready byte arrives. If a pipe cannot be made, stopped_ stays
    // false.
    StoppedWriter(const QString& path, bool dies)
    {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            return;
        // In the child, each process keeps only its own ends of the two pipes, and the handler
        // reaches its ends through stoppedWriterPipe.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            stoppedWriterPipe[0] = go[0];
            stoppedWriterPipe[1] = ready[1];
            // Core dumps are turned off so that death by SIGXFSZ writes no core file. A 10-byte
            // size limit makes the first write past 10 bytes raise the signal.
            const rlimit noCore {0, 0}, small {10, 10};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // Without the handler, the signal's default action kills the child and leaves its
            // temporary file in place.
            if (!dies)
                ::signal(SIGXFSZ, waitInTheWrite);
            ::setrlimit(RLIMIT_FSIZE, &small);
            // The exit code is inverted: 0 means ReplaceFile failed, which is what finish counts
            // as the expected outcome.
            QString error;
            ::_exit(ReplaceFile(path, New, &error) ? 1 : 0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char c = 0;
        if (dies) {
            int status = 0;
            // The dying writer counts as stopped only if it ended by SIGXFSZ. pid_ is reset so
            // that finish does not wait for it again.
            stopped_ = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
            pid_ = -1;
        } else {
            // A living writer counts as stopped once the handler's single byte has been read.
            stopped_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        }
        ::close(ready[0]);
    }
    ~StoppedWriter() { finish(); }
    bool stopped() const { return stopped_; }
    // Lets the writer go on; true when it then reported its failure.
    bool finish()
    {
        // Closing the go pipe ends the handler's blocking read, so the child's write fails and
        // ReplaceFile returns.
        if (go_ >= 0)
            ::close(go_);
        go_ = -1;
        int status = 0;
        // This is true only if the child exited normally with code 0, that is, after ReplaceFile
        // returned false. The destructor calls finish, so no child is left waiting.
        const bool failed = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return failed;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool stopped_ = false;
};
} // namespace

class TestFileReplace : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    // Runs before each test and removes every entry, including folders, left by the test before.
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
        // The mode is set to 0640. After replacing, Qt reports the owner bits a second time as
        // User bits because the test's own user owns the file.
        QVERIFY(QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        // The preset value shows that a successful call leaves the error string untouched.
        QString error = "untouched";
        QVERIFY(ReplaceFile(p, New, &error));
        QCOMPARE(error, QString("untouched"));
        QCOMPARE(readFile(p), New);
        QCOMPARE(QFileInfo(p).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
        QVERIFY(ReplaceFile(p, QByteArray(), &error)); // an empty file is content too
        QCOMPARE(readFile(p), QByteArray());
        // Only the file remains, so no temporary file was left after either replacement.
        QCOMPARE(entries(dir_.path()), QStringList {"list.ini"});
    }

    void createsAMissingFileWithTheUmasksPermissions()
    {
        const QString p = dir_.filePath("new.ini");
        // With umask 027 the expected mode is 0640, for example 0666 with the 027 bits removed.
        // The old umask is restored before any check, so a failing check cannot leave it changed.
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
        // The link is still a link and the target got the content: the file behind the link was
        // replaced, and the link was not swapped for a plain file.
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
        // A limit at the old size leaves a partial write exactly as long as the old file, which a
        // size comparison alone would take for complete.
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
            // The limit lives only inside this block, so the reads and checks below run without
            // it.
            FileSizeLimit cap {rlim_t(limit)};
            QVERIFY(cap.ok());
            ok = ReplaceFile(p, New, &error);
        }
        QVERIFY(!ok);
        QCOMPARE(readFile(p), Old);
        QCOMPARE(entries(dir_.path()), QStringList {"list.ini"});
        // The message must name the absolute path and the system's text for EFBIG.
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
        // In the device case nothing was created in the test folder, so it stays empty.
        QCOMPARE(entries(dir_.path()), kind == "device" ? QStringList() : QStringList {"target.ini"});
        QCOMPARE(entries("/dev"), devBefore);
        // The target still exists and is still not a regular file.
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
        // Mounting needs privileges. When it fails, the test is skipped with the mounter's error
        // instead of failing.
        SmallDisk disk(mountPoint.path(), 64);
        if (!disk.mounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (%1); needs root").arg(disk.error)));

        const QString p = mountPoint.filePath("list.ini");
        writeFile(p, Old);
        {
            QFile filler(mountPoint.filePath("filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            // Unbuffered 4096-byte blocks are written until one comes up short. The guard stops
            // after 1000 blocks, so a disk that never fills fails the test instead of looping.
            int guard = 0;
            while (filler.write(block) == block.size() && ++guard < 1000) {
            }
            QVERIFY(guard < 1000);
        }
        QString error;
        QVERIFY(!ReplaceFile(p, New, &error));
        QCOMPARE(readFile(p), Old);
        // Only the filler and the old file remain, so the failed write on the full disk left no
        // temporary file.
        QCOMPARE(entries(mountPoint.path()), (QStringList {"filler", "list.ini"}));
        QVERIFY2(error.contains(p) && error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(error));
    }

    // A file made read-only (a list an operator froze) stays as it is. Root may write any file,
    // so the replacing runs in a child that has become an ordinary user; it answers by exit code.
    void readOnlyFileIsRefused()
    {
        QTemporaryDir folder;
        const bool root = ::geteuid() == 0;
        // Under root, user and group 65534 are used for the child. Otherwise the current user is
        // used and no switch is needed.
        const uid_t user = root ? 65534 : ::geteuid();
        const gid_t group = root ? 65534 : ::getegid();
        const QString frozen = folder.filePath("frozen.ini");
        const QString writable = folder.filePath("writable.ini");
        writeFile(frozen, Old);
        writeFile(writable, Old);
        for (const QString& p : {frozen, writable})
            QVERIFY(::chown(QFile::encodeName(p).constData(), user, group) == 0);
        QVERIFY(::chmod(QFile::encodeName(frozen).constData(), 0444) == 0);
        // The folder is opened to everyone so that the switched child can create files in it;
        // QTemporaryDir creates it readable only by its owner.
        QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0777) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // Supplementary groups and the group are dropped before the user id, because after
            // setuid the process may no longer change them.
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0))
                ::_exit(3);
            QString error;
            // Replacing the writable file first proves that the child can replace files at all, so
            // a refusal of the frozen one comes from its mode.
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

    void refusedWithTheFileUnchanged_data();
    void refusedWithTheFileUnchanged();
    void keepsOwnerAndGroup_data();
    void keepsOwnerAndGroup();
    void removesOnlyTheTemporariesOfDeadWriters();
};

void TestFileReplace::refusedWithTheFileUnchanged_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    // The expected message counts the links: after one extra link() the file has 2 names.
    QTest::newRow("a second hard link") << "hard link" << "it has 2 hard links (names in the file system), and replacing it would split it into two files";
    QTest::newRow("nobody may write it, root neither") << "read-only" << "it is not writable (nobody has write permission)";
}

// The file stays byte for byte, and each of its names with it.
void TestFileReplace::refusedWithTheFileUnchanged()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    const QString p = dir_.filePath("list.ini");
    writeFile(p, Old);
    QStringList names {"list.ini"};
    if (kind == "hard link") {
        // The second name shares the file's data. The refusal must keep both names and the
        // content.
        QCOMPARE(::link(encoded(p).constData(), encoded(dir_.filePath("other.ini")).constData()), 0);
        names.append("other.ini");
    } else {
        QCOMPARE(::chmod(encoded(p).constData(), 0444), 0);
    }
    QString error;
    QVERIFY(!ReplaceFile(p, New, &error));
    // Besides naming the file and the reason, the message must end by saying the file is
    // unchanged.
    QVERIFY2(error.contains(p) && error.contains(why) && error.endsWith("the file is unchanged"), qPrintable(error));
    QCOMPARE(readFile(p), Old);
    QCOMPARE(entries(dir_.path()), names);
}

void TestFileReplace::keepsOwnerAndGroup_data()
{
    QTest::addColumn<uint>("writer"); // 0: root
    QTest::addColumn<bool>("inTheGroup");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("folderKind"); // "open" (0777 root's); "sticky" (1777, like /tmp) root's, the writer's or B's
    QTest::addColumn<QString>("refusal");    // empty: replaced; <folder> stands for the folder's path
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("group");
    const QString keptNoGroup = "cannot keep its group (id 4100)";
    QTest::newRow("root") << 0u << false << 0664 << "open" << QString() << uint(OperatorA) << uint(OperatorsGroup);
    // Only root may give a file away; the group is what lets the others in.
    QTest::newRow("another operator of the group") << uint(OperatorB) << true << 0664 << "open" << QString() << uint(OperatorB)
                                                   << uint(OperatorsGroup);
    QTest::newRow("owner outside the group, which may write") << uint(OperatorA) << false << 0664 << "open" << keptNoGroup
                                                             << uint(OperatorA) << uint(OperatorsGroup);
    // With 0644 the group may do no more than others, so losing it gives nobody new rights. The
    // file is replaced, and its group becomes the value OperatorA.
    QTest::newRow("owner outside the group, which may do no more than others")
        << uint(OperatorA) << false << 0644 << "open" << QString() << uint(OperatorA) << uint(OperatorA);
    // A shared folder like /tmp: the system lets only the file's owner, the folder's owner and
    // root rename over the file, whatever the file's own permissions say.
    QTest::newRow("another operator of the group, in a sticky folder")
        << uint(OperatorB) << true << 0664 << "sticky"
        << "its folder \"<folder>\" lets only the file's owner (user id 4101) replace it, since the folder has the sticky bit"
        << uint(OperatorA) << uint(OperatorsGroup);
    QTest::newRow("the file's owner, in a sticky folder") << uint(OperatorA) << true << 0664 << "sticky" << QString()
                                                          << uint(OperatorA) << uint(OperatorsGroup);
    QTest::newRow("the folder's owner, in its sticky folder") << uint(OperatorB) << true << 0664 << "sticky, the writer's"
                                                              << QString() << uint(OperatorB) << uint(OperatorsGroup);
    QTest::newRow("root, in an operator's sticky folder") << 0u << false << 0664 << "sticky, B's" << QString() << uint(OperatorA)
                                                          << uint(OperatorsGroup);
}

void TestFileReplace::keepsOwnerAndGroup()
{
    QFETCH(uint, writer);
    QFETCH(bool, inTheGroup);
    QFETCH(int, mode);
    QFETCH(QString, folderKind);
    QFETCH(QString, refusal);
    QFETCH(uint, owner);
    QFETCH(uint, group);
    if (::geteuid() != 0)
        QSKIP("needs root to set the file's owner and to become the operators");
    QTemporaryDir folder;
    const QString p = folder.filePath("list.ini");
    writeFile(p, Old);
    // "open" folders get 0777 and every other kind gets 01777, the sticky bit.
    QCOMPARE(::chmod(encoded(folder.path()).constData(), folderKind == "open" ? 0777 : 01777), 0);
    if (folderKind != "open" && folderKind != "sticky")
        QCOMPARE(::chown(encoded(folder.path()).constData(), folderKind == "sticky, B's" ? OperatorB : writer, 0), 0);
    QCOMPARE(::chown(encoded(p).constData(), OperatorA, OperatorsGroup), 0);
    QCOMPARE(::chmod(encoded(p).constData(), mode_t(mode)), 0);
    // The answer is "replaced" or the error text as bytes, so the same lambda's result can come
    // back from RunAsUser.
    auto replace = [&] {
        QString error;
        return ReplaceFile(p, New, &error) ? QByteArray("replaced") : error.toLocal8Bit();
    };
    const QByteArray answer = writer == 0 ? replace()
                                          : RunAsUser(writer, writer, inTheGroup ? std::vector<gid_t> {OperatorsGroup} : std::vector<gid_t> {}, replace);
    const bool replaced = refusal.isEmpty();
    if (replaced)
        QCOMPARE(answer, QByteArray("replaced"));
    else
        QVERIFY2(answer.contains(p.toLocal8Bit()) && answer.contains(refusal.replace("<folder>", folder.path()).toLocal8Bit())
                     && answer.endsWith("the file is unchanged"),
                 answer.constData());
    QCOMPARE(readFile(p), replaced ? New : Old);
    struct stat st {};
    QCOMPARE(::stat(encoded(p).constData(), &st), 0);
    QCOMPARE(uint(st.st_uid), owner);
    QCOMPARE(uint(st.st_gid), group);
    // The mode is checked as unchanged whether the file was replaced or refused.
    QCOMPARE(int(st.st_mode & 07777), mode);
    QCOMPARE(entries(folder.path()), QStringList {"list.ini"});
}

// A writer killed part-way leaves its temporary file; the next write of the file removes it,
// but never the one of a writer still at work.
void TestFileReplace::removesOnlyTheTemporariesOfDeadWriters()
{
    const QString p = dir_.filePath("list.ini");
    writeFile(p, Old);
    // Another file's temporary file and a file that only looks like one stay.
    const QStringList others {".other.ini.0123456789abcdef.tmp", ".list.ini.notmine.tmp"};
    for (const QString& name : others)
        writeFile(dir_.filePath(name), "x");
    const QStringList before = entries(dir_.path());
    // This writer waits in its handler in the middle of writing, so its temporary file exists and
    // its writer is alive.
    StoppedWriter working(p, false);
    QVERIFY(working.stopped());
    // Removing the earlier names leaves exactly the working writer's temporary file.
    QStringList workingsTemp = entries(dir_.path());
    for (const QString& name : before)
        workingsTemp.removeAll(name);
    QCOMPARE(workingsTemp.size(), 1);
    StoppedWriter dead(p, true);
    QVERIFY(dead.stopped());
    // The five entries are list.ini, the two decoys and one temporary file from each writer.
    QCOMPARE(entries(dir_.path()).size(), 5); // the dead writer's temporary file beside the working one's

    QString error;
    QVERIFY2(ReplaceFile(p, pattern(50, 'k'), &error), qPrintable(error));
    QCOMPARE(readFile(p), pattern(50, 'k'));
    // The expected list keeps the working writer's temporary file and drops only the dead writer's
    // one.
    QStringList expected = others + workingsTemp + QStringList {"list.ini"};
    expected.sort();
    QCOMPARE(entries(dir_.path()), expected);
    // Once let go, the working writer's write fails, ReplaceFile returns false and the child exits
    // with 0.
    QVERIFY(working.finish()); // the writer was cut short and says so
    expected.removeAll(workingsTemp.front());
    // The failed writer removed its own temporary file as it cleaned up.
    QCOMPARE(entries(dir_.path()), expected);
    // The failed writer left the content of the replaced file untouched.
    QCOMPARE(readFile(p), pattern(50, 'k'));
}

int runFileReplaceTests(int argc, char** argv)
{
    TestFileReplace t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_FileReplace.moc"
