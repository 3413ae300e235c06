#pragma once
// The HID device controller the windows talk to: a list of present devices, check-out and
// check-in, and events for arrival, unplug, change of the device set, input reports and read
// errors. The hidapi controller and the simulated one both derive from it, so the windows
// cannot tell them apart.

#include <QByteArray>
#include <QObject>

#include <functional>
#include <set>
#include <vector>

#include "link/HidDevice.h"

Q_DECLARE_METATYPE(HidDeviceRef)

class HidController : public QObject {
    Q_OBJECT
public:
    explicit HidController(QObject* parent = nullptr);
    ~HidController() override;

    // Arms the first pass over the device set; it runs once the event loop runs, fires an
    // arrival for every device present and then the change event, even with none present.
    virtual void start() = 0;

    // Devices present, in list order.
    int deviceCount() const { return static_cast<int>(devices_.size()); }
    HidDeviceRef deviceAt(int index) const;

    // Calls `onDevice` for each present device with its index until it returns false.
    void enumerate(const std::function<bool(const HidDeviceRef&, int)>& onDevice);

    // Reserves the device at `index` and starts reading its input reports. Null when the
    // index is out of range or the device cannot be opened.
    HidDeviceRef checkOutByIndex(int index);
    // Stops reading (no data event for it afterwards), releases the device, clears `device`.
    void checkIn(HidDeviceRef& device);
    bool isCheckedOut(const HidDeviceRef& device) const;

signals:
    void arrival(HidDeviceRef device);
    void deviceUnplug(HidDeviceRef device);
    void deviceChange();
    // One input report: its report ID and the bytes after it. Always on the GUI thread.
    void deviceData(HidDeviceRef device, quint8 reportId, QByteArray data);
    void deviceDataError(HidDeviceRef device, quint32 error);

protected:
    // Replaces the device set with `present` (devices compared by identity: a device kept
    // across passes must be the same object) and fires one pass: an unplug for each device
    // gone, an arrival for each new one, then the change event if anything changed (or if
    // `firstPass`, always).
    void updateDevices(const std::vector<HidDeviceRef>& present, bool firstPass);

    // Hands one input report of `device` to the windows, unless it is no longer checked out.
    void deliverReport(const HidDeviceRef& device, quint8 reportId, const QByteArray& data);
    void deliverReadError(const HidDeviceRef& device, quint32 error);

    // Implementation hooks for check-out and check-in.
    virtual bool startReading(const HidDeviceRef& device) = 0;
    virtual void stopReading(const HidDeviceRef& device) = 0;

private:
    std::vector<HidDeviceRef> devices_;
    std::set<HidDevice*> checkedOut_;
};
