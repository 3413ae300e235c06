// The serial-number list file on its own: numbers handed out one after the other, each
// recorded, the user's lines kept, and no number ever handed out twice.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <set>
#include <thread>

#include "LockHolder.h"
#include "app/SerialNumberList.h"
#include "tests/AsUser.h"
#include "tests/FileSizeLimit.h"

#include <sys/stat.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// What a Take that must hand out nothing says. A number handed out comes back as "handed out"
// and the number, which no check of a refusal accepts.
QString TakeRefusal(SerialNumberList& list, const std::string& record = "x")
{
    try {
        return "handed out " + QString::fromStdString(list.Take(record));
    } catch (const SerialNumberListError& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

// The list file in `dir`, written with `content`.
QString WriteList(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath(SerialNumberList::FileName);
    WriteAll(path, content);
    return path;
}

QByteArray Utf16(const QString& text, bool bigEndian)
{
    QByteArray out;
    for (const QChar c : QString(QChar(0xFEFF)) + text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    }
    return out;
}

// What Peek shows and what Take hands out, one line each; a refusal as "refused: " and its text.
QByteArray PeekAndTake(const QString& path)
{
    SerialNumberList list(path, 2000);
    QByteArray out;
    try {
        out += list.Peek();
    } catch (const SerialNumberListError& e) {
        out += QByteArray("refused: ") + e.what();
    }
    out += '\n';
    try {
        out += list.Take("x");
    } catch (const SerialNumberListError& e) {
        out += QByteArray("refused: ") + e.what();
    }
    return out;
}

bool Chmod(const QString& path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

} // namespace

class SerialNumberListTest : public QObject {
    Q_OBJECT
private slots:
    void firstNumberWithoutFile();
    void advancesAndRecords();
    void keepsTheUsersLines();
    void badNext_data();
    void badNext();
    void wrongLengthIsRefusedBeforeItIsUsedUp_data();
    void wrongLengthIsRefusedBeforeItIsUsedUp();
    void fileThatCannotBeWritten();
    void staleCopyOfNextBelowIsNotUsed();
    void lockHeldByAnotherProgram_data();
    void lockHeldByAnotherProgram();
    void listThatCannotBeTakenFrom_data();
    void listThatCannotBeTakenFrom();
    void twoListsOnOneFileNeverTakeTheSameNumber_data();
    void twoListsOnOneFileNeverTakeTheSameNumber();
    void operatorsOfOneGroupShareTheList_data();
    void operatorsOfOneGroupShareTheList();
    void cutShortWriteHandsOutNothing_data();
    void cutShortWriteHandsOutNothing();
    void takerInARowLetsAWaiterIn();
};

void SerialNumberListTest::firstNumberWithoutFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(SerialNumberList::FileName);
    SerialNumberList list(path);
    QCOMPARE(list.Peek(), std::string("QX090001"));
    QVERIFY(!QFile::exists(path)); // looking takes nothing
    QCOMPARE(list.Take("Firmware Ver: 1.10,USB API Level=2,BTLE API Level=1,13/12/2026 17:00:00"),
             std::string("QX090001"));
    QCOMPARE(ReadAll(path), QByteArray("[TL-Assigned]\r\n"
                                       "QX090001=Firmware Ver: 1.10,USB API Level=2,BTLE API Level=1,13/12/2026 17:00:00\r\n"
                                       "[Tallowen]\r\nNext=90002\r\n"));
}

void SerialNumberListTest::advancesAndRecords()
{
    QTemporaryDir dir;
    const QString path = WriteList(dir, "[Tallowen]\nHeader=TB\nNext=123456\n");
    SerialNumberList list(path);
    QCOMPARE(list.Take("a"), std::string("TB123456"));
    QCOMPARE(list.Take("b"), std::string("TB123457"));
    QCOMPARE(list.Peek(), std::string("TB123458"));
    QCOMPARE(ReadAll(path), QByteArray("[Tallowen]\nHeader=TB\nNext=123458\n[TL-Assigned]\nTB123456=a\nTB123457=b\n"));
}

void SerialNumberListTest::keepsTheUsersLines()
{
    QTemporaryDir dir;
    const QByteArray before = "; numbers of hall 2 -- do not reuse\r\n"
                              "[tallowen]\r\n"
                              "# prefix agreed with the customer\r\n"
                              "HEADER = QX0\r\n"
                              "next = 90077\r\n"
                              "Owner=line 4\r\n"
                              "\r\n"
                              "[Other]\r\n"
                              "Next=5\r\n"
                              "[TL-Assigned]\r\n"
                              "; from the old tool\r\n"
                              "QX090076=old\r\n";
    const QString path = WriteList(dir, before);
    QCOMPARE(SerialNumberList(path).Take("new"), std::string("QX090077"));
    QByteArray expected = before;
    expected.replace("next = 90077", "next = 90078");
    expected.append("QX090077=new\r\n");
    QCOMPARE(ReadAll(path), expected);
    // Next set back by hand to a number handed out: refused, and the user's lines stay too.
    QByteArray again = expected;
    again.replace("next = 90078", "next = 90077");
    WriteAll(path, again);
    QVERIFY_THROWS_EXCEPTION(SerialNumberListError, SerialNumberList(path).Take("newer"));
    QCOMPARE(ReadAll(path), again);
}

void SerialNumberListTest::badNext_data()
{
    QTest::addColumn<QByteArray>("next");
    QTest::newRow("letters") << QByteArray("abc");
    QTest::newRow("trailing letter") << QByteArray("90001x");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("fraction") << QByteArray("90001.5");
    QTest::newRow("beyond 32 bits") << QByteArray("99999999999");
    QTest::newRow("largest, no next after it") << QByteArray("2147483647");
    QTest::newRow("a megabyte of junk") << QByteArray(1 << 20, 'x');
}

void SerialNumberListTest::badNext()
{
    QFETCH(QByteArray, next);
    QTemporaryDir dir;
    const QByteArray content = "[Tallowen]\r\nNext=" + next + "\r\n";
    const QString path = WriteList(dir, content);
    SerialNumberList list(path);
    const QString error = TakeRefusal(list);
    // The value is shown, cut where a message box could no longer lay it out quickly.
    const QByteArray shown = next.size() > 100 ? next.left(100) + "..." : next;
    QVERIFY2(error.contains("holds Next=" + shown + ","), qPrintable(error.left(300)));
    QVERIFY_THROWS_EXCEPTION(SerialNumberListError, list.Peek());
    QCOMPARE(ReadAll(path), content);
}

void SerialNumberListTest::wrongLengthIsRefusedBeforeItIsUsedUp_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("serial");
    QTest::newRow("too short") << QByteArray("[Tallowen]\r\nHeader=QX\r\nNext=12345\r\n") << "QX12345";
    // Cut to eight, every number after QX099999 would become QX010000.
    QTest::newRow("the one after QX099999") << QByteArray("[Tallowen]\r\nNext=100000\r\n") << "QX0100000";
    QTest::newRow("much longer") << QByteArray("[Tallowen]\r\nNext=+1000000\r\n") << "QX01000000";
}

