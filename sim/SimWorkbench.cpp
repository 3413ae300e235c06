/*
 * Moves a simulated fixture and its bootloader on and off one shared controller. Each device's
 * leave signal schedules the other's arrival after the handover delay. The two bring methods plug
 * only when neither device is on, and they count arrivals.
 */
#include "SimWorkbench.h"

#include <QTimer>

SimWorkbench::SimWorkbench(SimFixture::Config fixtureConfig, SimBootloader::Profile profile, QObject* parent)
    : QObject(parent),
      fixture_(std::make_shared<SimFixture>(std::move(fixtureConfig))),
      bootloader_(std::make_shared<SimBootloader>(std::move(profile)))
{
    controller_.plug(fixture_);
    // The delay is read when the signal fires, so a later setHandoverDelayMs still applies to the
    // next handover.
    connect(fixture_.get(), &SimFixture::enteredBootloader, this,
            [this] { QTimer::singleShot(handoverDelayMs_, this, &SimWorkbench::bringBootloader); });
    connect(bootloader_.get(), &SimBootloader::leftBootloader, this,
            [this] { QTimer::singleShot(handoverDelayMs_, this, &SimWorkbench::bringFixture); });
}

SimWorkbench::~SimWorkbench() = default;

void SimWorkbench::startInBootloader()
{
    // The fixture must come off first, or the guard in bringBootloader would return without
    // plugging the bootloader.
    controller_.unplug(fixture_);
    bringBootloader();
}

void SimWorkbench::bringBootloader()
{
    // A test may have pulled the fixture's cable meanwhile; only one of the two is ever on.
    if (fixture_->isPlugged() || bootloader_->isPlugged())
        return;
    // bringFixture compares this snapshot with the later count: for example, 2 at arrival and 3 at
    // return means an erase happened, so the fixture is told it was upgraded.
    erasesAtArrival_ = bootloader_->eraseCount();
    controller_.plug(bootloader_);
    ++bootloaderArrivals_;
    emit bootloaderArrived();
}

void SimWorkbench::bringFixture()
{
    if (fixture_->isPlugged() || bootloader_->isPlugged())
        return;
    if (firmwareAfterReset_)
        fixture_->setFirmwareVersion(firmwareAfterReset_->first, firmwareAfterReset_->second);
    if (bootloader_->eraseCount() != erasesAtArrival_)
        fixture_->upgraded();
    controller_.plug(fixture_);
    ++fixtureReturns_;
    emit fixtureReturned();
}
