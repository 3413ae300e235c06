// The configuration save and restore on its own: a fake fixture link that acknowledges (or
// not), dumped bytes arriving through the event loop, and the save file in a folder of its own.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/ConfigSaveRestore.h"
#include "platform/FileReplace.h"
#include "link/PacketTypes.h"
#include "tests/FileSizeLimit.h"

using Result = ConfigSaveRestore::Result;
Q_DECLARE_METATYPE(ConfigSaveRestore::Result)
Q_DECLARE_METATYPE(AtConnection)
Q_DECLARE_METATYPE(AtFirmwareUpdate)
Q_DECLARE_METATYPE(FixtureIdentity)

namespace {
// Far beyond any wait that is meant to end early, so ending early shows.
constexpr int LongBoundMs = 30000;

class FakeLink : public ConfigTransferHost {
public:
    bool held = true;
    std::uint64_t generation = 1; // another fixture held: another generation
    bool ack = false;
    bool writeFails = false;
    QSet<int> unacknowledged; // blocks the fixture does not acknowledge
    int leavesAtBlock = -1;   // the fixture leaves once this block has been written
    int swapsAtBlock = -1;    // another fixture is held once this block is acknowledged
    QList<QPair<int, QByteArray>> sent;
    QList<int> acksBeforeEach; // acknowledges delivered when each block was written
    int acks = 0;
    QStringList commandConsole;
    QStringList fileErrors;
    QStringList statusTexts;
    QStringList logLines;
    std::optional<FixtureIdentity> serial = FixtureIdentity::Reported("QX090001"); // nothing: not known yet
    int dumpRequests = 0;
    QObject context;

    bool FixtureHeld() const override { return held; }
    std::uint64_t HeldFixtureGeneration() const override { return generation; }
    bool SendToFixture(std::uint8_t type, const std::uint8_t* payload, int length) override
    {
        if (!held || writeFails)
            return false;
        // The dumped bytes themselves come from the rig's dumpLater().
        if (type == PKT_FLASH_DUMP) {
            ++dumpRequests;
            return true;
        }
        sent.append({type, QByteArray(reinterpret_cast<const char*>(payload), length)});
        acksBeforeEach.append(acks);
        const int block = type - 0x80;
        if (block == leavesAtBlock)
            QTimer::singleShot(1, &context, [this] { held = false; });
        else if (block == swapsAtBlock)
            QTimer::singleShot(1, &context, [this] {
                // In the same turn: its acknowledge, and another fixture held in its place.
                ack = true;
                ++acks;
                ++generation;
            });
        else if (!unacknowledged.contains(block))
            QTimer::singleShot(1, &context, [this] {
                ack = true;
                ++acks;
            });
        return true;
    }
    bool AckReceived() const override { return ack; }
    void ClearAckReceived() override { ack = false; }
    void AddCommandConsoleLine(const std::string& line) override { commandConsole << QString::fromStdString(line); }
    void ReportFileError(const std::string& message) override { fileErrors << QString::fromStdString(message); }
    std::optional<FixtureIdentity> HeldFixtureIdentity() const override { return serial; }
    void StatusText(const std::string& text) override { statusTexts << QString::fromStdString(text); }
    void WriteLogLine(const std::string& line) override { logLines << QString::fromStdString(line); }
};

QByteArray Pattern(int size, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 31 + seed) & 0xFF));
    return bytes;
}

// One configuration buffer with the transfer over it, as the upgrade window holds them.
struct Rig {
    ConfigSaveRestore::Memory memory{};
    int index = 0;
    FakeLink link;
    QStringList upgradeConsole;
    QTemporaryDir dir;
    ConfigSaveRestore transfer{memory, [this] { return index; }, [this](int i) { index = i > 4095 || i < 0 ? 0 : i; }};
    QObject context;

    Rig()
    {
        memory.fill(0xEE);
        transfer.SetHost(&link);
        transfer.SetExeDir(dir.path());
        transfer.SetUpgradeConsole([this](const std::string& l) { upgradeConsole << QString::fromStdString(l); });
    }

    QString savePath() const { return dir.filePath("EEPROMSave.bin"); }

