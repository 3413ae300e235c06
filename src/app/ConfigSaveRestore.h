#pragma once
// Keeps the fixture's configuration memory across a firmware upgrade. Before the fixture goes
// into its bootloader, the bytes it dumps are saved in "EEPROMSave.bin" beside the executable,
// with a record of the fixture they came from in "EEPROMSave.serial"; at the next connection
// they go back in blocks of 16, each acknowledged, and both files are deleted. Which fixture
// gets a waiting save back, and what a firmware update does while one waits, is decided in
// ConfigSaveRule.h. No widgets: the windows only wire it.
//
// The record is one line of text:
//   - the serial number the fixture will report after its restart (characters "0" to "z"
//     only): the one its handshake reported, or one sent to it in this run;
//   - "(no serial number)" for a fixture that reported none, or
//   - "(serial unknown)" for a fixture whose serial reply never came.
// Neither of the last two can be a serial number. "EEPROMSave.bin" stays the raw bytes with
// nothing around them. A save without a record (as older versions wrote them), or with an
// empty one, is of unknown origin.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ConfigSaveRule.h"

// What the save and the restore need of the rest of the program; the main window provides it.
class ConfigTransferHost {
public:
    virtual ~ConfigTransferHost() = default;
    // A fixture is held. When it goes, every wait here ends at once.
    virtual bool FixtureHeld() const = 0;
    // Changes whenever another device is held: a save or restore ends, as if its fixture had
    // gone, when the fixture held is no longer the one it began with.
    virtual std::uint64_t HeldFixtureGeneration() const = 0;
    // Frames `length` payload bytes under `type` and writes them to the fixture held; true
    // when a report was written.
    virtual bool SendToFixture(std::uint8_t type, const std::uint8_t* payload, int length) = 0;
    // The device link's acknowledge flag: raised by the fixture's acknowledge packet.
    virtual bool AckReceived() const = 0;
    virtual void ClearAckReceived() = 0;
    // One line in the command window's console.
    virtual void AddCommandConsoleLine(const std::string& line) = 0;
    // A file that could not be written, read or deleted, with the system's reason.
    virtual void ReportFileError(const std::string& message) = 0;
    // What is known of the fixture held (its serial number, whether it came back); nothing
    // while that is not known yet (no fixture held, or its handshake has not got that far).
    virtual std::optional<FixtureIdentity> HeldFixtureIdentity() const = 0;
    // A short text on the main window's status bar (which also reaches the command console).
    virtual void StatusText(const std::string& text) = 0;
    // One line in the program's log file.
    virtual void WriteLogLine(const std::string& line) = 0;
};

class ConfigSaveRestore {
public:
    using Memory = std::array<std::uint8_t, 4096>;

    static constexpr const char* SaveFileName = "EEPROMSave.bin";
    // The record of the fixture the save file came from (see above).
    static constexpr const char* SerialFileName = "EEPROMSave.serial";
    static constexpr const char* NoSerialRecord = "(no serial number)";
    static constexpr const char* UnknownSerialRecord = "(serial unknown)";
    static constexpr int ConfigSize = 256;        // what the firmware update saves and restores
    static constexpr int BlockSize = 16;          // bytes per restore block
    static constexpr std::uint8_t PKT_CONFIG_BLOCK = 0x80; // header byte of block 0; block b is $80 + b

    struct Bounds {
        int saveWaitMs = 5000; // for the dumped bytes
        int ackWaitMs = 1000;  // for each block's acknowledge
    };

    enum class Result {
        Done,
        NoSaveFile,    // nothing to restore
        Refused,       // a save or restore is running already, or a size it cannot handle
        DumpMissing,   // the dumped bytes did not all come within the bound
        AckMissing,    // a block was not acknowledged within the bound
        NotSent,       // a block could not be written to the fixture
        FixtureGone,   // the fixture left during a wait
        Quit,          // the program is closing
        WrongFileSize, // the save file does not hold exactly the bytes to restore
        FileError,     // the save file could not be written, read or set aside
        Kept,          // a save file still waits to be restored to this fixture: kept as it is
        OtherFixture,  // the save file waiting belongs to another fixture
        UnknownFixture, // the save file waiting has no record: whose it is cannot be known
        SerialUnknown, // the fixture has not reported its serial number yet: nothing done
        NotRegularFile, // the save file (or its record) is a FIFO, a device, a folder...
    };

    // A save file waiting to be restored, as found beside the program.
    struct Pending {
        enum class Problem {
            None,
            NotRegularFile, // `path` is not a regular file
            Unreadable,     // the record at `path` cannot be read: `reason`
        };
        WaitingSave save = WaitingSave::None;
        Problem problem = Problem::None;
        std::string serial; // the record's, for WaitingSave::Serial
        bool hasRecord = false; // a record file lies beside the save
        qint64 size = 0;    // of the save file
        QString path;
        QString reason;
    };

