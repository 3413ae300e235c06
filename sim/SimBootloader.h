#pragma once
// A simulated PIC18 USB HID bootloader (VID $04D8, PID $003C) speaking Microchip's published
// HID bootloader protocol: raw 64-byte requests, one per output report, no framing.
//
//   request   byte 0 command, 1..4 address (LSB first), 5 size, 6..63 data field (58 bytes)
//   $02 query           -> reply $02: field size, bytes per address, six region slots
//                          (type, start, length; LSB first) at 3 + 9i, version flag at 57
//   $04 erase           -> no reply; busy for `Profile::eraseBusyMs`, then the program region
//                          reads $FF. Requests that arrive while busy wait for the end of it,
//                          so the reply to a query sent after the erase marks its end.
//   $05 program         -> no reply; the `size` data bytes are the LAST ones of the data field
//                          (ending at byte 63). They go into a write-block buffer as the part's
//                          firmware collects them: a run starts at the first request's address
//                          and each following request must go on where the last one ended. A
//                          block is written when the buffer holds `Profile::writeBlockSize`
//                          bytes (only the bytes up to the end of their aligned block; the rest
//                          stay buffered), and written like flash: bits only go 1 -> 0.
//   $06 program complete-> no reply; writes what the buffer still holds and ends the run. What
//                          is still buffered when the complete never comes is never written.
//   $07 get data        -> reply $07: address, n = min(asked, 58) at byte 5, the n bytes
//                          ending at byte 63.
//   $08 reset           -> no reply; the bootloader leaves the device set (see SimWorkbench),
//                          unless the program region is blank: then it stays.
//   $0C extended query  -> reply $0C: bootloader version, application version, signature
//                          address and value, erase page size, 7 config masks (low, high).
//
// Only the program region can be written; a program request touching anything else, or one
// that does not go on where the open run ended, is refused (nothing buffered) and recorded in
// `refusedWrites()` for the test to check. An erase, a reset and the cable drop the buffer.
//
// Counting for the fault hooks: `Nth{command, k}` is the k-th request of that command (command
// 0: of any command) since the bootloader last arrived, counted from 1. Write failures and the
// unplug count the host's writes; reply faults count the requests handled, which is the same
// number as long as no write has failed. The counts start again at every arrival; hooks stay
// set until cleared.
//
// Timing: replies follow at once from the event loop unless paced (`setPaced`). In paced mode
// a program request costs one 1 ms frame and a get-data round trip one more (its reply comes
// in the frame after the request, and the next request can share that frame), so programming
// 495 requests and reading back 495 takes about 990 ms at least, plus the erase busy time.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTimer>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "SimDevice.h"

namespace simboot {
inline constexpr quint16 VendorId = 0x04D8;
inline constexpr quint16 ProductId = 0x003C;

inline constexpr quint8 BOOT_QUERY = 0x02;
inline constexpr quint8 BOOT_ERASE = 0x04;
inline constexpr quint8 BOOT_PROGRAM = 0x05;
inline constexpr quint8 BOOT_PROGRAM_COMPLETE = 0x06;
inline constexpr quint8 BOOT_GET_DATA = 0x07;
inline constexpr quint8 BOOT_RESET = 0x08;
inline constexpr quint8 BOOT_EXT_QUERY = 0x0C;

inline constexpr int ReportBytes = HidReportSize;
inline constexpr int DataFieldOffset = 6;
inline constexpr int DataFieldSize = 58;
inline constexpr int RegionSlots = 6;
inline constexpr int VersionFlagOffset = 57;
// The version flag of a bootloader that answers the extended query.
inline constexpr quint8 ExtendedQueryFlag = 0xA5;
// Type byte that ends the region list of a query reply.
inline constexpr quint8 EndOfRegions = 0xFF;

enum RegionType : quint8 { None = 0, ProgramMem = 1, Eeprom = 2, Config = 3, UserId = 4, Other = 5 };
} // namespace simboot

class SimBootloader : public SimDevice {
    Q_OBJECT
public:
    struct Region {
        quint8 type = simboot::ProgramMem;
        quint32 start = 0;
        quint32 length = 0;
        quint32 end() const { return start + length; }
    };

