/*
 * Simulates a PIC18 HID bootloader behind the simulated device layer. Output reports pass through
 * write(), which counts them and can fail, lose or pace them, then reach handleOutputReport(),
 * which decodes each into a Request for handle(). Program bytes live in flash_, indexed by device
 * address; each other region has its own $FF-filled store in other_, keyed by region type. Program
 * requests collect in blockBuffer_ and are written one aligned block at a time. An erase runs on a
 * timer and holds incoming requests until it ends. reply() applies any matching reply fault, and a
 * plug or unplug resets the counters that fault matching uses.
 */
#include "SimBootloader.h"

#include <QMetaObject>

#include <thread>
#include <utility>

namespace {
// Writes the low byte first: value 0x1234 with bytes 2 puts 0x34 at `at` and 0x12 at `at + 1`. The
// caller keeps `at + bytes` inside `out`.
void putLE(QByteArray& out, int at, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + i] = char((value >> (8 * i)) & 0xFF);
}

// Inverse of putLE: the byte at `at` becomes the lowest eight bits of the result.
quint32 getLE(const QByteArray& in, int at, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= quint32(quint8(in[at + i])) << (8 * i);
    return v;
}

// What the part holds before anyone programs it: the bootloader's own code below the program
// region and an application above it. Any non-blank pattern will do; this one is easy to spot.
quint8 factoryByte(quint32 address)
{
    // Example: address 0 gives 0x21, and address 0x100 gives (0x721 ^ 1) truncated to 0x20.
    return quint8((address * 7u + 0x21u) ^ (address >> 8));
}
} // namespace

// ---- profiles ----------------------------------------------------------------------------

SimBootloader::Profile SimBootloader::Profile::standard()
{
    Profile p;
    p.name = QStringLiteral("PIC18 32K");
    p.flashSize = 0x8000;
    p.regions = {{simboot::ProgramMem, 0x1000, 0x7000}, {simboot::Eeprom, 0xF00000, 0x100}, {simboot::Config, 0x300000, 14}};
    return p;
}

// Lists only two regions, so the query reply places its end marker in the third slot.
SimBootloader::Profile SimBootloader::Profile::noEeprom()
{
    Profile p = standard();
    p.name = QStringLiteral("PIC18 32K, no EEPROM");
    p.regions = {{simboot::ProgramMem, 0x1000, 0x7000}, {simboot::Config, 0x300000, 14}};
    return p;
}

// The program region ends exactly at flashSize, so the whole flash above the bootloader is
// programmable.
SimBootloader::Profile SimBootloader::Profile::flash64k()
{
    Profile p = standard();
    p.name = QStringLiteral("PIC18 64K");
    p.flashSize = 0x10000;
    p.regions[0] = {simboot::ProgramMem, 0x1000, 0xF000};
    p.writeBlockSize = 64;
    return p;
}

// Same regions as standard(), but the program region is in the second slot of the query reply.
SimBootloader::Profile SimBootloader::Profile::programNotFirst()
{
    Profile p = standard();
    p.name = QStringLiteral("PIC18 32K, config slot first");
    p.regions = {{simboot::Config, 0x300000, 14}, {simboot::ProgramMem, 0x1000, 0x7000}, {simboot::Eeprom, 0xF00000, 0x100}};
    return p;
}

QList<SimBootloader::Profile> SimBootloader::Profile::all()
{
    return {standard(), noEeprom(), flash64k(), programNotFirst()};
}

// Returns the first region of that type, as a pointer into `regions` that stays valid only while
// the list is unchanged.
const SimBootloader::Region* SimBootloader::Profile::region(quint8 type) const
{
    for (const Region& r : regions)
        if (r.type == type)
            return &r;
    return nullptr;
}

// A short report is padded with zeros and a longer one is cut to ReportBytes, so every field read
// below exists.
SimBootloader::Request SimBootloader::Request::decode(const QByteArray& report64)
{
    QByteArray b = report64.left(simboot::ReportBytes);
    b.append(QByteArray(simboot::ReportBytes - b.size(), '\0'));
    Request r;
    r.command = quint8(b[0]);
    r.address = getLE(b, 1, 4);
    r.size = quint8(b[5]);
    r.field = b.mid(simboot::DataFieldOffset);
    return r;
}

