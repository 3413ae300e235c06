#pragma once
// Keeps the fixture's configuration memory across a firmware upgrade. Before the fixture goes
// into its bootloader, the bytes it dumps are saved in "EEPROMSave.bin" beside the executable;
// at the next connection they go back to the fixture in blocks of 16, each acknowledged, and
// the file is deleted. No widgets: the windows only wire it.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

// What the save and the restore need of the rest of the program; the main window provides it.
class ConfigTransferHost {
public:
    virtual ~ConfigTransferHost() = default;
    // A fixture is held. When it goes, every wait here ends at once.
    virtual bool FixtureHeld() const = 0;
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
};

class ConfigSaveRestore {
public:
    using Memory = std::array<std::uint8_t, 4096>;

    static constexpr const char* SaveFileName = "EEPROMSave.bin";
    static constexpr int ConfigSize = 256;        // what the firmware update saves and restores
    static constexpr int BlockSize = 16;          // bytes per restore block
    static constexpr std::uint8_t BlockBase = 0x80; // header byte of block 0; block b is $80 + b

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
        FileError,     // the save file could not be written or read
    };

    // `memory` and the index accessors are the upgrade window's configuration buffer, which
    // the memory-dump replies fill.
    ConfigSaveRestore(Memory& memory, std::function<int()> memIndex, std::function<void(int)> setMemIndex);

    void SetHost(ConfigTransferHost* host) { host_ = host; }
    void SetExeDir(const QString& dir) { exeDir_ = dir; }
    void SetBounds(const Bounds& bounds) { bounds_ = bounds; }
    const Bounds& GetBounds() const { return bounds_; }
    // Lines for the upgrade window's console.
    void SetUpgradeConsole(std::function<void(const std::string&)> add) { upgradeConsole_ = std::move(add); }

    QString SaveFilePath() const;
    bool Busy() const { return busy_; }

    // Waits until `n` dumped bytes have been stored (the caller has set the index to 0 and
    // asked for the dump), then writes them to the save file, whole or not at all. On any
    // failure no file is written and "Config data save failed" goes to both consoles.
    Result SaveConfigData(int n);

    // Restores when a save file exists; otherwise does nothing.
    Result Check4ConfigRestore(int size);

    // Reads the save file (exactly `n` bytes) into the buffer and hands it to the fixture in
    // blocks, each after the acknowledge of the one before; deletes the file once every block
    // is acknowledged. Stops at the first failure, keeps the file and says so on the command
    // console.
    Result RestoreConfigData(int n);

private:
    Result SendConfigBlock(int offset, const std::uint8_t* bytes);
    Result Wait(const std::function<bool()>& done, int boundMs, Result timedOut) const;
    void UpgradeConsole(const std::string& line) const;
    void CommandConsole(const std::string& line) const;
    void FileError(const std::string& what, const QString& reason) const;

    Memory& memory_;
    std::function<int()> memIndex_;
    std::function<void(int)> setMemIndex_;
    ConfigTransferHost* host_ = nullptr;
    QString exeDir_;
    Bounds bounds_;
    std::function<void(const std::string&)> upgradeConsole_;
    bool busy_ = false;
};