    // `blocks` dump packets of 16 bytes from `bytes`, one per event-loop turn, as the
    // dispatcher stores them; then, if asked, the fixture leaves.
    void dumpLater(const QByteArray& bytes, int blocks, bool thenLeave = false)
    {
        for (int b = 0; b < blocks; ++b)
            QTimer::singleShot(2 + b, &context, [this, bytes, b] {
                for (int i = 0; i < 16; ++i) {
                    memory[std::size_t(index)] = std::uint8_t(bytes[b * 16 + i]);
                    index = index + 1 > 4095 ? 0 : index + 1;
                }
            });
        if (thenLeave)
            QTimer::singleShot(2 + blocks, &context, [this] { link.held = false; });
    }

    void writeSaveFile(const QByteArray& bytes)
    {
        QFile f(savePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    QByteArray saveFile() const
    {
        QFile f(savePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString serialPath() const { return dir.filePath("EEPROMSave.serial"); }

    QByteArray serialFile() const
    {
        QFile f(serialPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A save as it waits beside the program: `size` bytes (none below 0) and, unless empty,
    // the record beside it.
    void placeSave(int size, const QByteArray& record, const QByteArray& bytes)
    {
        if (size >= 0)
            writeSaveFile(bytes);
        if (!record.isEmpty()) {
            QFile f(serialPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(record), record.size());
        }
    }
};
} // namespace

class ConfigSaveRestoreTest : public QObject {
    Q_OBJECT
private slots:
    void savesTheFirstDumpedBytes();
    void failedSaveWritesNothing_data();
    void failedSaveWritesNothing();
    void saveCutShortLeavesNoSaveFile_data();
    void saveCutShortLeavesNoSaveFile();
    void saveInPlaceButNotSyncedKeepsItsRecord();
    void restoresBlockByBlockThenDeletes();
    void failedRestoreKeepsTheFile_data();
    void failedRestoreKeepsTheFile();
    void oneRunAtATime();
    void waitingSaveRule_data();
    void waitingSaveRule();
    void nothingDoneWhileTheSerialNumberIsUnknown();
};

void ConfigSaveRestoreTest::savesTheFirstDumpedBytes()
{
    Rig rig;
    const QByteArray dumped = Pattern(272, 5);
    rig.dumpLater(dumped, 17); // one packet more than asked for
    QCOMPARE(rig.transfer.SaveConfigData(256), Result::Done);
    QCOMPARE(rig.saveFile(), dumped.left(256));
    QCOMPARE(rig.upgradeConsole, QStringList{"Config data saved"});
    QCOMPARE(rig.link.commandConsole, QStringList{"Config data saved"});
    QCOMPARE(rig.link.dumpRequests, 1);
    // Nothing but the file and the serial number of the fixture it came from is left behind.
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"EEPROMSave.bin", "EEPROMSave.serial"}));
    QCOMPARE(rig.serialFile(), QByteArray("QX090001\n"));
    QVERIFY(!rig.transfer.Busy());
}

void ConfigSaveRestoreTest::failedSaveWritesNothing_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<bool>("folderMissing");
    QTest::addColumn<Result>("result");
    QTest::newRow("no dump") << 0 << false << false << Result::DumpMissing;
    QTest::newRow("one packet short") << 15 << false << false << Result::DumpMissing;
    QTest::newRow("fixture leaves mid-dump") << 8 << true << false << Result::FixtureGone;
    QTest::newRow("folder cannot be written") << 16 << false << true << Result::FileError;
}

void ConfigSaveRestoreTest::failedSaveWritesNothing()
{
    QFETCH(int, blocks);
    QFETCH(bool, leaves);
    QFETCH(bool, folderMissing);
    QFETCH(Result, result);
    Rig rig;
    // A record left from an earlier save whose file has gone since.
    {
        QFile stale(rig.dir.filePath("EEPROMSave.serial"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("QX000000\n");
    }
    if (folderMissing)
        rig.transfer.SetExeDir(rig.dir.filePath("no-such-folder"));
    // A fixture that leaves must end the wait at once, not at the bound.
    rig.transfer.SetBounds({leaves ? LongBoundMs : 300, 1000});
    rig.dumpLater(Pattern(256, 1), blocks, leaves);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(rig.transfer.SaveConfigData(256), result);
    QVERIFY(clock.elapsed() < LongBoundMs / 2);
    // No save file is made, and the files that were there are untouched.
    QVERIFY(!QFile::exists(rig.savePath()));
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"EEPROMSave.serial"});
    QCOMPARE(rig.serialFile(), QByteArray("QX000000\n"));
    QCOMPARE(rig.upgradeConsole, QStringList{"Config data save failed"});
    QCOMPARE(rig.link.commandConsole, QStringList{"Config data save failed"});
    // No upgrade follows: nothing is kept for a later opening of the upgrade window.
    QVERIFY(rig.transfer.TakeSaveLines().empty());
    QCOMPARE(rig.link.fileErrors.size(), folderMissing ? 1 : 0);
    if (folderMissing)
        QVERIFY(rig.link.fileErrors[0].contains("no-such-folder"));
}

void ConfigSaveRestoreTest::saveCutShortLeavesNoSaveFile_data()
{
    QTest::addColumn<int>("limit"); // largest file the process may write
    QTest::addColumn<Result>("result");
    QTest::newRow("nothing may be written") << 0 << Result::FileError;
    QTest::newRow("record cut short") << 4 << Result::FileError;
    QTest::newRow("save file cut mid-way") << 128 << Result::FileError;
    QTest::newRow("save file one byte short") << 255 << Result::FileError;
    QTest::newRow("save file fits exactly") << 256 << Result::Done;
}

void ConfigSaveRestoreTest::saveCutShortLeavesNoSaveFile()
{
    QFETCH(int, limit);
    QFETCH(Result, result);
    Rig rig;
    const QByteArray dumped = Pattern(256, 9);
    rig.dumpLater(dumped, 16);
    Result saved = Result::Refused;
    {
        FileSizeLimit cap{rlim_t(limit)};
        QVERIFY(cap.ok());
        saved = rig.transfer.SaveConfigData(256);
    }
    QCOMPARE(saved, result);
    const QStringList left = QDir(rig.dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (result == Result::Done) {
        QCOMPARE(rig.saveFile(), dumped);
        QCOMPARE(rig.serialFile(), QByteArray("QX090001\n"));
        QCOMPARE(rig.link.commandConsole, QStringList{"Config data saved"});
        return;
    }
    // Neither a cut-short save file nor a record without one.
    QCOMPARE(left, QStringList());
    QCOMPARE(rig.upgradeConsole, QStringList{"Config data save failed"});
    QCOMPARE(rig.link.commandConsole, QStringList{"Config data save failed"});
    QCOMPARE(rig.link.fileErrors.size(), 1);
    QVERIFY(rig.link.fileErrors[0].contains("EEPROMSave"));
}

// The save file reached its place but the folder's sync failed: the save is reported failed,
// and the file keeps its record, so it can only go back to the fixture it came from.
void ConfigSaveRestoreTest::saveInPlaceButNotSyncedKeepsItsRecord()
{
    Rig rig;
    rig.transfer.SetFileWriter([](const QString& path, const QByteArray& data, QString* error) {
        if (!ReplaceFile(path, data, error))
            return false;
        if (!path.endsWith(".bin"))
            return true;
        *error = "Cannot sync the folder of " + path;
        return false;
    });
    const QByteArray dumped = Pattern(256, 3);
    rig.dumpLater(dumped, 16);
    QCOMPARE(rig.transfer.SaveConfigData(256), Result::FileError);
    QCOMPARE(rig.upgradeConsole, QStringList{"Config data save failed"});
    QCOMPARE(rig.link.fileErrors.size(), 1);
    QCOMPARE(rig.saveFile(), dumped);
    QCOMPARE(rig.serialFile(), QByteArray("QX090001\n"));
    rig.link.serial = FixtureIdentity::Reported("QX090777");
    QCOMPARE(rig.transfer.Check4ConfigRestore(256), Result::OtherFixture);
    QCOMPARE(rig.saveFile(), dumped);
}

void ConfigSaveRestoreTest::restoresBlockByBlockThenDeletes()
{
    Rig rig;
    const QByteArray saved = Pattern(256, 7);
    rig.writeSaveFile(saved);
    rig.index = 50;
    QCOMPARE(rig.transfer.Check4ConfigRestore(256), Result::Done);

    QCOMPARE(rig.link.sent.size(), 16);
    for (int b = 0; b < 16; ++b) {
        QCOMPARE(rig.link.sent[b].first, 0x80 + b);
        QCOMPARE(rig.link.sent[b].second, saved.mid(16 * b, 16));
        QCOMPARE(rig.link.acksBeforeEach[b], b); // each only after the one before was acknowledged
    }
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(rig.memory.data()), 256), saved);
    QCOMPARE(rig.index, 0);
    QCOMPARE(rig.link.commandConsole, QStringList{"Config data restored"});
    QVERIFY(rig.upgradeConsole.isEmpty());
    QVERIFY(!QFile::exists(rig.savePath()));

