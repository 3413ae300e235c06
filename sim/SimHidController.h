#pragma once
// The HID controller over simulated devices. Plugging and unplugging change the device set at
// once; the controller's events follow one pass later, from the event loop, as a real poll
// would find the change.

#include <memory>
#include <vector>

#include "SimDevice.h"
#include "platform/HidController.h"

class SimHidController : public HidController {
    Q_OBJECT
public:
    explicit SimHidController(QObject* parent = nullptr);
    ~SimHidController() override;

    void start() override;

    // Each schedules one pass over the device set as it stands right after the change.
    void plug(const std::shared_ptr<SimDevice>& device);
    void unplug(const std::shared_ptr<SimDevice>& device);

    // The simulated devices plugged in now (the controller's own list follows on its pass).
    const std::vector<std::shared_ptr<SimDevice>>& devices() const { return plugged_; }

    // Input reports a device has sent that have not reached the controller yet. Like a
    // reader thread's, they are handed over from the event loop, so a check-in can come
    // between sending and handing over; such a report is dropped then.
    int reportsInFlight() const { return inFlight_; }

protected:
    bool startReading(const HidDeviceRef& device) override;
    void stopReading(const HidDeviceRef& device) override;

private:
    friend class SimDevice;
    void deliverFrom(SimDevice* device, const QByteArray& report);
    void schedulePass(bool firstPass);

    std::vector<std::shared_ptr<SimDevice>> plugged_;
    bool started_ = false;
    int inFlight_ = 0;
};