// ---- device ------------------------------------------------------------------------------

SimBootloader::SimBootloader(Profile profile)
    : SimDevice(simboot::VendorId, simboot::ProductId, QStringLiteral("PIC18 HID Bootloader")), profile_(std::move(profile))
{
    Q_ASSERT(profile_.region(simboot::ProgramMem) != nullptr);
    Q_ASSERT(profile_.regions.size() <= std::size_t(simboot::RegionSlots));
    Q_ASSERT(profile_.writeBlockSize > 0);
    flash_.resize(qsizetype(profile_.flashSize));
    const Region& prog = profile_.program();
    // Bytes outside the program region always get the factory pattern. The program region gets it
    // only with withApplication, and is blank otherwise.
    for (quint32 a = 0; a < profile_.flashSize; ++a)
        flash_[a] = char(a >= prog.start && a < prog.end() && !profile_.withApplication ? 0xFF : factoryByte(a));
    // Two regions of the same type would share one store, because insert replaces the earlier
    // entry.
    for (const Region& r : profile_.regions)
        if (r.type != simboot::ProgramMem)
            other_.insert(r.type, QByteArray(qsizetype(r.length), char(0xFF)));
    setReplyDelayMs(0);
    eraseTimer_.setSingleShot(true);
    eraseTimer_.setTimerType(Qt::PreciseTimer);
    connect(&eraseTimer_, &QTimer::timeout, this, &SimBootloader::finishErase);
}

SimBootloader::~SimBootloader() = default;

QByteArray SimBootloader::programImage() const
{
    const Region& prog = profile_.program();
    return flash_.mid(qsizetype(prog.start), qsizetype(prog.length));
}

// Any address below flashSize maps straight into flash_. Above it, `address - r.start < r.length`
// checks the range without computing start + length, which could overflow. An address that maps
// nowhere gives nullptr.
const QByteArray* SimBootloader::regionStore(quint32 address, quint32* offset) const
{
    if (address < profile_.flashSize) {
        *offset = address;
        return &flash_;
    }
    for (const Region& r : profile_.regions) {
        if (r.type != simboot::ProgramMem && address >= r.start && address - r.start < r.length) {
            *offset = address - r.start;
            const auto it = other_.constFind(r.type);
            return it == other_.constEnd() ? nullptr : &it.value();
        }
    }
    return nullptr;
}

QByteArray* SimBootloader::regionStore(quint32 address, quint32* offset)
{
    return const_cast<QByteArray*>(std::as_const(*this).regionStore(address, offset));
}

quint8 SimBootloader::readByte(quint32 address) const
{
    quint32 offset = 0;
    const QByteArray* store = regionStore(address, &offset);
    // Unimplemented memory of a PIC18 reads as 0.
    return store ? quint8((*store)[qsizetype(offset)]) : 0;
}

// Stuck bits win over the written value: with mask 0x0F and level 0x05, writing 0xAA stores 0xA5.
// Unmapped addresses are ignored.
void SimBootloader::writeCell(quint32 address, quint8 value)
{
    quint32 offset = 0;
    QByteArray* store = regionStore(address, &offset);
    if (!store)
        return;
    const auto s = stuck_.constFind(address);
    if (s != stuck_.constEnd())
        value = quint8((value & ~s->first) | (s->second & s->first));
    (*store)[qsizetype(offset)] = char(value);
}

void SimBootloader::load(quint32 address, const QByteArray& bytes)
{
    for (int i = 0; i < bytes.size(); ++i)
        writeCell(address + quint32(i), quint8(bytes[i]));
}

// Also bounded by flashSize, for a program region that reaches past the flash.
bool SimBootloader::programRegionBlank() const
{
    const Region& prog = profile_.program();
    for (quint32 a = prog.start; a < prog.end() && a < profile_.flashSize; ++a)
        if (quint8(flash_[a]) != 0xFF)
            return false;
    return true;
}

// Rewriting the current content applies the new mask at once rather than at the next write.
void SimBootloader::setStuckBits(quint32 address, quint8 mask, quint8 level)
{
    stuck_.insert(address, {mask, level});
    writeCell(address, readByte(address));
}