    // Nothing left to restore at the next connection.
    QCOMPARE(rig.transfer.Check4ConfigRestore(256), Result::NoSaveFile);
    QCOMPARE(rig.link.sent.size(), 16);
    QCOMPARE(rig.link.commandConsole.size(), 1);
}

void ConfigSaveRestoreTest::failedRestoreKeepsTheFile_data()
{
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("unacknowledged"); // -1: all acknowledged
    QTest::addColumn<int>("leavesAt");       // -1: stays
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<Result>("result");
    QTest::addColumn<int>("blocksSent");
    QTest::addColumn<int>("swapsAt"); // -1: the same fixture stays held
    QTest::newRow("empty file") << 0 << -1 << -1 << false << Result::WrongFileSize << 0 << -1;
    QTest::newRow("one byte short") << 255 << -1 << -1 << false << Result::WrongFileSize << 0 << -1;
    QTest::newRow("one byte over") << 257 << -1 << -1 << false << Result::WrongFileSize << 0 << -1;
    QTest::newRow("block 5 not acknowledged") << 256 << 5 << -1 << false << Result::AckMissing << 6 << -1;
    QTest::newRow("last block not acknowledged") << 256 << 15 << -1 << false << Result::AckMissing << 16 << -1;
    QTest::newRow("fixture leaves at block 3") << 256 << -1 << 3 << false << Result::FixtureGone << 4 << -1;
    QTest::newRow("another fixture held after block 3") << 256 << -1 << -1 << false << Result::FixtureGone << 4 << 3;
    QTest::newRow("block cannot be written") << 256 << -1 << -1 << true << Result::NotSent << 0 << -1;
}