    struct Profile {
        QString name;
        quint32 flashSize = 0x8000; // program memory from address 0, bootloader included
        quint8 packetSize = simboot::DataFieldSize; // query byte 1
        quint8 bytesPerAddress = 1; // query byte 2
        std::vector<Region> regions; // in query slot order, at most six
        quint8 versionFlag = simboot::ExtendedQueryFlag;
        quint16 bootloaderVersion = 0x0102;
        quint32 appVersionAddress = 0x1016; // the application's version word, read from flash
        quint32 signatureAddress = 0x1006;
        quint16 signatureValue = 0x600D;
        quint32 erasePageSize = 64;
        quint32 writeBlockSize = 32; // bytes the part writes at once (its table-write latches)
        std::array<quint8, 14> configMasks{0x00, 0x00, 0x3F, 0x1F, 0x00, 0x87, 0xC5, 0x00,
                                           0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
        int eraseBusyMs = 20;
        // The application the part holds when it arrives for the first time; false: blank.
        bool withApplication = true;

        // 32 KiB part: program $1000-$8000, EEPROM 256 bytes at $F00000, config 14 bytes at
        // $300000, in that slot order. The default.
        static Profile standard();
        static Profile noEeprom(); // as standard, without the EEPROM region
        static Profile flash64k(); // 64 KiB part: program $1000-$10000, 64-byte write blocks
        static Profile programNotFirst(); // as standard, slot order config, program, EEPROM
        static QList<Profile> all();

        const Region* region(quint8 type) const;
        const Region& program() const { return *region(simboot::ProgramMem); }
    };

    // One request as handled, data field still raw (all 58 bytes).
    struct Request {
        quint8 command = 0;
        quint32 address = 0;
        quint8 size = 0;
        QByteArray field;
        // The `size` bytes a program request carries: the end of the field.
        QByteArray data() const { return field.right(qMin<int>(size, simboot::DataFieldSize)); }
        static Request decode(const QByteArray& report64);
    };

    struct Nth {
        quint8 command = 0; // 0: any command
        int k = 1;
    };

    enum class ReplyFault {
        Lost, // no reply at all
        Late, // the reply comes `lateMs` later, behind whatever else is sent meanwhile
        WrongFirstByte, // byte 0 is `wrongByte` instead of the command
        CountZero, // get data: n = 0, no data
        CountAboveField, // get data: n = 59, the field full of data
        CountAboveAsked, // get data: n = asked + 1 (bytes ending at 63 as usual)
        Held, // the reply goes out only just before the reply to a later request
    };

    struct RefusedWrite {
        quint32 address;
        quint8 size;
    };

    explicit SimBootloader(Profile profile = Profile::standard());
    ~SimBootloader() override;

    const Profile& profile() const { return profile_; }
    // The packet size the query replies report from now on.
    void setReportedPacketSize(quint8 size) { profile_.packetSize = size; }

    // The memory. `flash()` covers addresses 0 .. flashSize - 1; the other regions are kept
    // apart and read through `readByte`. `load` writes without flash physics, as a programmer
    // would at the factory (any region).
    const QByteArray& flash() const { return flash_; }
    QByteArray programImage() const;
    quint8 readByte(quint32 address) const;
    void load(quint32 address, const QByteArray& bytes);
    bool programRegionBlank() const;
    bool isErasing() const { return eraseTimer_.isActive(); }
    int eraseCount() const { return erases_; }

    // Bits under `mask` of the cell at `address` keep `level` whatever is erased or written:
    // the byte reads back wrong once the image wants them otherwise.
    void setStuckBits(quint32 address, quint8 mask, quint8 level);

    // Every request handled since the bootloader last arrived, in order (the raw reports,
    // report ID first, are in `writtenReports()` as for every simulated device).
    const QList<Request>& requests() const { return requests_; }
    int requestCount(quint8 command) const { return counts_.value(command); }
    const QList<RefusedWrite>& refusedWrites() const { return refused_; }
    // Requests whose command it does not know, or whose size runs past the data field.
    int malformedRequests() const { return malformed_; }
    // Resets it was sent; how many were refused because the program region was blank.
    int resets() const { return resets_; }
    int stayedForBlankReset() const { return stayedBlank_; }

