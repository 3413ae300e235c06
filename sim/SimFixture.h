#pragma once
// A simulated Tallowen fixture: answers every command the program sends, streams port and
// temperature packets at its data rate while it is read (a period whose turn comes while
// reports still wait in the outbox is skipped: a real endpoint holds no backlog, so the stream
// never runs ahead of what the host takes), records on its own in stand-alone
// mode (with or without a host, like the real one on its battery), and carries hooks for the
// faults a test wants to provoke.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTimer>

#include <array>
#include <optional>

#include "SimDevice.h"
#include "SimFrame.h"
#include "SimRecordMemory.h"
#include "link/Boards.h"

class SimFixture : public SimDevice {
    Q_OBJECT
public:
    // The name a board of that type gives in its board-type reply.
    static QByteArray BoardName(TFixtureType type)
    {
        const std::string_view name = BoardOf(type).name;
        return QByteArray(name.data(), qsizetype(name.size()));
    }
    static constexpr int MaxPorts = 6;
    static constexpr int ConfigMemoryBytes = 256;

    // Raw counts as the fixture's converters give them: volts and amps 12 bits, temperature 9.
    struct PortReading {
        quint16 volts = 0;
        quint16 amps = 0;
        quint16 temperature = 0;
    };
    using CalTable = std::array<quint16, MaxPorts>;
    enum CalTableIndex { CalCurrent = 0, CalFactory1x = 1, CalFactory4x = 2, CalFactory8x = 3 };

    struct Config {
        quint16 vendorId = 0x1209;
        quint16 productId = 0x5442;
        QString productName = QStringLiteral("Tallowen USB");
        QByteArray boardName = BoardName(ftyTallowenCell);
        int ports = 0; // 0: those of the board its name begins with, four for an unknown name
        QByteArray serialNumber = "QX090001";
        quint8 firmwareMajor = 1;
        quint8 firmwareMinor = 10;
        quint8 apiUsb = 2;
        quint8 apiBtle = 1;
        quint8 dataRateCode = 3; // 1..8: 200 ms, 500 ms, 1 s, 2 s, 5 s, 10 s, 30 s, 1 min
        quint8 currentScale = 0; // 0 8 A, 1 2 A, 2 1 A
        std::array<PortReading, MaxPorts> readings = defaultReadings();
        bool wobble = true; // readings move by -1..+1 count from one period to the next
        std::array<CalTable, 4> calTables = defaultCalTables();
        quint8 standAloneCode = 3; // 0..11: 100 ms .. 10 min
        bool recording = false;
        quint32 recordSets = 0; // record sets already in memory at power-up
        quint32 recordCapacitySets = 4096;
        QByteArray configMemory; // 256 bytes; empty: a fixed pattern
        // An upgrade rewrites the configuration memory, and the serial number kept with it
        // reads blank afterwards (see upgraded()).
        bool upgradeClearsSerialNumber = false;
        bool streaming = true;
        int periodOverrideMs = 0; // > 0: stream at this period instead of the data rate's
        int recordPeriodOverrideMs = 0; // > 0: record at this period instead of the interval's
        int calibrateMs = 0; // > 0: the calibrate reply comes this long after the request
        int textLineEvery = 8; // periods between two text lines; 0: none
        QByteArray textLine = "Tallowen ok";

        static Config combo();
        static Config rack();
        static std::array<PortReading, MaxPorts> defaultReadings();
        static std::array<CalTable, 4> defaultCalTables();
    };

    SimFixture();
    explicit SimFixture(Config config);
    ~SimFixture() override;

    // What the fixture holds now.
    int portCount() const { return ports_; }
    QByteArray boardName() const { return boardName_; }
    QByteArray serialNumber() const { return serial_; }
    quint8 dataRateCode() const { return dataRate_; }
    quint8 currentScale() const { return scale_; }
    quint8 standAloneCode() const { return standAloneCode_; }
    // The version its application reports; a firmware upgrade changes it.
    void setFirmwareVersion(quint8 major, quint8 minor) { firmwareMajor_ = major; firmwareMinor_ = minor; }
    quint8 firmwareMajor() const { return firmwareMajor_; }
    quint8 firmwareMinor() const { return firmwareMinor_; }
    bool isRecording() const { return recording_; }
    const CalTable& calTable(int index) const { return calTables_.at(std::size_t(index)); }
    const SimRecordMemory& recordMemory() const { return memory_; }
    const QByteArray& configMemory() const { return configMemory_; }
    int streamPeriodMs() const;
    int recordPeriodMs() const;

    // The readings it reports, without wobble applied.
    void setReading(int port, PortReading reading);
    PortReading reading(int port) const { return readings_.at(std::size_t(port)); }
    // The words of one stream period as they are sent, wobble included.
    QByteArray voltsWords(quint32 tick) const;
    QByteArray ampsWords(quint32 tick) const;
    QByteArray temperatureWords(quint32 tick) const;