void ConfigSaveRestoreTest::failedRestoreKeepsTheFile()
{
    QFETCH(int, fileSize);
    QFETCH(int, unacknowledged);
    QFETCH(int, leavesAt);
    QFETCH(bool, writeFails);
    QFETCH(Result, result);
    QFETCH(int, blocksSent);
    QFETCH(int, swapsAt);
    Rig rig;
    const QByteArray saved = Pattern(fileSize, 3);
    rig.writeSaveFile(saved);
    if (unacknowledged >= 0)
        rig.link.unacknowledged.insert(unacknowledged);
    rig.link.leavesAtBlock = leavesAt;
    rig.link.swapsAtBlock = swapsAt;
    rig.link.writeFails = writeFails;
    rig.transfer.SetBounds({5000, leavesAt >= 0 ? LongBoundMs : 200});
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(rig.transfer.Check4ConfigRestore(256), result);
    QVERIFY(clock.elapsed() < LongBoundMs / 2);
    QCOMPARE(rig.link.sent.size(), blocksSent);
    // The bare line, then the whole reason, which the log gets too; the status bar a short one.
    QCOMPARE(rig.link.commandConsole.size(), 2);
    QCOMPARE(rig.link.commandConsole[0], QString("Config data restore failed"));
    QVERIFY(rig.link.commandConsole[1].startsWith("Config data restore failed: "));
    QCOMPARE(rig.link.logLines, rig.link.commandConsole.mid(1));
    QCOMPARE(rig.link.statusTexts.size(), 1);
    QVERIFY(rig.link.statusTexts[0].size() < rig.link.commandConsole[1].size());
    QCOMPARE(rig.saveFile(), saved);
    QVERIFY(QFile::exists(rig.savePath()));
    QVERIFY(rig.link.fileErrors.isEmpty());
    QVERIFY(!rig.transfer.Busy());
}

