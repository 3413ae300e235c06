#include "HidapiController.h"

#include <QByteArray>
#include <QString>

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// hidapi wants one hid_init before use and one hid_exit when the process is done with it.
void ensureHidInit()
{
    struct Library {
        Library() { hid_init(); }
        ~Library() { hid_exit(); }
    };
    static Library library;
}

class SystemHandle : public HidHandle {
public:
    explicit SystemHandle(hid_device* d) : d_(d) {}
    ~SystemHandle() override { hid_close(d_); }
    SystemHandle(const SystemHandle&) = delete;
    SystemHandle& operator=(const SystemHandle&) = delete;

    int read(std::uint8_t* buf, std::size_t size, int timeoutMs) override
    {
        errno = 0;
        const int n = hid_read_timeout(d_, buf, size, timeoutMs);
        return n >= 0 ? n : -(errno ? errno : EIO);
    }
    int write(const std::uint8_t* report, std::size_t length) override
    {
        errno = 0;
        const int n = hid_write(d_, report, length);
        return n >= 0 ? n : -(errno ? errno : EIO);
    }

private:
    hid_device* d_;
};

bool sameDevice(const HidapiDevice& d, const HidEnumEntry& e)
{
    return d.path() == e.path && d.vendorId() == e.vendorId && d.productId() == e.productId;
}

// A device whose reads said it has gone is not the one listed now, even at the same path.
bool stillSameDevice(const HidapiDevice& d, const HidEnumEntry& e)
{
    return sameDevice(d, e) && !d.isLost();
}

} // namespace

// ---- HidapiDevice ----

HidapiDevice::HidapiDevice(HidEnumEntry entry, HidOpener opener) : entry_(std::move(entry)), opener_(std::move(opener))
{
}

bool HidapiDevice::write(const std::uint8_t* report, std::size_t length)
{
    // A lost device may be back at the same path already, but as a new device that the
    // windows have not taken yet: nothing of the old connection goes to it.
    if (gone_ || lost_ || !report || length == 0)
        return false;
    if (!writer_)
        writer_ = opener_(entry_.path);
    if (!writer_)
        return false;
    const int n = writer_->write(report, length);
    if (n < 0 || std::size_t(n) != length) {
        // Open afresh next time; the handle may be what failed.
        writer_.reset();
        return false;
    }
    return true;
}

void HidapiDevice::markGone()
{
    gone_ = true;
    writer_.reset();
}

// ---- HidapiController ----

struct HidapiController::Reader {
    std::unique_ptr<HidHandle> handle;
    std::atomic<bool> stop{false};
    std::thread thread;
};

std::vector<HidEnumEntry> HidapiController::systemDevices()
{
    ensureHidInit();
    std::vector<HidEnumEntry> list;
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* d = all; d; d = d->next) {
        HidEnumEntry e;
        e.path = d->path ? d->path : "";
        e.vendorId = d->vendor_id;
        e.productId = d->product_id;
        if (d->product_string)
            e.productName = QString::fromWCharArray(d->product_string).toStdString();
        list.push_back(std::move(e));
    }
    hid_free_enumeration(all);
    return list;
}

bool HidapiController::isDeviceGoneError(int error)
{
    // hidraw fails reads with EIO once its device has left (hidapi's poll-error path sets no
    // errno, which the system handle reports as EIO too).
    return error == EIO || error == ENODEV || error == ENXIO || error == ESHUTDOWN;
}

std::unique_ptr<HidHandle> HidapiController::openSystemDevice(const std::string& path)
{
    ensureHidInit();
    hid_device* d = hid_open_path(path.c_str());
    if (!d)
        return nullptr;
    return std::make_unique<SystemHandle>(d);
}

HidapiController::HidapiController(QObject* parent, HidEnumerator enumerate, HidOpener open, int pollIntervalMs)
    : HidController(parent),
      enumerate_(enumerate ? std::move(enumerate) : HidEnumerator(&HidapiController::systemDevices)),
      open_(open ? std::move(open) : HidOpener(&HidapiController::openSystemDevice))
{
    timer_.setInterval(std::max(0, pollIntervalMs));
    connect(&timer_, &QTimer::timeout, this, &HidapiController::poll);
}