void SerialNumberListTest::wrongLengthIsRefusedBeforeItIsUsedUp()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, serial);
    QTemporaryDir dir;
    const QString path = WriteList(dir, content);
    SerialNumberList list(path);
    QCOMPARE(QString::fromStdString(list.Peek()), serial);
    QCOMPARE(TakeRefusal(list), QString(SerialNumberList::BadFormatText));
    QCOMPARE(ReadAll(path), content);
}

void SerialNumberListTest::fileThatCannotBeWritten()
{
    QTemporaryDir dir;
    // A folder where the file should be: it can be neither read nor written.
    QVERIFY(QDir(dir.path()).mkdir(SerialNumberList::FileName));
    SerialNumberList list(dir.filePath(SerialNumberList::FileName));
    QVERIFY_THROWS_EXCEPTION(SerialNumberListError, list.Take("x"));
    QVERIFY_THROWS_EXCEPTION(SerialNumberListError, list.Peek());
    QVERIFY(QFileInfo(dir.filePath(SerialNumberList::FileName)).isDir());

    // A serial number that cannot stand as a key: its record cannot be written, so Next stays.
    QTemporaryDir dir2;
    const QByteArray content = "[Tallowen]\r\nHeader=QX=\r\nNext=90001\r\n";
    const QString path = WriteList(dir2, content);
    QVERIFY_THROWS_EXCEPTION(SerialNumberListError, SerialNumberList(path).Take("x"));
    QCOMPARE(ReadAll(path), content);
}

