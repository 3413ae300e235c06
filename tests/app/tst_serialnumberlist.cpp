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
#include "tests/FileSizeLimit.h"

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
    void twoListsOnOneFileNeverTakeTheSameNumber();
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
    // Taking a number a second time (Next set back by hand) overwrites its record only.
    QByteArray again = expected;
    again.replace("next = 90078", "next = 90077");
    WriteAll(path, again);
    QCOMPARE(SerialNumberList(path).Take("newer"), std::string("QX090077"));
    QByteArray after = expected;
    after.replace("QX090077=new", "QX090077=newer");
    QCOMPARE(ReadAll(path), after);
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

// Two takers on one list at the same time (two programs, here two threads with lists of their
// own): every number is handed out once and recorded.
void SerialNumberListTest::twoListsOnOneFileNeverTakeTheSameNumber()
{
    QTemporaryDir dir;
    const QString path = WriteList(dir, "[Tallowen]\r\nNext=90001\r\n");
    constexpr int Each = 40;
    std::vector<std::string> taken[2];
    std::vector<std::string> errors[2];
    auto taker = [&](int who) {
        SerialNumberList list(path, 60000); // each waits its turn however slow the disk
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
}

void SerialNumberListTest::cutShortWriteHandsOutNothing_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("0 bytes") << 0;
    QTest::newRow("in the middle") << 40;
    QTest::newRow("exactly the old size") << -1;
}

// A disk that fills up (here a file-size limit) while the list is written: the number is not
// handed out, the list stays as it was, and the next taking hands out that same number.
void SerialNumberListTest::cutShortWriteHandsOutNothing()
{
    QFETCH(int, limit);
    QTemporaryDir dir;
    const QByteArray content = "[Tallowen]\r\nNext=90077\r\n[TL-Assigned]\r\nQX090076=old\r\n";
    const QString path = WriteList(dir, content);
    SerialNumberList list(path);
    QString error;
    {
        FileSizeLimit cap {rlim_t(limit < 0 ? content.size() : limit)};
        QVERIFY(cap.ok());
        error = TakeRefusal(list, "Firmware Ver: 1.10,USB API Level=2,BTLE API Level=1,13/12/2026 17:00:00");
    }
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(ReadAll(path), content);
    // No temporary file left beside the list (and its lock file).
    QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    files.removeAll(list.lockPath().section('/', -1));
    QCOMPARE(files, QStringList{SerialNumberList::FileName});
    QCOMPARE(list.Take("new"), std::string("QX090077"));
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