    // `memory` and the index accessors are the upgrade window's configuration buffer, which
    // the memory-dump replies fill.
    ConfigSaveRestore(Memory& memory, std::function<int()> memIndex, std::function<void(int)> setMemIndex);

    void SetHost(ConfigTransferHost* host) { host_ = host; }
    void SetExeDir(const QString& dir) { exeDir_ = dir; }
    void SetBounds(const Bounds& bounds) { bounds_ = bounds; }
    const Bounds& GetBounds() const { return bounds_; }
    // How the two files are replaced: whole or not at all, false with a reason on failure.
    // A failure may still leave the new file in place (only the folder's sync failed).
    using FileWriter = std::function<bool(const QString& path, const QByteArray& data, QString* error)>;
    void SetFileWriter(FileWriter write) { writeFile_ = std::move(write); }
    // Lines for the upgrade window's console. The save's lines come before the window opens
    // (and clears its console): it takes them then.
    void SetUpgradeConsole(std::function<void(const std::string&)> add) { upgradeConsole_ = std::move(add); }
    std::vector<std::string> TakeSaveLines() { return std::exchange(saveLines_, {}); }

    QString SaveFilePath() const;
    QString SerialFilePath() const;
    bool Busy() const { return busy_; }

    // What waits beside the program; a save file that does not hold `n` bytes is no save.
    Pending FindPending(int n = ConfigSize) const;
    // The text of the box that refuses a firmware update of the fixture held while a save
    // waits that is not its own (or whose it is cannot be known): it says whose it is, names
    // the files, each on a line of its own, and says what to do. "" when the update is not
    // refused, or what is known of the fixture is not known yet.
    QString UpdateRefusalText() const;

    // Asks the fixture for its memory dump, waits until `n` dumped bytes have been stored,
    // then writes the record and the save file, each whole or not at all. On any failure no
    // save file is written and "Config data save failed" goes to both consoles. With a save
    // waiting, what ConfigSaveRule.h decides: its own kept with no dump (Kept), another
    // fixture's or one of unknown origin refused with nothing sent (OtherFixture,
    // UnknownFixture), a file that is no save renamed aside (never deleted) before the dump.
    // Nothing is done while the fixture's serial number is not known (SerialUnknown).
    Result SaveConfigData(int n);

    // Restores when a save file exists; otherwise does nothing.
    Result Check4ConfigRestore(int size);

    // Reads the save file (exactly `n` bytes) into the buffer and hands it to the fixture in
    // blocks, each after the acknowledge of the one before; deletes the file and its record
    // once every block is acknowledged. Sends nothing to a fixture that ConfigSaveRule.h does
    // not give the save to. Stops at the first failure, keeps the file and says so on the command
    // console and, with the reason, on the status bar.
    Result RestoreConfigData(int n);

private:
    // Why a restore does not go ahead, as facts; RestoreFailed words them, in one place.
    struct Refusal {
        Refusal(Result r = Result::Done, QString p = {}, std::string why = {})
            : result(r), path(std::move(p)), reason(std::move(why))
        {
        }
        Result result = Result::Done;
        QString path;             // the file concerned
        std::string reason;       // the system's for a file that cannot be read; the size wanted
        int block = -1;           // the block a send stopped at
        const Pending* pending = nullptr;        // the save waiting, for OtherFixture
        std::optional<FixtureIdentity> fixture;  // the fixture held, for OtherFixture
    };
    Refusal DecideRestore(int n, const QByteArray& saved, Pending& pending) const;
    Refusal SendBlocks(int n, const QByteArray& saved);
    void FinishRestore();
    Result SendConfigBlock(int offset, const std::uint8_t* bytes);
    // A kept save's record follows the number its fixture reports after its restart.
    Result FollowNumber(const Pending& pending, const FixtureIdentity& fixture);
    Result SetAside(const Pending& pending, int n);
    Result WriteSave(int n, const FixtureIdentity& fixture);
    void RestoreFailed(const Refusal& refusal) const;
    Result Wait(const std::function<bool()>& done, int boundMs, Result timedOut) const;
    // The fixture the running save or restore began with has gone, or another is held.
    bool FixtureGone() const;
    // A line of the save: both consoles and the log.
    void SaveLine(const std::string& line);
    // A line of the restore: the command console and the log.
    void Say(const std::string& line) const;
    void FileError(const std::string& what, const QString& reason) const;

    Memory& memory_;
    std::function<int()> memIndex_;
    std::function<void(int)> setMemIndex_;
    ConfigTransferHost* host_ = nullptr;
    QString exeDir_;
    Bounds bounds_;
    std::function<void(const std::string&)> upgradeConsole_;
    FileWriter writeFile_;
    std::vector<std::string> saveLines_;
    std::uint64_t generation_ = 0; // of the fixture the running save or restore began with
    bool busy_ = false;
};