// A stale Next line below the real one (left from merging two lists by hand, say): the first
// copy counts, so no number is handed out a second time and no record is overwritten.
void SerialNumberListTest::staleCopyOfNextBelowIsNotUsed()
{
    QTemporaryDir dir;
    const QByteArray content = "[Tallowen]\r\nNext=91300\r\nNext=90001\r\n[TL-Assigned]\r\nQX090001=first fixture\r\n";
    const QString path = WriteList(dir, content);
    SerialNumberList list(path);
    QCOMPARE(list.Peek(), std::string("QX091300"));
    QCOMPARE(list.Take("new"), std::string("QX091300"));
    QCOMPARE(list.Take("newer"), std::string("QX091301"));
    QCOMPARE(ReadAll(path), QByteArray("[Tallowen]\r\nNext=91302\r\nNext=90001\r\n[TL-Assigned]\r\n"
                                       "QX090001=first fixture\r\nQX091300=new\r\nQX091301=newer\r\n"));
}

void SerialNumberListTest::lockHeldByAnotherProgram_data()
{
    QTest::addColumn<int>("releaseAfterMs"); // -1: kept past the wait
    QTest::newRow("kept: refused") << -1;
    QTest::newRow("let go within the wait") << 200;
}

void SerialNumberListTest::lockHeldByAnotherProgram()
{
    QFETCH(int, releaseAfterMs);
    QTemporaryDir dir;
    const QByteArray content = "[Tallowen]\r\nNext=90077\r\n";
    const QString path = WriteList(dir, content);
    SerialNumberList list(path, releaseAfterMs < 0 ? 300 : 5000);
    QCOMPARE(list.lockPath(), path + ".lock");
    LockHolder other(list.lockPath(), releaseAfterMs);
    QVERIFY(other.holding());
    if (releaseAfterMs >= 0) {
        QCOMPARE(list.Take("x"), std::string("QX090077"));
        QVERIFY(ReadAll(path).contains("Next=90078"));
        return;
    }
    const QString text = TakeRefusal(list);
    QVERIFY2(text.contains("is in use by another program") && text.contains(list.lockPath())
                 && text.contains("no serial number was taken"),
             qPrintable(text));
    QCOMPARE(ReadAll(path), content);
    // Looking needs no lock; once the other program has let go, the number is taken.
    QCOMPARE(list.Peek(), std::string("QX090077"));
    other.release();
    QCOMPARE(list.Take("x"), std::string("QX090077"));
}

