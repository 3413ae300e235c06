#pragma once
// The HID controller over hidapi. It polls the system's device list on a timer and turns
// each change into one pass of events; each checked-out device is read on a thread of its
// own whose reports reach the GUI thread through the event queue.

#include "HidController.h"
#include "link/LinkTypes.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One entry of the system's HID device list.
struct HidEnumEntry {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string productName;
};
using HidEnumerator = std::function<std::vector<HidEnumEntry>()>;

// One open device. The hidapi one wraps hid_device; tests put a fake in its place.
class HidHandle {
public:
    virtual ~HidHandle() = default;
    // Reads one input report into `buf`, waiting at most `timeoutMs`. Returns the number of
    // bytes read (0: none came), or a negative error code.
    virtual int read(std::uint8_t* buf, std::size_t size, int timeoutMs) = 0;
    // Writes one output report, report ID first. Returns the bytes written or a negative code.
    virtual int write(const std::uint8_t* report, std::size_t length) = 0;
};
// Opens the device at `path`; null when it cannot be opened.
using HidOpener = std::function<std::unique_ptr<HidHandle>(const std::string& path)>;

class HidapiDevice : public HidDevice {
public:
    HidapiDevice(HidEnumEntry entry, HidOpener opener);

    std::uint16_t vendorId() const override { return entry_.vendorId; }
    std::uint16_t productId() const override { return entry_.productId; }
    std::string productName() const override { return entry_.productName; }
    // hidapi cannot read the report descriptor, so this is the length of the reports of the
    // fixture and its bootloader: report ID and 64 data bytes.
    int outputReportLength() const override { return HidReportSize + 1; }
    // Opens the device for writing on first use.
    bool write(const std::uint8_t* report, std::size_t length) override;

    const std::string& path() const { return entry_.path; }
    bool isGone() const { return gone_; }
    // The device has left the system: its writes fail from now on.
    void markGone();
    // A read said the device has gone. It may be back at the same path before the next poll
    // (a reset, a cable glitch); that poll then treats it as a new device. Any thread.
    void markLost() { lost_ = true; }
    bool isLost() const { return lost_; }

private:
    HidEnumEntry entry_;
    HidOpener opener_;
    std::unique_ptr<HidHandle> writer_;
    bool gone_ = false;
    std::atomic<bool> lost_{false};
};

class HidapiController : public HidController {
    Q_OBJECT
public:
    static constexpr int DefaultPollIntervalMs = 500;
    static constexpr int ReadTimeoutMs = 50;
    static constexpr int InputReportSize = HidReportSize;

    // Empty `enumerate` / `open` use hidapi (hid_enumerate, hid_open_path).
    explicit HidapiController(QObject* parent = nullptr, HidEnumerator enumerate = {}, HidOpener open = {},
                              int pollIntervalMs = DefaultPollIntervalMs);
    ~HidapiController() override;

    void start() override;
    int pollInterval() const { return timer_.interval(); }

    // Compares the system's device list with the last one and fires one pass for the
    // difference. The timer calls it; so may anyone who knows the set has changed.
    void poll();

    // True for a read error that means the device has left the system.
    static bool isDeviceGoneError(int error);

    static std::vector<HidEnumEntry> systemDevices();
    static std::unique_ptr<HidHandle> openSystemDevice(const std::string& path);

protected:
    bool startReading(const HidDeviceRef& device) override;
    void stopReading(const HidDeviceRef& device) override;

private:
    struct Reader;
    void readLoop(Reader* reader, HidDeviceRef device);
    void stopAllReaders();

    HidEnumerator enumerate_;
    HidOpener open_;
    QTimer timer_;
    bool started_ = false;
    bool firstPassDone_ = false;
    bool polling_ = false;
    std::vector<std::shared_ptr<HidapiDevice>> known_;
    std::map<HidDevice*, std::unique_ptr<Reader>> readers_;
};
