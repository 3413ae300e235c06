/*
 * Keeps the list of present devices and the set of checked-out ones for both controllers. A
 * derived controller hands each scan to updateDevices, which compares devices by pointer identity,
 * stops reading any checked-out device that left, then emits unplugs, arrivals and the change
 * event. Check-out calls the derived startReading once per device. Reports and errors reach the
 * windows only while the device is checked out, so anything still queued after check-in is
 * dropped.
 */
#include "HidController.h"

#include <algorithm>

HidController::HidController(QObject* parent) : QObject(parent)
{
    // Registering the type lets device refs travel in signals across queued connections.
    qRegisterMetaType<HidDeviceRef>("HidDeviceRef");
}

HidController::~HidController() = default;

HidDeviceRef HidController::deviceAt(int index) const
{
    if (index < 0 || index >= deviceCount())
        return nullptr;
    return devices_[static_cast<std::size_t>(index)];
}

void HidController::enumerate(const std::function<bool(const HidDeviceRef&, int)>& onDevice)
{
    // A handler may check devices in and out; walk a copy so the list can't shift under us.
    const auto snapshot = devices_;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (!onDevice(snapshot[i], static_cast<int>(i)))
            break;
    }
}

HidDeviceRef HidController::checkOutByIndex(int index)
{
    HidDeviceRef device = deviceAt(index);
    if (!device)
        return nullptr;
    // A repeated check-out returns the same device without a second reader; one check-in then
    // releases it for every holder.
    if (checkedOut_.count(device.get()))
        return device;
    if (!startReading(device))
        return nullptr;
    checkedOut_.insert(device.get());
    return device;
}

void HidController::checkIn(HidDeviceRef& device)
{
    if (device && checkedOut_.erase(device.get()))
        stopReading(device);
    device.reset();
}

bool HidController::isCheckedOut(const HidDeviceRef& device) const
{
    return device && checkedOut_.count(device.get()) != 0;
}

void HidController::updateDevices(const std::vector<HidDeviceRef>& present, bool firstPass)
{
    auto contains = [](const std::vector<HidDeviceRef>& list, const HidDeviceRef& d) {
        return std::find(list.begin(), list.end(), d) != list.end();
    };

    std::vector<HidDeviceRef> gone;
    for (const auto& d : devices_)
        if (!contains(present, d))
            gone.push_back(d);
    std::vector<HidDeviceRef> arrived;
    for (const auto& d : present)
        if (!contains(devices_, d))
            arrived.push_back(d);

    // The list is replaced and readers stopped before any signal fires, so handlers already see
    // the new set.
    devices_ = present;
    for (const auto& d : gone) {
        // A device that left cannot be read any more; its holders keep a dead object.
        if (checkedOut_.erase(d.get()))
            stopReading(d);
    }

    for (const auto& d : gone)
        emit deviceUnplug(d);
    for (const auto& d : arrived)
        emit arrival(d);
    // On the first pass the change event fires even when no device is present.
    if (firstPass || !gone.empty() || !arrived.empty())
        emit deviceChange();
}

void HidController::deliverReport(const HidDeviceRef& device, quint8 reportId, const QByteArray& data)
{
    if (isCheckedOut(device))
        emit deviceData(device, reportId, data);
}

void HidController::deliverReadError(const HidDeviceRef& device, quint32 error)
{
    if (isCheckedOut(device))
        emit deviceDataError(device, error);
}