// What a list is refused for (the file left byte for byte, nothing handed out), and the lists
// next to them that are taken from. `expected` is the serial number handed out, or what the
// refusal says.
void SerialNumberListTest::listThatCannotBeTakenFrom_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reached");  // "file", "chain of links", "linked folder", "hard link", "closed folder",
                                           // "sticky folder" (root's list in a folder like /tmp)
    QTest::addColumn<int>("mode");         // -1: as written
    QTest::addColumn<bool>("asOperator");  // taken by an ordinary user instead of root
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("peekRefused");
    const QByteArray list = "[Tallowen]\r\nNext=90005\r\n";
    const QString wide = QString::fromLatin1(list);
    QTest::newRow("through a link to a link") << list << "chain of links" << -1 << false << "QX090005" << false;
    // A station's folder linked to the real one, and there a link "../shared/List.INI": the
    // system reads ".." in the real folder, not in the station's (where another folder "shared" waits).
    QTest::newRow("through a linked folder and a ../ link") << list << "linked folder" << -1 << false << "QX090005" << false;
    QTest::newRow("neither Next nor records: fresh") << QByteArray("[Tallowen]\r\nHeader=QX0\r\n") << "file" << -1 << false
                                                     << "QX090001" << false;
    QTest::newRow("UTF-8 with a byte-order mark") << "\xEF\xBB\xBF" + list << "file" << -1 << false << "QX090005" << false;
    QTest::newRow("a second hard link") << list << "hard link" << -1 << false
                                        << "has 2 hard links (names in the file system), and replacing it would split it" << false;
    QTest::newRow("records but no Next")
        << QByteArray("[Tallowen]\r\nHeader=QX0\r\n[TL-Assigned]\r\nQX090001=first fixture\r\n") << "file" << -1 << false
        << "records serial numbers under [TL-Assigned] but has no Next under [Tallowen]" << true;
    QTest::newRow("UTF-16 LE") << Utf16(wide, false) << "file" << -1 << false
                               << "is saved as UTF-16 (little-endian, with a byte-order mark), not as 8-bit text" << true;
    QTest::newRow("UTF-16 BE") << Utf16(wide, true) << "file" << -1 << false
                               << "is saved as UTF-16 (big-endian, with a byte-order mark), not as 8-bit text" << true;
    QTest::newRow("UTF-32 LE") << QByteArray("\xFF\xFE\0\0[\0\0\0", 8) << "file" << -1 << false
                               << "is saved as UTF-32 (little-endian, with a byte-order mark)" << true;
    QTest::newRow("NUL bytes, no byte-order mark") << Utf16(wide, false).mid(2) << "file" << -1 << false
                                                   << "is saved as UTF-16 or UTF-32 (it holds NUL bytes)" << true;
    QTest::newRow("unreadable for the operator") << list << "file" << 0 << true
                                                 << "Cannot read the serial-number list file" << true;
    QTest::newRow("its folder cannot be entered by the operator") << list << "closed folder" << 0666 << true
                                                                  << "Cannot read the serial-number list file" << true;
    QTest::newRow("nobody may write it, root neither") << list << "file" << 0444 << false
                                                       << "not writable (nobody has write permission)" << false;
    // Next behind its records (a backup put back, a hand edit): a number recorded is never
    // handed out again, nor is its record overwritten.
    QTest::newRow("Next behind its records")
        << QByteArray("[Tallowen]\r\nNext=90002\r\n[TL-Assigned]\r\nQX090001=a\r\nQX090002=b\r\nQX090003=c\r\n") << "file" << -1
        << false
        << "already records QX090002 under [TL-Assigned], which Next=90002 would hand out again (the highest number recorded is QX090003)"
        << true;
    // The highest by its number, among the records of the list's prefix only, letter case aside.
    QTest::newRow("Next behind its records, the highest by number")
        << QByteArray("[Tallowen]\r\nHeader=QX0\r\nNext=9999\r\n[tl-assigned]\r\nqx09999=a\r\nQX010000=b\r\nQX09999x=c\r\n"
                      "TB099999=d\r\nQX0-5=e\r\n")
        << "file" << -1 << false
        << "already records QX09999 under [TL-Assigned], which Next=9999 would hand out again (the highest number recorded is QX010000)"
        << true;
    // A number missing between the records was never handed out.
    QTest::newRow("a gap in the records") << QByteArray("[Tallowen]\r\nNext=90002\r\n[TL-Assigned]\r\nQX090001=a\r\nQX090003=c\r\n")
                                          << "file" << -1 << false << "QX090002" << false;
    // The operator may write the list, but the folder keeps anyone but its owner from replacing it.
    QTest::newRow("another's list in a sticky folder") << list << "sticky folder" << 0666 << true
                                                       << "lets only the file's owner (user id 0) replace it" << false;
}