void ConfigSaveRestoreTest::oneRunAtATime()
{
    Rig rig;
    Result nestedRestore = Result::Done;
    Result nestedSave = Result::Done;
    // Started from inside the save's wait, as a connection or a second click would be, with a
    // save file there to restore.
    QTimer::singleShot(5, &rig.context, [&] {
        rig.writeSaveFile(Pattern(256, 4));
        nestedRestore = rig.transfer.Check4ConfigRestore(256);
        nestedSave = rig.transfer.SaveConfigData(256);
        QFile::remove(rig.savePath());
    });
    rig.dumpLater(Pattern(256, 8), 16);
    QCOMPARE(rig.transfer.SaveConfigData(256), Result::Done);
    QCOMPARE(nestedRestore, Result::Refused);
    QCOMPARE(nestedSave, Result::Refused);
    QVERIFY(rig.link.sent.isEmpty());
    QCOMPARE(rig.saveFile(), Pattern(256, 8));
    QVERIFY(!rig.transfer.Busy());
}

// Whose a waiting save is, seen from the fixture that connects (a restore) or asks for a
// firmware update (a save): each row once through each, on the same files.
void ConfigSaveRestoreTest::waitingSaveRule_data()
{
    QTest::addColumn<int>("saveSize");      // -1: no save file
    QTest::addColumn<QByteArray>("record"); // empty: none beside it
    QTest::addColumn<FixtureIdentity>("fixture");
    QTest::addColumn<AtConnection>("atConnection");
    QTest::addColumn<AtFirmwareUpdate>("atUpdate");
    const QByteArray none = "(no serial number)\n";
    const QByteArray unknownRecord = "(serial unknown)\n";
    const QByteArray recordX = "QX090001\n";
    using C = AtConnection;
    using U = AtFirmwareUpdate;
    const bool back = true;
    const FixtureIdentity X = FixtureIdentity::Reported("QX090001");
    const FixtureIdentity Y = FixtureIdentity::Reported("QX090777");
    const FixtureIdentity noSerial = FixtureIdentity::Reported("");
    const FixtureIdentity unknown = FixtureIdentity::Unknown(); // its serial reply never came
    FixtureIdentity YgivenX = Y; // given X in this run: it reports X from its next start
    YgivenX.setInRun = "QX090001";
    FixtureIdentity newGiven = noSerial;
    newGiven.setInRun = "QX090123";
    FixtureIdentity Xrenumbered = X;
    Xrenumbered.setInRun = "QX090124";
    FixtureIdentity backGiven = FixtureIdentity::Reported("", back);
    backGiven.setInRun = "QX090123";

    QTest::newRow("nothing waits, X") << -1 << QByteArray() << X << C::Nothing << U::DumpAndSave;
    QTest::newRow("nothing waits, no serial") << -1 << QByteArray() << noSerial << C::Nothing << U::DumpAndSave;
    QTest::newRow("nothing waits, serial unknown") << -1 << QByteArray() << unknown << C::Nothing << U::DumpAndSave;
    QTest::newRow("nothing waits, new unit given a number") << -1 << QByteArray() << newGiven << C::Nothing << U::DumpAndSave;
    QTest::newRow("a record without its save") << -1 << QByteArray("QX090777\n") << X << C::Nothing << U::DumpAndSave;

    QTest::newRow("X's save, X") << 256 << recordX << X << C::Restore << U::Keep;
    QTest::newRow("X's save, X came back") << 256 << recordX << FixtureIdentity::Reported("QX090001", back) << C::Restore << U::Keep;
    QTest::newRow("X's save, Y given X in this run") << 256 << recordX << YgivenX << C::Restore << U::Keep;
    QTest::newRow("X's save, X given another number in this run") << 256 << recordX << Xrenumbered << C::Restore << U::Keep;
    QTest::newRow("X's save, came back with no serial") << 256 << recordX << FixtureIdentity::Reported("", back) << C::Restore << U::Keep;
    QTest::newRow("X's save, new unit beside it") << 256 << recordX << noSerial << C::Keep << U::Refuse;
    QTest::newRow("X's save, Y") << 256 << recordX << Y << C::Keep << U::Refuse;
    QTest::newRow("X's save, came back as Y") << 256 << recordX << FixtureIdentity::Reported("QX090777", back) << C::Keep << U::Refuse;
    QTest::newRow("X's save, serial unknown") << 256 << recordX << unknown << C::Keep << U::Refuse;
    QTest::newRow("X's save, came back, serial unknown") << 256 << recordX << FixtureIdentity::Unknown(back) << C::Keep << U::Refuse;

    QTest::newRow("no-serial save, came back") << 256 << none << FixtureIdentity::Reported("", back) << C::Restore << U::Keep;
    QTest::newRow("no-serial save, came back and given a number") << 256 << none << backGiven << C::Restore << U::Keep;
    QTest::newRow("no-serial save, came back with its new number") << 256 << none << FixtureIdentity::Reported("QX090123", back) << C::Restore << U::Keep;
    QTest::newRow("no-serial save, another new unit") << 256 << none << noSerial << C::Keep << U::Refuse;
    QTest::newRow("no-serial save, Y") << 256 << none << Y << C::Keep << U::Refuse;
    QTest::newRow("no-serial save, serial unknown") << 256 << none << unknown << C::Keep << U::Refuse;
    QTest::newRow("unknown save, came back as X") << 256 << unknownRecord << FixtureIdentity::Reported("QX090001", back) << C::Restore << U::Keep;
    QTest::newRow("unknown save, came back, still unknown") << 256 << unknownRecord << FixtureIdentity::Unknown(back) << C::Restore << U::Keep;
    QTest::newRow("unknown save, X") << 256 << unknownRecord << X << C::Keep << U::Refuse;
    QTest::newRow("unknown save, new unit") << 256 << unknownRecord << noSerial << C::Keep << U::Refuse;

    QTest::newRow("no record, X") << 256 << QByteArray() << X << C::Restore << U::Refuse;
    QTest::newRow("no record, no serial") << 256 << QByteArray() << noSerial << C::Restore << U::Refuse;
    QTest::newRow("no record, came back") << 256 << QByteArray() << FixtureIdentity::Reported("", back) << C::Restore << U::Refuse;
    QTest::newRow("no record, serial unknown") << 256 << QByteArray() << unknown << C::Restore << U::Refuse;
    QTest::newRow("empty record, Y") << 256 << QByteArray("\n") << Y << C::Restore << U::Refuse;

    QTest::newRow("100 bytes, X's record, X") << 100 << recordX << X << C::Keep << U::SetAside;
    QTest::newRow("257 bytes, X's record, Y") << 257 << recordX << Y << C::Keep << U::SetAside;
    QTest::newRow("257 bytes, no record, no serial") << 257 << QByteArray() << noSerial << C::Keep << U::SetAside;
    QTest::newRow("empty file, Y") << 0 << none << Y << C::Keep << U::SetAside;
    QTest::newRow("100 bytes, serial unknown") << 100 << none << unknown << C::Keep << U::SetAside;
}

