#pragma once
// The fixture and its bootloader on one simulated HID controller, handing over to each other
// as the real part does: the fixture's enter-bootloader request takes the fixture off the bus
// and brings the bootloader on; the bootloader's reset (with an application in its program
// region) takes the bootloader off and brings the fixture back, reporting the firmware version
// set with `setFirmwareAfterReset` if one was set, and told it was upgraded (SimFixture::upgraded)
// when the bootloader erased its program memory meanwhile. Used by `--simulate` and by the tests.

#include <QObject>

#include <memory>
#include <optional>
#include <utility>

#include "SimBootloader.h"
#include "SimFixture.h"
#include "SimHidController.h"

class SimWorkbench : public QObject {
    Q_OBJECT
public:
    explicit SimWorkbench(SimFixture::Config fixtureConfig = SimFixture::Config(),
                          SimBootloader::Profile profile = SimBootloader::Profile::standard(),
                          QObject* parent = nullptr);
    ~SimWorkbench() override;

    // Not started: whoever drives it (the main window, a test) calls `controller().start()`.
    SimHidController& controller() { return controller_; }
    const std::shared_ptr<SimFixture>& fixture() const { return fixture_; }
    const std::shared_ptr<SimBootloader>& bootloader() const { return bootloader_; }

    // Time between one device leaving and the other arriving (a restart of the part); 5 ms
    // unless set.
    void setHandoverDelayMs(int ms) { handoverDelayMs_ = qMax(0, ms); }
    // The version the fixture reports once the bootloader has reset into the new application.
    void setFirmwareAfterReset(quint8 major, quint8 minor) { firmwareAfterReset_ = std::make_pair(major, minor); }

    // Starts with the bootloader on the bus instead of the fixture, as a part without an
    // application does at power-up. Call before the controller starts.
    void startInBootloader();

    int bootloaderArrivals() const { return bootloaderArrivals_; }
    int fixtureReturns() const { return fixtureReturns_; }

signals:
    void bootloaderArrived();
    void fixtureReturned();

private:
    void bringBootloader();
    void bringFixture();

    SimHidController controller_;
    std::shared_ptr<SimFixture> fixture_;
    std::shared_ptr<SimBootloader> bootloader_;
    int handoverDelayMs_ = 5;
    std::optional<std::pair<quint8, quint8>> firmwareAfterReset_;
    int erasesAtArrival_ = 0;
    int bootloaderArrivals_ = 0;
    int fixtureReturns_ = 0;
};