void SerialNumberListTest::listThatCannotBeTakenFrom()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reached);
    QFETCH(int, mode);
    QFETCH(bool, asOperator);
    QFETCH(QString, expected);
    QFETCH(bool, peekRefused);
    if (asOperator && ::geteuid() != 0)
        QSKIP("needs root to become an ordinary user");
    QTemporaryDir dir;
    QVERIFY(Chmod(dir.path(), 0777) && QDir(dir.path()).mkdir("shared") && Chmod(dir.filePath("shared"), 0777));
    // The file the list's path ends at, the folder it is in, and the link between them.
    const bool linked = reached == "chain of links" || reached == "linked folder";
    const bool inShared = reached == "closed folder" || reached == "sticky folder";
    const QString file = dir.filePath(reached == "chain of links" ? "shared/List.INI"
                                      : reached == "linked folder" ? "real/shared/List.INI"
                                      : inShared                   ? "shared/" + QString(SerialNumberList::FileName)
                                                                   : QString(SerialNumberList::FileName));
    const QString path = inShared ? file : dir.filePath(SerialNumberList::FileName);
    const QString via = dir.filePath(reached == "linked folder" ? "real/bench/Link.INI" : "shared/Link.INI");
    if (reached == "linked folder")
        QVERIFY(QDir(dir.path()).mkpath("real/shared") && QDir(dir.path()).mkpath("real/bench") && QDir(dir.path()).mkdir("home")
                && QFile::link(dir.filePath("real/bench"), dir.filePath("home/bench")));
    WriteAll(file, content);
    if (reached == "chain of links") {
        QVERIFY(QFile::link("List.INI", via)); // relative, read from its own folder
        QVERIFY(QFile::link(via, path));
    } else if (reached == "linked folder") {
        QVERIFY(QDir(dir.path()).mkdir("home/shared"));
        QVERIFY(QFile::link("../shared/List.INI", via));
        QVERIFY(QFile::link(dir.filePath("home/bench/Link.INI"), path));
    } else if (reached == "hard link") {
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(dir.filePath("shared/Copy.INI")).constData()), 0);
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (mode >= 0)
        QVERIFY(Chmod(reached == "closed folder" ? folder : file, mode_t(mode)));
    if (reached == "sticky folder")
        QVERIFY(Chmod(folder, 01777));

    const QByteArray answer = asOperator ? RunAsUser(OperatorA, OperatorA, {}, [&] { return PeekAndTake(path); }) : PeekAndTake(path);
    QVERIFY(answer != CouldNotBecomeTheUser);
    const QString peek = QString::fromLocal8Bit(answer.left(answer.indexOf('\n')));
    const QString take = QString::fromLocal8Bit(answer.mid(answer.indexOf('\n') + 1));
    const QString lockName = QFileInfo(file).fileName() + ".lock";
    if (expected.startsWith("QX0")) {
        QCOMPARE(take, expected);
        QCOMPARE(peek, expected);
        QVERIFY(ReadAll(file).contains("Next=" + QByteArray::number(expected.mid(2).toInt() + 1)));
        // Every link on the way is still a link; the lock is beside the file they end at.
        QCOMPARE(QFileInfo(path).isSymLink(), linked);
        QCOMPARE(QFileInfo(via).isSymLink(), linked);
        QVERIFY(QFile::exists(folder + '/' + lockName));
        QCOMPARE(QFile::exists(path + ".lock"), !linked);
        return;
    }
    QVERIFY2(take.startsWith("refused: ") && take.contains(expected) && take.contains(QFileInfo(file).absoluteFilePath()),
             qPrintable(take));
    if (peekRefused)
        QVERIFY2(peek.startsWith("refused: ") && peek.contains(expected), qPrintable(peek));
    else
        QCOMPARE(peek, QString("QX090005"));
    if (mode >= 0)
        QVERIFY(reached == "closed folder" ? Chmod(folder, 0777) : Chmod(file, 0644));
    QCOMPARE(ReadAll(file), content);
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(lockName);
    left.removeAll("Copy.INI");
    QCOMPARE(left, QStringList {QFileInfo(file).fileName()}); // no temporary file left
}

void SerialNumberListTest::twoListsOnOneFileNeverTakeTheSameNumber_data()
{
    QTest::addColumn<bool>("throughLinks");
    QTest::newRow("one path") << false;
    // Two stations, each with a link of its own in its own folder to one list.
    QTest::newRow("each through a link of its own") << true;
}

