#pragma once
// Base of the simulated HID devices: identity, the record of every output report written to
// it, and the input reports it sends, always later from the event loop as real hardware does.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <list>
#include <memory>

#include "SimReportPacker.h"
#include "link/HidDevice.h"
#include "link/LinkTypes.h"

class SimHidController;

class SimDevice : public QObject, public HidDevice, public std::enable_shared_from_this<SimDevice> {
    Q_OBJECT
public:
    static constexpr int OutputReportLength = HidReportSize + 1; // report ID first

    SimDevice(quint16 vendorId, quint16 productId, QString productName);
    ~SimDevice() override;

    std::uint16_t vendorId() const override { return vendorId_; }
    std::uint16_t productId() const override { return productId_; }
    std::string productName() const override { return productName_.toStdString(); }
    int outputReportLength() const override { return OutputReportLength; }

    // Accepts a report of exactly 65 bytes with report ID 0 while the device is plugged in;
    // anything else fails as the system's write would, and is only counted.
    bool write(const std::uint8_t* report, std::size_t length) override;

    // Every report accepted, report ID first.
    const QList<QByteArray>& writtenReports() const { return written_; }
    void clearWrittenReports() { written_.clear(); }
    int failedWrites() const { return failedWrites_; }

    bool isPlugged() const { return plugged_; }
    bool isBeingRead() const { return beingRead_; }
    // Times its reader was stopped while it stayed plugged in: on a real device each closes
    // its handle, and a report on its way then is lost.
    int readsStopped() const { return readsStopped_; }

    // Delay before the first report of each reply or burst; 1 ms unless set.
    int replyDelayMs() const { return replyDelayMs_; }
    void setReplyDelayMs(int ms) { replyDelayMs_ = qMax(0, ms); }

    // Sends one input report (cut or zero-filled to 64 bytes, report ID 0) after the reply
    // delay, behind whatever is already waiting.
    void sendReport(const QByteArray& data);
    // Sends items together: the packer cuts them into reports (see its faults) that go out
    // one after the other. With `delayMs` negative they queue behind whatever is waiting and
    // the first waits the reply delay. With `delayMs` 0 or more the batch is late: it is held
    // aside for that long, while everything else keeps going out, and then queued.
    void sendItems(const QList<SimOutItem>& items, int delayMs = -1);
    // Reports not sent yet, late ones included.
    int pendingReports() const;
    // Reports waiting in the outbox, the endpoint's queue (late ones held aside not counted),
    // and the most it has held at once since the device was made.
    int queuedReports() const { return int(outbox_.size()); }
    int peakQueuedReports() const { return peakQueued_; }

    SimReportPacker& packer() { return packer_; }

    // Leaves the device set at once, as if the cable were pulled; the controller finds out on
    // its next pass. Writes fail from now on.
    void unplugNow();
    // Joins the device set of the controller it last belonged to.
    void plugBackIn();

signals:
    void reportWritten(const QByteArray& report);
    // One input report has left the device; the host gets it later, from its event loop.
    void reportSent(const QByteArray& report);
    void pluggedChanged(bool plugged);

protected:
    // One accepted output report, handled from the event loop after `write` has returned.
    virtual void handleOutputReport(const QByteArray& report) = 0;
    // Plugged in or out, read or not: subclasses start and stop what they do on their own.
    virtual void stateChanged() {}

private:
    friend class SimHidController;
    void attach(SimHidController* controller);
    void detach();
    void setBeingRead(bool on);
    void deliverNext();
    void startOutbox();

    quint16 vendorId_;
    quint16 productId_;
    QString productName_;
    QList<QByteArray> written_;
    int failedWrites_ = 0;
    bool plugged_ = false;
    bool beingRead_ = false;
    int readsStopped_ = 0;
    int replyDelayMs_ = 1;
    QPointer<SimHidController> controller_;
    SimReportPacker packer_;

    struct Pending {
        QByteArray report;
        int delayMs;
    };
    std::deque<Pending> outbox_;
    int peakQueued_ = 0;
    QTimer outTimer_;

    // Late batches, each on its own one-shot timer: a late answer must not hold up the stream.
    struct HeldBatch {
        QTimer* timer;
        QList<QByteArray> reports;
    };
    std::list<HeldBatch> held_;
};