// Faults are kept in order, and faultFor() returns the first one that matches.
void SimBootloader::setReplyFault(Nth at, ReplyFault fault, int lateMs, quint8 wrongByte)
{
    replyFaults_.append({at, fault, qMax(0, lateMs), wrongByte});
}

void SimBootloader::setPaced(bool on)
{
    paced_ = on;
    setReplyDelayMs(on ? 1 : 0);
    lastWriteFrame_ = {};
}

// Command 0 compares k with the count over all commands, otherwise with that command's own count.
// Equality means the fault fires once, at the k-th occurrence.
bool SimBootloader::matches(const Nth& at, quint8 command, int count, int anyCount) const
{
    return at.command == 0 ? anyCount == at.k : (at.command == command && count == at.k);
}

bool SimBootloader::write(const std::uint8_t* report, std::size_t length)
{
    if (!isPlugged() || report == nullptr || length != std::size_t(OutputReportLength) || report[0] != 0)
        return SimDevice::write(report, length); // fails and is counted there
    const quint8 command = report[1];
    const int count = ++writeCounts_[command];
    ++anyWriteCount_;
    // Counts already include this write, and the test is `>=`, so every write from the k-th onward
    // fails.
    if (failFrom_ && (failFrom_->command == 0 ? anyWriteCount_ >= failFrom_->k
                                              : command == failFrom_->command && count >= failFrom_->k)) {
        ++failedWrites_;
        return false;
    }
    if (loseAt_ && matches(*loseAt_, command, count, anyWriteCount_))
        return true; // the host's write went through; the firmware never sees it
    if (paced_) {
        // One OUT transaction per 1 ms frame: wait for the frame after the last one used.
        using namespace std::chrono;
        // Example: if the last frame was t and this write comes at t + 0.3 ms, it sleeps until t +
        // 1 ms and that becomes the frame. A write at t + 5 ms does not wait and takes t + 5 ms.
        const auto now = steady_clock::now();
        const auto frame = lastWriteFrame_ + milliseconds(1);
        if (now < frame)
            std::this_thread::sleep_until(frame);
        lastWriteFrame_ = qMax(now, frame);
    }
    const bool ok = SimDevice::write(report, length);
    // The unplug follows a delivered write, so the firmware handles that report first.
    if (ok && unplugAt_ && matches(*unplugAt_, command, count, anyWriteCount_))
        unplugNow();
    return ok;
}

void SimBootloader::stateChanged()
{
    // Bumping generation_ stops late replies that were scheduled before the unplug.
    if (!isPlugged()) {
        // Power goes with the cable: an erase under way stops where it is.
        eraseTimer_.stop();
        heldDuringErase_.clear();
        heldReplies_.clear();
        dropBuffer();
        ++generation_;
        return;
    }
    // A new arrival: counts, records and pacing start again.
    requests_.clear();
    counts_.clear();
    anyCount_ = 0;
    writeCounts_.clear();
    anyWriteCount_ = 0;
    lastWriteFrame_ = {};
}

void SimBootloader::handleOutputReport(const QByteArray& report)
{
    // Skips the leading byte of the report before decoding.
    const Request r = Request::decode(report.mid(1));
    if (eraseTimer_.isActive()) {
        // The part is busy erasing and does not service its endpoint until it is done.
        heldDuringErase_.append(r);
        return;
    }
    handle(r);
}

void SimBootloader::finishErase()
{
    // Goes through writeCell, so stuck bits survive the erase.
    const Region& prog = profile_.program();
    for (quint32 a = prog.start; a < prog.end() && a < profile_.flashSize; ++a)
        writeCell(a, 0xFF);
    emit eraseFinished();
    // Held requests run in arrival order. The loop stops if one of them starts another erase or
    // unplugs the part.
    while (!heldDuringErase_.isEmpty() && !eraseTimer_.isActive() && isPlugged())
        handle(heldDuringErase_.takeFirst());
}

