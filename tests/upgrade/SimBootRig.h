#pragma once
// The upgrade core against the simulated workbench through the real HID controller interface:
// the device link holds the bootloader as the main window does (checked out on a change of
// the device set, forgotten on its unplug), every input report goes through the receive ring
// in bootloader mode and reaches the core in 64-byte pieces, and the core talks through the
// BootloaderLink port. Used by the end-to-end tests and the upgrade benchmark.

#include <QObject>
#include <QTest>

#include "link/DeviceLink.h"
#include "sim/SimWorkbench.h"
#include "tests/link/RecordingHost.h"
#include "upgrade/BootloaderLink.h"
#include "upgradecore/PICUpgradeUtils.h"

class ConsoleHost : public UpgradeHost {
public:
    std::vector<std::string> lines;
    void AddConsoleLine(const std::string& line) override { lines.push_back(line); }
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

class SimBootRig {
public:
    explicit SimBootRig(SimBootloader::Profile profile = SimBootloader::Profile::standard(), bool startInBootloader = true)
        : bench(SimFixture::Config(), std::move(profile))
    {
        link.hid.InitHIDInterface();
        link.serial.InitSerialQueues(4096);
        HidController& c = bench.controller();
        QObject::connect(&c, &HidController::deviceChange, &c, [this] { DeviceChange(); });
        QObject::connect(&c, &HidController::deviceUnplug, &c, [this](HidDeviceRef d) {
            if (d && d == link.hid.BootHIDDevice) {
                link.hid.BootHIDDevice.reset();
                link.serial.ResetReceive();
            }
            if (d && d == fixture)
                fixture.reset();
        });
        QObject::connect(&c, &HidController::deviceData, &c, [this](HidDeviceRef d, quint8, QByteArray data) {
            if (!d || d != link.hid.BootHIDDevice)
                return;
            link.serial.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
            THIDPktData piece{};
            while (link.serial.TakeBootPiece(piece))
                core.GetHIDPacket(piece);
        });
        if (startInBootloader)
            bench.startInBootloader();
        c.start();
    }

    bool WaitForBootloader(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return link.hid.BootHIDDevice != nullptr; }, ms);
    }

    SimWorkbench bench;
    RecordingHost linkHost;
    DeviceLink link{linkHost};
    BootloaderLink port{link};
    ConsoleHost host;
    PICUpgradeUtils core{host, port};
    HidDeviceRef fixture;

private:
    void DeviceChange()
    {
        HidController& c = bench.controller();
        c.enumerate([&](const HidDeviceRef& d, int index) {
            if (!d || c.isCheckedOut(d))
                return true;
            if (d->vendorId() == 0x04D8 && d->productId() == 0x003C) {
                link.hid.BootHIDDevice = c.checkOutByIndex(index);
                link.serial.ResetReceive();
                link.serial.BootMode = true;
            } else if (!fixture) {
                fixture = c.checkOutByIndex(index);
            }
            return true;
        });
    }
};
