// Feeds arbitrary report sequences through the receive ring, the parser and the dispatcher,
// as the main window's data event and WM_PACKETRX handler do, and checks the ring after every
// step. Input: one set-up byte, then per step a control byte and, for a report, its bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "link/Boards.h"
#include "link/DeviceLink.h"

namespace {

struct HostFault : std::runtime_error {
    HostFault() : std::runtime_error("host fault") {}
};

// Answers like the main window: SetFixtureType lays out four or six ports. A countdown makes
// the n-th host call throw, as a failing log write would.
class FuzzHost : public LinkHost {
public:
    int maxPorts = 4;
    TFixtureType fixtureType = ftyNONE;
    int listIndex = 1;
    bool factoryCal = false;
    int failAfter = -1; // host calls until one throws; -1: never
    DeviceLink* link = nullptr;
    std::size_t sink = 0;

    void SbarInfoMsg(const std::string& msg, int) override { call(msg.size()); }
    void WriteDebugString(const std::string& line) override { call(line.size()); }
    void DumpQ() override
    {
        // The dump walks the queued slots; ASan sees every byte it touches.
        call(link->serial.FormatQueueDump().size());
    }
    void WriteLogLine(const std::string& line) override { call(line.size()); }
    void PostMessage(unsigned msg, std::uintptr_t w) override { call(msg + w); }
    void StopIntervalTimer() override { call(1); }
    int MaxPortsDisplayed() const override { return maxPorts; }
    TFixtureType FixtureType() const override { return fixtureType; }
    int TallowenListIndex() const override { return listIndex; }
    std::string SerialNumberStr() const override { return "S/N: 1"; }
    void DecodePortData(const TPortData& d) override { call(d[0]); }
    void DecodeMiscData(const TPortData& d) override { call(d[7]); }
    void SetCurrentScale(std::uint8_t v) override { call(v); }
    void SetFixtureType(TFixtureType type) override
    {
        fixtureType = type;
        maxPorts = BoardOf(type).ports;
        call(type);
    }
    void SetDataRate(std::uint8_t v) override { call(v); }
    void DownLoadStarted() override { call(1); }
    void DownLoadStopped() override { call(2); }
    void SetFixtureConnected(bool v) override { call(v); }
    void SetAPILevel_USB(std::uint8_t v) override { call(v); }
    void SetAPILevel_BTLE(std::uint8_t v) override { call(v); }
    void SetSerialNumberStr(const std::string& t) override { call(t.size()); }
    void SetFirmwareVerStr(const std::string& t) override { call(t.size()); }
    void StandAloneSetDataRate(std::uint8_t v) override { call(v); }
    void StandAloneSetRecordCount(std::uint32_t v) override { call(v); }
    void StandAloneSetFlashPtr(std::uint32_t v) override { call(v); }
    void UpdateCalData(const TCalData& d) override { call(d[5]); }
    bool FactoryCalibrationActive() const override { return factoryCal; }
    void SetWaitingCalConfirmation() override { call(1); }
    void SetWaitingCalData() override { call(1); }
    void StoreEEPROMByte(std::uint8_t v) override { call(v); }

private:
    void call(std::size_t value)
    {
        sink += value;
        if (failAfter > 0 && --failAfter == 0)
            throw HostFault();
    }
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkRing(const SerialProcesses& rx)
{
    check(rx.RxBufSize >= 0 && rx.RxBufSize <= 8192);
    check(rx.RxHead >= 0 && rx.RxHead <= rx.RxBufSize);
    check(rx.RxTail >= 0 && rx.RxTail <= rx.RxBufSize);
    check(rx.Queued() <= rx.RxBufSize);
    check(!rx.HeaderComplete || rx.HeaderFound);
    check(!rx.HeaderFound || rx.ParseActive);
    check(rx.UnderrunReads == 0);
}

constexpr int RingSizes[8] = {4096, 64, 100, 8192, 10000, 0, 1, 127};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    FuzzHost host;
    DeviceLink link(host);
    host.link = &link;
    const std::uint8_t setup = data[0];
    host.maxPorts = setup & 1 ? 6 : 4;
    host.fixtureType = static_cast<TFixtureType>((setup >> 1) % 3);
    host.listIndex = (setup >> 3) % 3; // 2 lies past the table
    host.factoryCal = setup & 0x20;
    link.hid.InitHIDInterface();
    link.hid.AddHIDDevice("4660", "22136", "USB Tallowen");
    link.serial.InitSerialQueues(RingSizes[setup >> 5]);
    checkRing(link.serial);

    std::size_t pos = 1;
    while (pos < size) {
        const std::uint8_t control = data[pos++];
        try {
            if (control < 195) {
                // One report of 0..64 bytes; most are announced by their message at once,
                // some are followed by a message that claims a whole report, some wait.
                const std::size_t want = control % 65;
                const std::size_t n = want < size - pos ? want : size - pos;
                const bool queued = link.serial.QueueReport(data + pos, n);
                pos += n;
                switch (control / 65) {
                case 0:
                    if (queued)
                        link.serial.ProcessRxQueue(n);
                    break;
                case 1:
                    link.serial.ProcessRxQueue(64);
                    break;
                default:
                    break;
                }
            } else if (control < 200) {
                link.serial.ResetReceive();
            } else if (control < 210) {
                THIDPktData piece{};
                link.serial.TakeBootPiece(piece);
            } else if (control < 230) {
                host.failAfter = control - 209; // the 1st to 20th host call from now fails
            } else {
                link.serial.ProcessRxQueue(control - 230);
            }
        } catch (const HostFault&) {
            // The application's default handler shows the error; the link goes on.
        }
        checkRing(link.serial);
    }
    return 0;
}