    void setStreaming(bool on);
    // Stream periods skipped because reports were still waiting to go out.
    int skippedPeriods() const { return skippedPeriods_; }
    void setStreamPeriodOverrideMs(int ms);
    void setRecordPeriodOverrideMs(int ms);
    // Records `count` sets at once from the current readings, as its timer would.
    void addRecordSets(int count);

    // Requests it understood, in order, and the reports it could not read as a frame.
    const QList<SimFrame>& requests() const { return requests_; }
    int malformedRequests() const { return malformed_; }

    // Fault hooks.
    void setSilent(quint8 requestType, bool silent = true);
    void loseNextReplies(int count) { loseReplies_ = qMax(0, count); }
    void setLateReply(quint8 requestType, int delayMs);
    // The next reply that goes out loses everything of its first frame after `bytes` bytes;
    // the report is zero-filled behind the cut as always.
    void truncateNextReply(int bytes) { truncateTo_ = qMax(0, bytes); }
    void setBoardName(const QByteArray& name) { boardName_ = name; }
    void unplugOnRequest(quint8 requestType) { unplugOn_.insert(requestType); }
    // How long it takes to calibrate: the calibrate reply comes this long after the request
    // (0: at once). A late-reply setting for the calibrate request takes precedence.
    void setCalibrateMs(int ms) { calibrateMs_ = qMax(0, ms); }
    void clearUnplugOnRequest() { unplugOn_.clear(); }

    // Configuration memory: what a restore wrote back, and hooks for the save and restore.
    // A restore block ($80 + b, 16 bytes) is stored at 16 b and acknowledged; setSilent() on
    // its type drops the acknowledge, unplugOnRequest() on it leaves on that block.
    void setConfigMemory(const QByteArray& memory);
    QList<int> configBlocksTaken() const { return blocksTaken_; }
    // Its bootloader has programmed a new firmware. With `upgradeClearsSerialNumber` the
    // configuration memory and the serial number read erased from now on: 256 and 8 bytes
    // of $FF (a serial-number reply of eight $FF, which carry no serial-number character).
    void upgraded();
    void setUpgradeClearsSerialNumber(bool on) { upgradeClearsSerial_ = on; }
    // The next dump sends only its first `blocks` blocks of 16 bytes (0: none at all).
    void cutNextDump(int blocks) { dumpCut_ = qMax(0, blocks); }
    // The next dump sends its first `blocks` blocks, then the fixture leaves the device set.
    void unplugDuringNextDump(int blocks) { dumpUnplugAfter_ = qMax(0, blocks); }

signals:
    void requestReceived(quint8 type, const QByteArray& payload);
    void enteredBootloader();

protected:
    void handleOutputReport(const QByteArray& report) override;
    void stateChanged() override;

private:
    void handleRequest(quint8 type, const QByteArray& payload);
    void reply(quint8 requestType, const QList<SimOutItem>& items);
    void reply(quint8 requestType, quint8 type, const QByteArray& payload);
    void streamTick();
    void recordTick();
    void updateTimers();
    void restoreFactorySettings();
    void calibrate(quint8 scale);
    void dumpConfigMemory(quint8 requestType);
    void takeConfigBlock(quint8 type, const QByteArray& payload);
    int replyDelayFor(quint8 requestType) const;
    void answerFlashTest(quint8 source);
    void storeCalTable(const QByteArray& payload);
    QByteArray words(quint32 tick, int which) const;

    const Config factory_;
    int ports_;
    QByteArray boardName_;
    QByteArray serial_;
    QByteArray pendingSerial_;
    quint8 dataRate_;
    quint8 scale_;
    std::array<PortReading, MaxPorts> readings_;
    std::array<CalTable, 4> calTables_;
    quint8 standAloneCode_;
    quint8 firmwareMajor_;
    quint8 firmwareMinor_;
    bool recording_;
    SimRecordMemory memory_;
    QByteArray configMemory_;
    bool upgradeClearsSerial_;
    bool streaming_;
    int periodOverrideMs_;
    int recordPeriodOverrideMs_;
    quint32 tick_ = 0;
    int skippedPeriods_ = 0;
    int calibrateMs_;

    QList<SimFrame> requests_;
    int malformed_ = 0;
    QSet<quint8> silent_;
    int loseReplies_ = 0;
    QHash<quint8, int> lateReplies_;
    std::optional<int> truncateTo_;
    QSet<quint8> unplugOn_;
    std::optional<int> dumpCut_;
    std::optional<int> dumpUnplugAfter_;
    QList<int> blocksTaken_;

    QTimer streamTimer_;
    QTimer recordTimer_;
};
