/*
 * Output reports are accepted by `write`, recorded, and handed to the subclass later through a
 * queued call. Input reports wait in `outbox_`, and the single-shot `outTimer_` sends them one at
 * a time, each after its own delay. Late batches wait on their own timers and then join the end of
 * the outbox. `attach` and `detach`, called by the controller, set the plugged state. Detaching
 * drops every report still waiting or held.
 */
#include "SimDevice.h"

#include "SimFrame.h"
#include "SimHidController.h"

#include <algorithm>

SimDevice::SimDevice(quint16 vendorId, quint16 productId, QString productName)
    : vendorId_(vendorId), productId_(productId), productName_(std::move(productName))
{
    outTimer_.setSingleShot(true);
    connect(&outTimer_, &QTimer::timeout, this, &SimDevice::deliverNext);
}

SimDevice::~SimDevice() = default;

bool SimDevice::write(const std::uint8_t* report, std::size_t length)
{
    // A rejected report is not added to `written_` and is not handled; only `failedWrites_`
    // records it.
    if (!plugged_ || report == nullptr || length != std::size_t(OutputReportLength) || report[0] != 0) {
        ++failedWrites_;
        return false;
    }
    const QByteArray copy(reinterpret_cast<const char*>(report), qsizetype(length));
    written_.append(copy);
    emit reportWritten(copy);
    // The device answers later, never inside the host's write.
    QMetaObject::invokeMethod(
        this,
        [this, copy] {
            // Checked again because the cable may be pulled between the write and this queued
            // call; such a report stays in `written_` but is never handled.
            if (plugged_)
                handleOutputReport(copy);
        },
        Qt::QueuedConnection);
    return true;
}

void SimDevice::sendReport(const QByteArray& data)
{
    QByteArray report = data.left(simpkt::ReportDataLength);
    // Short data is zero-padded to 64 bytes, so 10 bytes get 54 zero bytes after them.
    report.append(QByteArray(simpkt::ReportDataLength - report.size(), '\0'));
    outbox_.push_back({report, replyDelayMs_});
    startOutbox();
}

void SimDevice::sendItems(const QList<SimOutItem>& items, int delayMs)
{
    const QList<QByteArray> reports = packer_.pack(items);
    if (reports.isEmpty())
        return;
    if (delayMs < 0) {
        for (int i = 0; i < reports.size(); ++i)
            outbox_.push_back({reports[i], i == 0 ? replyDelayMs_ : 0});
        startOutbox();
        return;
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    held_.push_back({timer, reports});
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // The batch is found by its timer, and nothing is sent if the entry is no longer in
        // `held_`.
        const auto it =
            std::find_if(held_.begin(), held_.end(), [timer](const HeldBatch& b) { return b.timer == timer; });
        if (it == held_.end())
            return;
        // Its wait is over: it goes out right behind what is queued now.
        for (const QByteArray& report : it->reports)
            outbox_.push_back({report, 0});
        held_.erase(it);
        timer->deleteLater();
        startOutbox();
    });
    timer->start(delayMs);
}

int SimDevice::pendingReports() const
{
    int count = int(outbox_.size());
    for (const HeldBatch& b : held_)
        count += int(b.reports.size());
    return count;
}

void SimDevice::startOutbox()
{
    peakQueued_ = qMax(peakQueued_, int(outbox_.size()));
    // The timer starts only when idle, so each report's delay counts from the delivery before it,
    // not from when it was queued.
    if (!outbox_.empty() && !outTimer_.isActive())
        outTimer_.start(outbox_.front().delayMs);
}

void SimDevice::deliverNext()
{
    if (outbox_.empty())
        return;
    const QByteArray report = outbox_.front().report;
    outbox_.pop_front();
    // The next delay starts before delivery, so reports queued during delivery line up behind the
    // ones already waiting.
    startOutbox();
    // `controller_` is a QPointer and is null once the controller is gone; `reportSent` is still
    // emitted then.
    if (controller_)
        controller_->deliverFrom(this, report);
    emit reportSent(report);
}

void SimDevice::unplugNow()
{
    if (controller_ && plugged_)
        controller_->unplug(shared_from_this());
}

void SimDevice::plugBackIn()
{
    if (controller_ && !plugged_)
        controller_->plug(shared_from_this());
}

void SimDevice::attach(SimHidController* controller)
{
    controller_ = controller;
    plugged_ = true;
    emit pluggedChanged(true);
    stateChanged();
}

void SimDevice::detach()
{
    plugged_ = false;
    beingRead_ = false;
    outbox_.clear();
    outTimer_.stop();
    // What it was about to say, late or not, goes with the cable.
    for (const HeldBatch& b : held_) {
        b.timer->stop();
        b.timer->deleteLater();
    }
    held_.clear();
    emit pluggedChanged(false);
    stateChanged();
}

void SimDevice::setBeingRead(bool on)
{
    if (beingRead_ == on)
        return;
    // `detach` clears `beingRead_` directly, so an unplug never counts as a stopped read.
    if (!on && plugged_)
        ++readsStopped_;
    beingRead_ = on;
    stateChanged();
}