// handle() increments counts_ before replying, so k counts from 1 and includes the current
// request.
std::optional<SimBootloader::FaultSpec> SimBootloader::faultFor(quint8 command) const
{
    for (const FaultSpec& f : replyFaults_)
        if (matches(f.at, command, counts_.value(command), anyCount_))
            return f;
    return std::nullopt;
}

void SimBootloader::handle(const Request& r)
{
    requests_.append(r);
    ++counts_[r.command];
    ++anyCount_;
    switch (r.command) {
    case simboot::BOOT_QUERY:
        reply(r, queryReply());
        break;
    case simboot::BOOT_EXT_QUERY:
        reply(r, extQueryReply());
        break;
    case simboot::BOOT_GET_DATA:
        reply(r, QByteArray()); // built in reply(), which knows the fault
        break;
    case simboot::BOOT_ERASE:
        ++erases_;
        dropBuffer();
        // The timer defers even a zero-length erase to the event loop, and requests that arrive
        // before it fires are held.
        eraseTimer_.start(qMax(0, profile_.eraseBusyMs));
        break;
    case simboot::BOOT_PROGRAM:
        program(r);
        break;
    case simboot::BOOT_PROGRAM_COMPLETE:
        // writeBufferedBlock writes at most to the end of one block, so a run spanning blocks
        // needs several passes.
        while (!blockBuffer_.isEmpty())
            writeBufferedBlock();
        runOpen_ = false;
        break;
    case simboot::BOOT_RESET:
        ++resets_;
        dropBuffer(); // what the buffer held goes with the part's RAM
        if (programRegionBlank()) {
            // No application to run: the part comes back up in its bootloader.
            ++stayedBlank_;
            break;
        }
        unplugNow();
        emit leftBootloader();
        break;
    // Unknown commands get no reply.
    default:
        ++malformed_;
        break;
    }
}

void SimBootloader::program(const Request& r)
{
    const Region& prog = profile_.program();
    const quint32 size = r.size;
    // Comparing size with `prog.end() - r.address` avoids overflow. Example: with the program
    // region at 0x1000..0x8000, address 0x7FF0 and size 0x20 are refused because 0x20 > 0x10.
    const bool inside = size <= quint32(simboot::DataFieldSize) && r.address >= prog.start &&
                        r.address < prog.end() && size <= prog.end() - r.address && r.address + size <= profile_.flashSize;
    if (!inside) {
        if (size > quint32(simboot::DataFieldSize))
            ++malformed_;
        refused_.append({r.address, r.size});
        return;
    }
    if (!runOpen_) {
        runOpen_ = true;
        // bufferStart_ plus the buffer size always stays the address after the last byte taken,
        // even after partial block writes. Example: start 0x1000 with 10 bytes buffered needs next
        // address 0x100A.
        bufferStart_ = r.address;
    } else if (r.address != bufferStart_ + quint32(blockBuffer_.size())) {
        // The firmware takes only a run that goes on where it ended; anything else needs a
        // program complete first.
        refused_.append({r.address, r.size});
        return;
    }
    const QByteArray data = r.data();
    for (quint32 i = 0; i < size; ++i) {
        blockBuffer_.append(data[qsizetype(i)]);
        if (quint32(blockBuffer_.size()) == profile_.writeBlockSize)
            writeBufferedBlock();
    }
}

void SimBootloader::writeBufferedBlock()
{
    // The latches cover one aligned block: a run that starts inside a block fills the bytes
    // in front of it with $FF (which leaves those cells as they are), and buffered bytes past
    // the block's end wait for the next write.
    const quint32 block = profile_.writeBlockSize;
    // Example: block 64 and bufferStart_ 0x1010 with 64 bytes buffered gives take = 48. That
    // writes 0x1010..0x103F and leaves 16 bytes to start at 0x1040.
    const quint32 take = qMin<quint32>(quint32(blockBuffer_.size()), block - bufferStart_ % block);
    for (quint32 i = 0; i < take; ++i) {
        const quint32 a = bufferStart_ + i;
        // Flash cells only lose bits until the next erase.
        writeCell(a, quint8(flash_[qsizetype(a)]) & quint8(blockBuffer_[qsizetype(i)]));
    }
    blockBuffer_.remove(0, qsizetype(take));
    bufferStart_ += take;
}