// Two takers on one list at the same time (two programs, here two threads with lists of their
// own): every number is handed out once and recorded.
void SerialNumberListTest::twoListsOnOneFileNeverTakeTheSameNumber()
{
    QFETCH(bool, throughLinks);
    QTemporaryDir dir;
    const QString path = WriteList(dir, "[Tallowen]\r\nNext=90001\r\n");
    QString reach[2] = {path, path};
    for (int who = 0; throughLinks && who < 2; ++who) {
        const QString station = QStringLiteral("station%1").arg(who);
        QVERIFY(QDir(dir.path()).mkdir(station));
        reach[who] = dir.filePath(station + '/' + SerialNumberList::FileName);
        QVERIFY(QFile::link(path, reach[who]));
    }
    constexpr int Each = 40;
    std::vector<std::string> taken[2];
    std::vector<std::string> errors[2];
    auto taker = [&](int who) {
        SerialNumberList list(reach[who], 60000); // each waits its turn however slow the disk
        for (int i = 0; i < Each; ++i) {
            try {
                taken[who].push_back(list.Take(std::to_string(who)));
            } catch (const SerialNumberListError& e) {
                errors[who].push_back(e.what());
            }
        }
    };
    std::thread a(taker, 0);
    std::thread b(taker, 1);
    a.join();
    b.join();
    for (const std::vector<std::string>& e : errors)
        QVERIFY2(e.empty(), e.empty() ? "" : e.front().c_str());
    std::set<std::string> all(taken[0].begin(), taken[0].end());
    all.insert(taken[1].begin(), taken[1].end());
    QCOMPARE(int(all.size()), 2 * Each);
    QCOMPARE(*all.begin(), std::string("QX090001"));
    QCOMPARE(*all.rbegin(), std::string("QX0900") + std::to_string(2 * Each));
    const QByteArray after = ReadAll(path);
    QVERIFY(after.contains("Next=900" + QByteArray::number(2 * Each + 1)));
    for (int who = 0; who < 2; ++who)
        for (const std::string& serial : taken[who])
            QVERIFY2(after.contains(QByteArray::fromStdString(serial + "=" + std::to_string(who) + "\r\n")), serial.c_str());
    for (const QString& reached : reach)
        QCOMPARE(QFileInfo(reached).isSymLink(), throughLinks);
}

void SerialNumberListTest::operatorsOfOneGroupShareTheList_data()
{
    QTest::addColumn<bool>("oldLockFile");
    QTest::newRow("lock file made by the first taking") << false;
    QTest::newRow("lock file left 0644 by another operator") << true;
}

// Operators of one group take numbers from one list in a group-writable folder, and root (as
// the set-up runs the program) takes between them: each taking keeps the list's group and
// mode, and the lock lets each of them in.
void SerialNumberListTest::operatorsOfOneGroupShareTheList()
{
    QFETCH(bool, oldLockFile);
    if (::geteuid() != 0)
        QSKIP("needs root to become the operators");
    QTemporaryDir dir;
    const QByteArray dirName = QFile::encodeName(dir.path());
    QVERIFY(::chown(dirName.constData(), 0, OperatorsGroup) == 0 && Chmod(dir.path(), 0775));
    const QString path = WriteList(dir, "[Tallowen]\r\nNext=90001\r\n");
    const QByteArray pathName = QFile::encodeName(path);
    QVERIFY(::chown(pathName.constData(), OperatorA, OperatorsGroup) == 0 && Chmod(path, 0664));
    if (oldLockFile) {
        WriteAll(path + ".lock", "");
        QVERIFY(::chown(QFile::encodeName(path + ".lock").constData(), OperatorA, OperatorA) == 0 && Chmod(path + ".lock", 0644));
    }
    auto takeAs = [&](uid_t who) {
        auto take = [&] {
            try {
                return QByteArray::fromStdString(SerialNumberList(path, 2000).Take(std::to_string(who)));
            } catch (const SerialNumberListError& e) {
                return QByteArray("refused: ") + e.what();
            }
        };
        return who == 0 ? take() : RunAsUser(who, who, {OperatorsGroup}, take);
    };
    QCOMPARE(takeAs(OperatorA), QByteArray("QX090001"));
    QCOMPARE(takeAs(0), QByteArray("QX090002"));
    QCOMPARE(takeAs(OperatorB), QByteArray("QX090003"));
    QCOMPARE(takeAs(OperatorA), QByteArray("QX090004"));
    struct stat st {};
    QCOMPARE(::stat(pathName.constData(), &st), 0);
    QCOMPARE(st.st_gid, OperatorsGroup);
    QCOMPARE(st.st_mode & 07777, mode_t(0664));
    QVERIFY(ReadAll(path).contains("Next=90005\r\n"));
    // A lock file made now can be written by the group, so that each operator is also gated.
    QCOMPARE(::stat(QFile::encodeName(path + ".lock").constData(), &st), 0);
    QCOMPARE(st.st_gid, oldLockFile ? OperatorA : OperatorsGroup);
    QCOMPARE(st.st_mode & 0777, mode_t(oldLockFile ? 0644 : 0664));
}

