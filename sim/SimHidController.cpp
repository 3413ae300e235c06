#include "SimHidController.h"

#include <QTimer>

#include <algorithm>

SimHidController::SimHidController(QObject* parent) : HidController(parent) {}

SimHidController::~SimHidController()
{
    // Devices may outlive us in the hands of tests; they must not call back into a dead controller.
    for (const auto& d : plugged_)
        d->detach();
}

void SimHidController::start()
{
    if (started_)
        return;
    started_ = true;
    schedulePass(true);
}

void SimHidController::plug(const std::shared_ptr<SimDevice>& device)
{
    if (!device || std::find(plugged_.begin(), plugged_.end(), device) != plugged_.end())
        return;
    plugged_.push_back(device);
    device->attach(this);
    if (started_)
        schedulePass(false);
}

void SimHidController::unplug(const std::shared_ptr<SimDevice>& device)
{
    const auto it = std::find(plugged_.begin(), plugged_.end(), device);
    if (it == plugged_.end())
        return;
    plugged_.erase(it);
    device->detach();
    if (started_)
        schedulePass(false);
}

void SimHidController::schedulePass(bool firstPass)
{
    // The first pass looks at the set when it runs; later ones at the set the change left.
    if (firstPass) {
        QTimer::singleShot(0, this, [this] {
            updateDevices(std::vector<HidDeviceRef>(plugged_.begin(), plugged_.end()), true);
        });
        return;
    }
    std::vector<HidDeviceRef> snapshot(plugged_.begin(), plugged_.end());
    QTimer::singleShot(0, this, [this, snapshot] { updateDevices(snapshot, false); });
}

bool SimHidController::startReading(const HidDeviceRef& device)
{
    auto* sim = dynamic_cast<SimDevice*>(device.get());
    if (!sim || !sim->isPlugged())
        return false;
    sim->setBeingRead(true);
    return true;
}

void SimHidController::stopReading(const HidDeviceRef& device)
{
    if (auto* sim = dynamic_cast<SimDevice*>(device.get()))
        sim->setBeingRead(false);
}

void SimHidController::deliverFrom(SimDevice* device, const QByteArray& report)
{
    // Held weakly: a report in flight must not keep a device alive that its owners let go.
    const std::weak_ptr<SimDevice> weak = device->weak_from_this();
    ++inFlight_;
    QMetaObject::invokeMethod(
        this,
        [this, weak, report] {
            --inFlight_;
            if (const std::shared_ptr<SimDevice> d = weak.lock())
                deliverReport(d, 0, report);
        },
        Qt::QueuedConnection);
}
