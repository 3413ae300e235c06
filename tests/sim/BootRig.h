#pragma once
// A simulated PIC18 HID bootloader alone on its controller, checked out, every input report
// collected. Requests are whole output reports (report ID 0, then the 64 request bytes): the
// test builds them (a test of the simulator by hand, a test of the upgrade core with its own
// builders).

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <memory>

#include "SimCheckOut.h"
#include "sim/SimBootloader.h"
#include "sim/SimHidController.h"

struct BootRig {
    explicit BootRig(SimBootloader::Profile profile = SimBootloader::Profile::standard())
        : boot(std::make_shared<SimBootloader>(std::move(profile)))
    {
        QObject::connect(&controller, &HidController::deviceData, &controller,
                         [this](HidDeviceRef, quint8, QByteArray data) { replies.append(data); });
        controller.plug(boot);
        controller.start();
    }
    bool checkOut()
    {
        device = checkOutOnlyDevice(controller);
        return device != nullptr;
    }
    bool send(const QByteArray& report)
    {
        return device->write(reinterpret_cast<const std::uint8_t*>(report.constData()), std::size_t(report.size()));
    }
    // Sends and waits for one more reply; empty when none comes within `timeoutMs`.
    QByteArray ask(const QByteArray& report, int timeoutMs = 2000)
    {
        const int before = replies.size();
        if (!send(report))
            return {};
        // An event loop rather than qWaitFor: its 10 ms naps would make a whole read-back slow.
        QEventLoop loop;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        QObject::connect(&controller, &HidController::deviceData, &loop, [&] {
            if (replies.size() > before)
                loop.quit();
        });
        if (replies.size() <= before)
            loop.exec();
        return replies.size() > before ? replies[before] : QByteArray();
    }
    // Erases and waits for the query that marks the end of it.
    bool erase()
    {
        QByteArray erase(65, '\0'), query(65, '\0');
        erase[1] = char(simboot::BOOT_ERASE);
        query[1] = char(simboot::BOOT_QUERY);
        return send(erase) && !ask(query).isEmpty();
    }

    SimHidController controller;
    std::shared_ptr<SimBootloader> boot;
    HidDeviceRef device;
    QList<QByteArray> replies;
};