namespace {
const std::string LongRecord = "Firmware Ver: 1.10,USB API Level=2,BTLE API Level=1,13/12/2026 17:00:00";
// What a taking adds to a list without records: the record of QX090001 alone, without Next.
const int RecordAlone = int(("[TL-Assigned]\r\nQX090001=" + LongRecord + "\r\n").size());
} // namespace

void SerialNumberListTest::cutShortWriteHandsOutNothing_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no list yet
    QTest::addColumn<int>("limit");          // -1: exactly the old size
    QTest::addColumn<QString>("next");
    const QByteArray list = "[Tallowen]\r\nNext=90077\r\n[TL-Assigned]\r\nQX090076=old\r\n";
    QTest::newRow("0 bytes") << list << 0 << "QX090077";
    QTest::newRow("in the middle") << list << 40 << "QX090077";
    QTest::newRow("exactly the old size") << list << -1 << "QX090077";
    // Room for the record but not for Next: a list without Next must not be left with records.
    QTest::newRow("no list yet, room for the record alone") << QByteArray() << RecordAlone << "QX090001";
    const QByteArray fresh = "[Tallowen]\r\nHeader=QX0\r\n";
    QTest::newRow("fresh list, room for the record alone") << fresh << int(fresh.size()) + RecordAlone << "QX090001";
}

// A disk that fills up (here a file-size limit) while the list is written: the number is not
// handed out, the list stays as it was (or absent), and the next taking hands out that same number.
void SerialNumberListTest::cutShortWriteHandsOutNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(int, limit);
    QFETCH(QString, next);
    QTemporaryDir dir;
    const QString path = content.isNull() ? dir.filePath(SerialNumberList::FileName) : WriteList(dir, content);
    SerialNumberList list(path);
    QString error;
    {
        FileSizeLimit cap {rlim_t(limit < 0 ? content.size() : limit)};
        QVERIFY(cap.ok());
        error = TakeRefusal(list, LongRecord);
    }
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(QFile::exists(path), !content.isNull());
    QCOMPARE(ReadAll(path), content);
    // No temporary file left beside the list (and its lock file).
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    files.removeAll(list.lockPath().section('/', -1));
    QCOMPARE(files, content.isNull() ? QStringList() : QStringList {SerialNumberList::FileName});
    QCOMPARE(QString::fromStdString(list.Take("new")), next);
}

// A program taking numbers in a row lets go of the list only for microseconds between two
// takings; another program waiting for the list still gets its turn, after about one taking.
void SerialNumberListTest::takerInARowLetsAWaiterIn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(SerialNumberList::FileName);
    WriteAll(path, "[Tallowen]\r\nNext=90001\r\n");
    std::atomic<bool> done {false};
    std::atomic<int> inARow {0};
    std::string rowError;
    std::thread row([&] {
        try {
            for (SerialNumberList list(path, 60000); !done; ++inARow)
                list.Take("row");
        } catch (const SerialNumberListError& e) {
            rowError = e.what();
        }
        done = true;
    });
    while (inARow < 3 && !done)
        QTest::qSleep(1);
    // 2 s are many takings even on a slow disk; a waiter kept out gets "in use" after them.
    SerialNumberList waiter(path, 2000);
    std::string waiterError;
    int waiterTook = 0;
    try {
        for (; waiterTook < 20 && !done; ++waiterTook)
            waiter.Take("waiter");
    } catch (const SerialNumberListError& e) {
        waiterError = e.what();
    }
    done = true;
    row.join();
    QVERIFY2(rowError.empty(), rowError.c_str());
    QVERIFY2(waiterError.empty(), waiterError.c_str());
    QCOMPARE(waiterTook, 20);
    const QByteArray after = ReadAll(path);
    QCOMPARE(after.count("=waiter\r\n"), 20);
    QVERIFY(after.contains("Next=" + QByteArray::number(90001 + 20 + inARow)));
}

QTEST_MAIN(SerialNumberListTest)
#include "tst_serialnumberlist.moc"