    // Fault hooks.
    void setReplyFault(Nth at, ReplyFault fault, int lateMs = 0, quint8 wrongByte = 0x55);
    void clearReplyFaults() { replyFaults_.clear(); }
    // Writes fail (the host's write returns false) from the k-th write of that command on.
    void failWritesFrom(Nth at) { failFrom_ = at; }
    void clearWriteFailures() { failFrom_.reset(); }
    int failedWriteCount() const { return failedWrites_; }
    // The k-th request of that command is taken by the host's write and never reaches the
    // firmware, as if lost on the way.
    void loseRequest(Nth at) { loseAt_ = at; }
    void clearLostRequest() { loseAt_.reset(); }
    // Program bytes held in the write-block buffer, not yet in flash.
    int bufferedBytes() const { return int(blockBuffer_.size()); }
    // The cable goes right after the k-th request of that command is accepted: no reply.
    void unplugAt(Nth at) { unplugAt_ = at; }
    void clearUnplug() { unplugAt_.reset(); }

    // Full-speed interrupt endpoint: at most one 64-byte report per millisecond each way. A
    // write blocks until its frame comes (as a blocking HID write does), a reply goes out at
    // least one frame after its request and one frame after the reply before it. Off: replies
    // follow at once (from the event loop) and writes never block.
    void setPaced(bool on);
    bool isPaced() const { return paced_; }

    bool write(const std::uint8_t* report, std::size_t length) override;

signals:
    // A reset found an application: the part leaves its bootloader (SimWorkbench brings the
    // fixture back).
    void leftBootloader();
    void eraseFinished();

protected:
    void handleOutputReport(const QByteArray& report) override;
    void stateChanged() override;

private:
    struct FaultSpec {
        Nth at;
        ReplyFault fault;
        int lateMs;
        quint8 wrongByte;
    };

    void handle(const Request& r);
    void reply(const Request& r, QByteArray bytes);
    QByteArray queryReply() const;
    QByteArray extQueryReply() const;
    QByteArray getDataReply(const Request& r, const std::optional<ReplyFault>& fault) const;
    void program(const Request& r);
    void writeBufferedBlock();
    void dropBuffer();
    void finishErase();
    void writeCell(quint32 address, quint8 value);
    bool matches(const Nth& at, quint8 command, int count, int anyCount) const;
    std::optional<FaultSpec> faultFor(quint8 command) const;
    QByteArray* regionStore(quint32 address, quint32* offset);
    const QByteArray* regionStore(quint32 address, quint32* offset) const;

    Profile profile_;
    QByteArray flash_;
    QHash<quint8, QByteArray> other_; // region type -> bytes of the non-program regions
    QHash<quint32, std::pair<quint8, quint8>> stuck_;

    QList<Request> requests_;
    QHash<quint8, int> counts_;
    int anyCount_ = 0;
    QHash<quint8, int> writeCounts_;
    int anyWriteCount_ = 0;
    QList<RefusedWrite> refused_;
    int malformed_ = 0;
    int erases_ = 0;
    int resets_ = 0;
    int stayedBlank_ = 0;
    int failedWrites_ = 0;

    QList<FaultSpec> replyFaults_;
    std::optional<Nth> failFrom_;
    std::optional<Nth> unplugAt_;
    std::optional<Nth> loseAt_;

    // The write-block buffer: bytes of the open run not yet written, from `bufferStart_` on.
    QByteArray blockBuffer_;
    quint32 bufferStart_ = 0;
    bool runOpen_ = false;

    QTimer eraseTimer_;
    QList<Request> heldDuringErase_;
    QList<QByteArray> heldReplies_; // ReplyFault::Held
    quint32 generation_ = 0; // late replies of an earlier arrival are dropped

    bool paced_ = false;
    std::chrono::steady_clock::time_point lastWriteFrame_{};
};