void ConfigSaveRestoreTest::waitingSaveRule()
{
    QFETCH(int, saveSize);
    QFETCH(QByteArray, record);
    QFETCH(FixtureIdentity, fixture);
    QFETCH(AtConnection, atConnection);
    QFETCH(AtFirmwareUpdate, atUpdate);
    const QByteArray saved = Pattern(qMax(saveSize, 0), 6);
    const QStringList filesBefore = [&] {
        QStringList files;
        if (saveSize >= 0)
            files << "EEPROMSave.bin";
        if (!record.isEmpty())
            files << "EEPROMSave.serial";
        return files;
    }();

    // The fixture connects.
    {
        Rig rig;
        rig.link.serial = fixture;
        rig.placeSave(saveSize, record, saved);
        const Result result = rig.transfer.Check4ConfigRestore(256);
        const QStringList left = QDir(rig.dir.path()).entryList(QDir::Files | QDir::Hidden);
        switch (atConnection) {
        case AtConnection::Nothing:
            QCOMPARE(result, Result::NoSaveFile);
            QVERIFY(rig.link.sent.isEmpty());
            QVERIFY(rig.link.commandConsole.isEmpty());
            break;
        case AtConnection::Restore:
            QCOMPARE(result, Result::Done);
            QCOMPARE(rig.link.sent.size(), 16);
            for (int b = 0; b < 16; ++b)
                QCOMPARE(rig.link.sent[b].second, saved.mid(16 * b, 16));
            QCOMPARE(left, QStringList());
            break;
        case AtConnection::Keep:
            QVERIFY(result == Result::OtherFixture || result == Result::WrongFileSize);
            QVERIFY(rig.link.sent.isEmpty());
            QCOMPARE(left, filesBefore);
            QCOMPARE(rig.saveFile(), saved);
            QCOMPARE(rig.serialFile(), record);
            QCOMPARE(rig.link.commandConsole.value(0), QString("Config data restore failed"));
            QCOMPARE(rig.link.logLines.size(), 1);
            QCOMPARE(rig.link.commandConsole.value(1), rig.link.logLines[0]);
            QCOMPARE(rig.link.statusTexts.size(), 1);
            // The status bar names the fixture the save waits for, and never asks for the one
            // that came back: the whole sentence is in the console and the log.
            if (saveSize == 256 && record == "QX090001\n")
                QVERIFY2(rig.link.statusTexts[0].contains("QX090001"), qPrintable(rig.link.statusTexts[0]));
            QVERIFY(!rig.link.statusTexts[0].contains("plug", Qt::CaseInsensitive));
            break;
        }
    }

    // The fixture asks for a firmware update, and would dump its configuration.
    Rig rig;
    rig.link.serial = fixture;
    rig.placeSave(saveSize, record, saved);
    const QByteArray dumped = Pattern(256, 12);
    rig.dumpLater(dumped, 16);
    rig.transfer.SetBounds({1000, 1000});
    const QString refusal = rig.transfer.UpdateRefusalText();
    const Result result = rig.transfer.SaveConfigData(256);
    QCOMPARE(refusal.isEmpty(), atUpdate != AtFirmwareUpdate::Refuse);
    // The record holds what the fixture will report after its restart.
    const QByteArray ownRecord = !fixture.setInRun.empty() ? QByteArray::fromStdString(fixture.setInRun + "\n")
                                 : fixture.serial == FixtureIdentity::Serial::Number
                                     ? QByteArray::fromStdString(fixture.number + "\n")
                                 : fixture.serial == FixtureIdentity::Serial::None ? QByteArray("(no serial number)\n")
                                                                                   : QByteArray("(serial unknown)\n");
    switch (atUpdate) {
    case AtFirmwareUpdate::DumpAndSave:
    case AtFirmwareUpdate::SetAside: {
        QCOMPARE(result, Result::Done);
        QCOMPARE(rig.link.dumpRequests, 1);
        QCOMPARE(rig.saveFile(), dumped);
        QCOMPARE(rig.serialFile(), ownRecord);
        QStringList lines{"Config data saved"};
        if (atUpdate == AtFirmwareUpdate::SetAside) {
            // Never deleted: set aside under a name that says what it is, its record with it.
            const QString stem = QString("EEPROMSave.not-a-save-%1-bytes").arg(saveSize);
            QStringList expected{"EEPROMSave.bin", "EEPROMSave.serial", stem + ".bin"};
            if (!record.isEmpty())
                expected << stem + ".serial";
            expected.sort();
            QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files | QDir::Hidden), expected);
            QFile aside(rig.dir.filePath(stem + ".bin"));
            QVERIFY(aside.open(QIODevice::ReadOnly));
            QCOMPARE(aside.readAll(), saved);
            if (!record.isEmpty()) {
                QFile asideRecord(rig.dir.filePath(stem + ".serial"));
                QVERIFY(asideRecord.open(QIODevice::ReadOnly));
                QCOMPARE(asideRecord.readAll(), record);
            }
            lines.prepend(QDir::toNativeSeparators(rig.savePath()) + " was not a configuration save ("
                          + QString::number(saveSize) + " bytes, not 256): it is kept as "
                          + QDir::toNativeSeparators(rig.dir.filePath(stem + ".bin"))
                          + (record.isEmpty() ? QString()
                                              : " with its record " + QDir::toNativeSeparators(rig.dir.filePath(stem + ".serial"))));
        }
        QCOMPARE(rig.upgradeConsole, lines);
        QCOMPARE(rig.link.commandConsole, lines);
        QCOMPARE(rig.link.logLines, lines);
        // The upgrade window, opening after the save, takes them once.
        std::vector<std::string> forTheWindow;
        for (const QString& l : lines)
            forTheWindow.push_back(l.toStdString());
        QCOMPARE(rig.transfer.TakeSaveLines(), forTheWindow);
        QVERIFY(rig.transfer.TakeSaveLines().empty());
        break;
    }
    case AtFirmwareUpdate::Keep:
    case AtFirmwareUpdate::Refuse:
        QCOMPARE(result, atUpdate == AtFirmwareUpdate::Keep ? Result::Kept
                         : record.trimmed().isEmpty()      ? Result::UnknownFixture
                                                           : Result::OtherFixture);
        QCOMPARE(rig.link.dumpRequests, 0);
        QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
        QCOMPARE(rig.saveFile(), saved);
        // A save kept for its own fixture follows a number given to it since: that is what it
        // reports after the restart.
        const std::string known = !fixture.setInRun.empty()                           ? fixture.setInRun
                                  : fixture.serial == FixtureIdentity::Serial::Number ? fixture.number
                                                                                      : std::string();
        QCOMPARE(rig.serialFile(), atUpdate == AtFirmwareUpdate::Keep && !known.empty()
                                       ? QByteArray::fromStdString(known + "\n")
                                       : record);
        if (atUpdate == AtFirmwareUpdate::Keep) {
            QCOMPARE(rig.link.commandConsole, QStringList{"Config data kept: the saved configuration has not been restored yet"});
            break;
        }
        QVERIFY(rig.link.commandConsole.isEmpty());
        // The box names every file of the save, each whole on a line of its own.
        const QStringList boxLines = refusal.split('\n');
        QVERIFY2(boxLines.contains(QDir::toNativeSeparators(rig.savePath())), qPrintable(refusal));
        QCOMPARE(boxLines.contains(QDir::toNativeSeparators(rig.serialPath())), !record.isEmpty());
        // A fixture that came back, or that may be the save's own (it reports no number that
        // says otherwise), is the one plugged in: it is never asked for.
        if (fixture.cameBack || (record.startsWith("QX") && fixture.serial != FixtureIdentity::Serial::Number))
            QVERIFY2(!refusal.contains("Plug", Qt::CaseInsensitive), qPrintable(refusal));
        break;
    }
}

// A fixture whose handshake has not got its serial number: no save, no restore, nothing sent.
void ConfigSaveRestoreTest::nothingDoneWhileTheSerialNumberIsUnknown()
{
    Rig rig;
    rig.link.serial.reset();
    rig.dumpLater(Pattern(256, 2), 16);
    QCOMPARE(rig.transfer.SaveConfigData(256), Result::SerialUnknown);
    QCOMPARE(rig.link.dumpRequests, 0);
    QVERIFY(!QFile::exists(rig.savePath()));
    QVERIFY(rig.transfer.UpdateRefusalText().isEmpty());

    const QByteArray saved = Pattern(256, 4);
    rig.placeSave(256, "QX090001\n", saved);
    QCOMPARE(rig.transfer.Check4ConfigRestore(256), Result::SerialUnknown);
    QVERIFY(rig.link.sent.isEmpty());
    QCOMPARE(rig.saveFile(), saved);
    QCOMPARE(rig.serialFile(), QByteArray("QX090001\n"));
}

QTEST_GUILESS_MAIN(ConfigSaveRestoreTest)
#include "tst_configsaverestore.moc"