void SimBootloader::dropBuffer()
{
    blockBuffer_.clear();
    runOpen_ = false;
}

QByteArray SimBootloader::queryReply() const
{
    QByteArray out(simboot::ReportBytes, '\0');
    out[0] = char(simboot::BOOT_QUERY);
    out[1] = char(profile_.packetSize);
    out[2] = char(profile_.bytesPerAddress);
    // Each slot is 9 bytes from byte 3: type, then start and length in four little-endian bytes
    // each. With three regions the slots sit at 3, 12 and 21, and the end marker at 30.
    int slot = 0;
    for (const Region& r : profile_.regions) {
        const int at = 3 + 9 * slot++;
        out[at] = char(r.type);
        putLE(out, at + 1, r.start, 4);
        putLE(out, at + 5, r.length, 4);
    }
    // A full slot table carries no end marker.
    if (slot < simboot::RegionSlots)
        out[3 + 9 * slot] = char(simboot::EndOfRegions);
    out[simboot::VersionFlagOffset] = char(profile_.versionFlag);
    return out;
}

QByteArray SimBootloader::extQueryReply() const
{
    QByteArray out(simboot::ReportBytes, '\0');
    out[0] = char(simboot::BOOT_EXT_QUERY);
    putLE(out, 1, profile_.bootloaderVersion, 2);
    // Read through readByte, so an unmapped version address reports 0.
    const quint32 appVersion =
        quint32(readByte(profile_.appVersionAddress)) | quint32(readByte(profile_.appVersionAddress + 1)) << 8;
    putLE(out, 3, appVersion, 2);
    putLE(out, 5, profile_.signatureAddress, 4);
    putLE(out, 9, profile_.signatureValue, 2);
    putLE(out, 11, profile_.erasePageSize, 4);
    for (int i = 0; i < int(profile_.configMasks.size()); ++i)
        out[15 + i] = char(profile_.configMasks[std::size_t(i)]);
    return out;
}

QByteArray SimBootloader::getDataReply(const Request& r, const std::optional<ReplyFault>& fault) const
{
    QByteArray out(simboot::ReportBytes, '\0');
    out[0] = char(simboot::BOOT_GET_DATA);
    putLE(out, 1, r.address, 4);
    // Data is right-aligned in the report: for size 10 and a 64-byte report it fills bytes 54..63.
    // The fault kinds change only the claimed count and how many bytes are filled.
    int n = qMin<int>(r.size, simboot::DataFieldSize);
    int claimed = n;
    if (fault == ReplyFault::CountZero)
        n = claimed = 0;
    else if (fault == ReplyFault::CountAboveField)
        n = simboot::DataFieldSize, claimed = simboot::DataFieldSize + 1;
    else if (fault == ReplyFault::CountAboveAsked)
        n = qMin<int>(r.size + 1, simboot::DataFieldSize), claimed = r.size + 1;
    out[5] = char(claimed);
    for (int i = 0; i < n; ++i)
        out[simboot::ReportBytes - n + i] = char(readByte(r.address + quint32(i)));
    return out;
}

void SimBootloader::reply(const Request& r, QByteArray bytes)
{
    const std::optional<FaultSpec> f = faultFor(r.command);
    std::optional<ReplyFault> kind;
    if (f)
        kind = f->fault;
    if (r.command == simboot::BOOT_GET_DATA)
        bytes = getDataReply(r, kind);
    // A lost reply does not release held replies. Any other non-held reply first sends every held
    // one, oldest first, before its own.
    if (kind == ReplyFault::Lost)
        return;
    if (kind == ReplyFault::Held) {
        heldReplies_.append(bytes);
        return;
    }
    for (const QByteArray& late : std::exchange(heldReplies_, {}))
        sendReport(late);
    if (kind == ReplyFault::WrongFirstByte)
        bytes[0] = char(f->wrongByte);
    if (kind == ReplyFault::Late) {
        // The captured generation makes an unplug before the timer fires drop this reply.
        const quint32 generation = generation_;
        QTimer::singleShot(f->lateMs, this, [this, bytes, generation] {
            if (generation == generation_ && isPlugged())
                sendReport(bytes);
        });
        return;
    }
    sendReport(bytes);
}