HidapiController::~HidapiController()
{
    stopAllReaders();
}

void HidapiController::start()
{
    if (started_)
        return;
    started_ = true;
    timer_.start();
    QTimer::singleShot(0, this, &HidapiController::poll);
}

void HidapiController::poll()
{
    // A handler of the running pass may have entered a nested event loop in which the timer
    // fires again; the next tick catches up instead.
    if (polling_)
        return;
    polling_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{polling_};

    const std::vector<HidEnumEntry> entries = enumerate_();

    // hidapi lists a device once per top-level collection, all with the same path.
    std::vector<std::shared_ptr<HidapiDevice>> present;
    for (const HidEnumEntry& e : entries) {
        if (e.path.empty())
            continue;
        auto match = [&e](const std::shared_ptr<HidapiDevice>& d) { return sameDevice(*d, e); };
        if (std::any_of(present.begin(), present.end(), match))
            continue;
        auto kept = std::find_if(known_.begin(), known_.end(),
                                 [&e](const std::shared_ptr<HidapiDevice>& d) { return stillSameDevice(*d, e); });
        present.push_back(kept != known_.end() ? *kept : std::make_shared<HidapiDevice>(e, open_));
    }
    for (const auto& d : known_)
        if (std::find(present.begin(), present.end(), d) == present.end())
            d->markGone();
    known_ = present;

    const bool first = !firstPassDone_;
    firstPassDone_ = true;
    updateDevices(std::vector<HidDeviceRef>(present.begin(), present.end()), first);
}

bool HidapiController::startReading(const HidDeviceRef& device)
{
    auto* d = dynamic_cast<HidapiDevice*>(device.get());
    if (!d || d->isGone() || readers_.count(device.get()))
        return false;
    auto reader = std::make_unique<Reader>();
    reader->handle = open_(d->path());
    if (!reader->handle)
        return false;
    Reader* r = reader.get();
    r->thread = std::thread([this, r, device] { readLoop(r, device); });
    readers_.emplace(device.get(), std::move(reader));
    return true;
}

void HidapiController::stopReading(const HidDeviceRef& device)
{
    auto it = readers_.find(device.get());
    if (it == readers_.end())
        return;
    // The reader never waits on this thread, so joining cannot deadlock; it ends within one
    // read time-out.
    it->second->stop = true;
    it->second->thread.join();
    readers_.erase(it);
}

void HidapiController::stopAllReaders()
{
    for (auto& [device, reader] : readers_)
        reader->stop = true;
    for (auto& [device, reader] : readers_)
        reader->thread.join();
    readers_.clear();
}

void HidapiController::readLoop(Reader* reader, HidDeviceRef device)
{
    std::uint8_t buf[InputReportSize];
    while (!reader->stop) {
        const int n = reader->handle->read(buf, sizeof buf, ReadTimeoutMs);
        if (n > 0) {
            QByteArray data(reinterpret_cast<const char*>(buf), std::min<int>(n, InputReportSize));
            // Queued, never blocking: the GUI thread may be joining this thread right now.
            // Reports still queued when the device is checked in are dropped by deliverReport.
            QMetaObject::invokeMethod(
                this, [this, device, data] { deliverReport(device, 0, data); }, Qt::QueuedConnection);
        } else if (n < 0) {
            const auto error = quint32(-n);
            QMetaObject::invokeMethod(
                this, [this, device, error] { deliverReadError(device, error); }, Qt::QueuedConnection);
            if (isDeviceGoneError(-n)) {
                // The handle is dead for good, even if the device is back at the same path
                // already; the next poll reports it unplugged and arrived, and the new one is
                // read by a reader of its own.
                static_cast<HidapiDevice&>(*device).markLost();
                return;
            }
            // A device that has gone fails every read at once; don't spin on it.
            for (int i = 0; i < 5 && !reader->stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(ReadTimeoutMs / 5));
        }
    }
}
