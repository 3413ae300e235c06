// Discovery of the fixture and its bootloader, the HID events and the connection handshake.

#include "Main.h"

#include <QTimer>

#include "DebugWindow.h"
#include "StatusBar.h"
#include "upgrade/PICUpgrade.h"
#include "platform/Dialogs.h"
#include "platform/HidController.h"
#include "platform/NestedWait.h"

namespace {
const char* const FixtureName = "USB Tallowen";
const char* const BootloaderName = "Bootloader";
} // namespace

THIDInfo* TformMain::FixtureEntry()
{
    // Without a fixture entry its index is 0, which is the bootloader's: never read that.
    return FTallowenListIndex > 0 ? link.hid.Entry(FTallowenListIndex) : nullptr;
}

void TformMain::EnableIntervalTimer()
{
    if (!timerInterval->isActive())
        timerInterval->start();
}

void TformMain::StopIntervalTimer()
{
    timerInterval->stop();
}

// ---- discovery tick ----

bool TformMain::BootloaderReady()
{
    if (!link.hid.BootHIDDevice)
        return false;
    if (link.hid.Entry(0)->InitDone)
        return true;
    PostMessage(WM_BOOTLOADER, 0);
    return false;
}

bool TformMain::FixtureSetUp()
{
    const THIDInfo* e = FixtureEntry();
    return e && e->InitDone && TallowenHID && held_.handshake != HeldFixture::Handshake::NotAsked;
}

void TformMain::HoldFixture(const HidDeviceRef& device)
{
    if (device == held_.device)
        return;
    ++holdings_;
    // A fixture let go while it stays plugged in (another one of the same IDs listed after it
    // is held) is the same fixture when it is held again: what it was told in this run, a
    // serial number above all, stays its own. Its connection is asked for afresh.
    if (held_.device && presentFixtures_.count(held_.device) != 0) {
        HeldFixture kept = held_;
        kept.handshake = HeldFixture::Handshake::NotAsked;
        kept.handshakesRunning = 0;
        letGo_[held_.device] = std::move(kept);
    }
    held_ = HeldFixture{};
    if (const auto it = device ? letGo_.find(device) : letGo_.end(); it != letGo_.end()) {
        held_ = std::move(it->second);
        letGo_.erase(it);
    }
    held_.device = device;
    held_.cameBack = device && return_.CameBack(device);
    PacketDispatcher& d = link.dispatcher;
    d.BoardTypeReceived = d.SerialNumberReceived = d.FirmwareVerReceived = d.APILevelReceived = false;
    // In bootloader mode the queue holds the bootloader's replies, which are not the fixture's.
    if (!link.serial.BootMode)
        link.serial.ResetReceive();
}

bool TformMain::FixtureReady()
{
    if (!TallowenHID)
        return false;
    if (FixtureSetUp())
        return true;
    PostMessage(WM_DEVICECONNECT, 1);
    return false;
}

void TformMain::timerIntervalTimer()
{
    if (BootloaderReady()) {
        timerInterval->stop();
        return;
    }
    if (FixtureReady()) {
        GetStatus();
        timerInterval->stop();
    }
}

void TformMain::StartTimeOut(int ms)
{
    timerTimeOutExpired = false;
    timerTimeOut->setInterval(ms);
    timerTimeOut->start();
}

void TformMain::timerTimeOutTimer()
{
    timerTimeOutExpired = true;
    timerTimeOut->stop();
}

void TformMain::StopTimeOut()
{
    timerTimeOut->stop();
}

// ---- HID events ----

void TformMain::JvHidCtrlArrival(const HidDeviceRef& device)
{
    THIDInfo entry;
    if (!device || !link.hid.FindHIDDevice(*device, entry))
        return;
    if (entry.Info == FixtureName) {
        presentFixtures_.insert(device);
        return_.FixtureArrived(device);
    } else if (entry.Info == BootloaderName) {
        return_.BootloaderArrived();
    }
    SbarInfoMsg(entry.Info + " plugged in", -1);
}

void TformMain::JvHidCtrlDeviceUnplug(const HidDeviceRef& device)
{
    THIDInfo entry;
    if (!device || !link.hid.FindHIDDevice(*device, entry))
        return;
    const bool fixture = entry.Info == FixtureName;
    const bool bootloader = entry.Info == BootloaderName;
    if (fixture) {
        presentFixtures_.erase(device);
        letGo_.erase(device);
        return_.FixtureLeft(device, presentFixtures_);
    } else if (bootloader) {
        return_.BootloaderLeft();
    }
    // Another fixture beside the one held leaves the connection, the receive queue and an
    // upgrade under way alone: during a verify its going would drop the bootloader's reply.
    if ((fixture && device != TallowenHID) || (bootloader && device != link.hid.BootHIDDevice)) {
        WriteDebugString(entry.Info + " unplugged");
        return;
    }
    if (fixture && link.serial.BootMode) {
        // The fixture held beside a bootloader at work: the receive queue and the device
        // written to are the bootloader's, and an upgrade may be waiting for its reply.
        HoldFixture(nullptr);
        entry.InitDone = false;
        link.hid.UpdateHIDDevice(entry);
        SetFixtureConnected(false);
        WriteDebugString(entry.Info + " unplugged");
        return;
    }
    try {
        if (fixture)
            HoldFixture(nullptr);
        if (bootloader) {
            link.hid.BootHIDDevice.reset();
            link.serial.BootMode = false;
            if (formPICUpgrade)
                formPICUpgrade->Close();
        }
        // Bytes of the departed device must not run into what the next one sends.
        link.serial.ResetReceive();
        entry.InitDone = false;
        link.hid.UpdateHIDDevice(entry);
        link.hid.CurrentHIDDevice.reset();
        if (!TallowenHID)
            SetFixtureConnected(false);
        SetFixtureType(ftyNONE);
        sbarInfo->SetSimplePanel(true);
        EnableIntervalTimer();
        SbarInfoMsg(entry.Info + " unplugged", -1);
    } catch (...) {
        // A failing step ends the handling quietly; the next event finds a consistent table.
    }
}

void TformMain::JvHidCtrlDeviceChange()
{
    HidController* c = options_.controller;
    if (!c)
        return;
    // A device held that is still present stays checked out through the pass (enumerating
    // hands it back as it is): closing and opening it again would lose a report on its way,
    // a bootloader's reply during a verify when a fixture beside it is pulled. One that is no
    // longer listed is let go.
    auto listed = [c](const HidDeviceRef& d) {
        for (int i = 0; i < c->deviceCount(); ++i)
            if (c->deviceAt(i) == d)
                return true;
        return false;
    };
    if (TallowenHID && !listed(TallowenHID)) {
        HidDeviceRef gone = TallowenHID;
        c->checkIn(gone);
    }
    if (link.hid.BootHIDDevice && !listed(link.hid.BootHIDDevice))
        c->checkIn(link.hid.BootHIDDevice);
    enumeratedFixture_.reset();
    c->enumerate([this](const HidDeviceRef& d, int i) { return JvHidCtrlEnumerate(d, i); });
    HoldFixture(enumeratedFixture_);
    enumeratedFixture_.reset();
    if (TallowenHID) {
        // The entry may have been set up by another fixture of the same IDs.
        if (FixtureEntry() && !FixtureSetUp())
            EnableIntervalTimer();
        sbarInfo->SetSimplePanel(false);
    }
    if (link.hid.BootHIDDevice) {
        if (!link.hid.Entry(0)->InitDone)
            EnableIntervalTimer();
        sbarInfo->SetSimplePanel(false);
    }
}

bool TformMain::JvHidCtrlEnumerate(const HidDeviceRef& device, int index)
{
    THIDInfo entry;
    if (device && link.hid.FindHIDDevice(*device, entry)) {
        HidDeviceRef held = options_.controller->checkOutByIndex(index);
        // Without it nothing more would happen after "plugged in": say why (on Linux, most
        // often the device node's access rights).
        if (!held)
            SbarInfoMsg(entry.Info + " cannot be opened", -1);
        if (entry.Info == BootloaderName)
            link.hid.BootHIDDevice = held;
        else if (entry.Info == FixtureName)
            enumeratedFixture_ = held; // the last one listed is held
    }
    return true;
}

void TformMain::JvHidCtrlDeviceData(const HidDeviceRef& device, quint8 /*reportId*/, const QByteArray& data)
{
    // Another fixture of the same IDs stays checked out beside the one held; its reports would
    // run into the one receive queue as the held fixture's readings, or, in bootloader mode, as
    // the bootloader's replies.
    if (!device || device != (link.serial.BootMode ? link.hid.BootHIDDevice : TallowenHID))
        return;
    link.serial.QueueReport(reinterpret_cast<const std::uint8_t*>(data.constData()),
                            static_cast<std::size_t>(data.size()));
    PostMessage(link.serial.BootMode ? WM_BOOTPACKETRX : WM_PACKETRX, static_cast<std::uintptr_t>(data.size()));
    DumpQ();
}

// ---- window messages ----

void TformMain::OnPacketRx(std::uintptr_t wParam)
{
    link.serial.ProcessRxQueue(wParam);
}

void TformMain::SendRequest(std::uint8_t type)
{
    if (!link.hid.CurrentHIDDevice)
        return;
    TPacketBuffer payload{};
    TPacketBuffer packet{};
    int length = 1;
    SerialProcesses::BuildPacket(length, type, payload, packet);
    link.serial.WriteHIDReport(packet, length, 0);
}

void TformMain::SendFollowUpRequest(std::uintptr_t wParam, bool& replyFlag, std::uint8_t type)
{
    if (wParam == 0)
        return;
    if (wParam == 1)
        link.hid.CurrentHIDDevice = TallowenHID;
    replyFlag = false;
    SendRequest(type);
}

void TformMain::OnGetSerialNumber(std::uintptr_t wParam)
{
    SendFollowUpRequest(wParam, link.dispatcher.SerialNumberReceived, PKT_SERIAL_NUMBER);
}

void TformMain::OnGetFirmwareVer(std::uintptr_t wParam)
{
    SendFollowUpRequest(wParam, link.dispatcher.FirmwareVerReceived, PKT_FIRMWARE_VER);
}

void TformMain::OnGetAPILevel(std::uintptr_t wParam)
{
    SendFollowUpRequest(wParam, link.dispatcher.APILevelReceived, PKT_API_LEVEL);
}

void TformMain::OnDeviceConnect(std::uintptr_t wParam)
{
    // In bootloader mode no reply of a fixture is read, so a handshake could only run out its
    // attempts, holding up the upgrade window's own waits beneath it; a fixture held beside the
    // bootloader gets its handshake once the bootloader has gone.
    if (wParam != 1 || link.serial.BootMode)
        return;
    const HidDeviceRef device = TallowenHID;
    if (!device)
        return;
    ++handshakes_;
    // Counted in the fixture's record while it runs, however it ends: a firmware update waits
    // for its serial reply. Another fixture held meanwhile has a record of its own.
    struct Running {
        HeldFixture& held;
        HidDeviceRef device;
        Running(HeldFixture& h, HidDeviceRef d) : held(h), device(std::move(d))
        {
            ++held.handshakesRunning;
            held.handshake = HeldFixture::Handshake::Running;
        }
        ~Running()
        {
            if (held.device == device && held.handshakesRunning > 0)
                --held.handshakesRunning;
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(held_, device);
    timerInterval->stop();

    TPacketBuffer payload{};
    TPacketBuffer request{};
    int length = 1;
    SerialProcesses::BuildPacket(length, PKT_CONNECT, payload, request);

    SbarInfoMsg("Sent connection request", -1);
    LogFile.writeLine("Sent connection request");

    PacketDispatcher& d = link.dispatcher;
    d.BoardTypeReceived = d.SerialNumberReceived = d.APILevelReceived = false;
    auto allReplies = [&d] { return d.BoardTypeReceived && d.SerialNumberReceived && d.APILevelReceived; };

    int failures = 0;
    for (;;) {
        link.hid.CurrentHIDDevice = device;
        link.serial.WriteHIDReport(request, length, 0);
        StartTimeOut(options_.handshakeTimeOutMs);
        // The wait carries its own bound as well: a handshake run inside this one's wait
        // shares the window's time-out timer and stops it when it ends.
        const WaitEnd end = WaitUntil([&] { return allReplies() || timerTimeOutExpired; }, options_.handshakeTimeOutMs);
        if (end == WaitEnd::Quit)
            return; // the program is closing
        if (end == WaitEnd::TimedOut)
            timerTimeOutExpired = true;
        if (timerTimeOutExpired)
            ++failures;
        if (allReplies() || failures > 3)
            break;
    }

    // Its outcome is the record's only while the same device is held: a serial number never
    // had is unknown for good until a later request gets it.
    const bool stillHeld = TallowenHID == device;
    if (stillHeld)
        held_.handshake = failures > 3 ? HeldFixture::Handshake::Failed : HeldFixture::Handshake::Connected;
    if (failures > 3) {
        SbarInfoMsg("Unable to connect to device!", -1);
    } else {
        THIDInfo entry;
        if (link.hid.FindHIDDevice(*device, entry)) {
            entry.InitDone = true;
            link.hid.UpdateHIDDevice(entry);
        }
        SbarInfoMsg("Connection complete", -1);
        // Whatever the restore meets, it reports it itself and the handshake goes on below.
        // Only into the fixture connected, and not once a firmware update chosen during the
        // wait has sent it into its bootloader (the save it wrote is for after the upgrade).
        if (configTransfer_ && stillHeld && !held_.sentToBootloader)
            configTransfer_->Check4ConfigRestore(ConfigSaveRestore::ConfigSize);
    }
    EnableIntervalTimer();
    StopTimeOut();
    ResetAveraging();
}

void TformMain::OnBootLoader(std::uintptr_t /*wParam*/)
{
    if (!link.hid.BootHIDDevice)
        return;
    THIDInfo entry;
    if (link.hid.FindHIDDevice(*link.hid.BootHIDDevice, entry)) {
        entry.InitDone = true;
        link.hid.UpdateHIDDevice(entry);
    }
    if (formDebug)
        formDebug->AddConsoleLine("Bootloader Started");
    // What the fixture left in the ring belongs to the old protocol.
    link.serial.ResetReceive();
    link.serial.BootMode = true;
    if (formPICUpgrade)
        formPICUpgrade->ShowModal();
}

void TformMain::OnBootPacketRx(std::uintptr_t /*wParam*/)
{
    THIDPktData piece{};
    while (link.serial.TakeBootPiece(piece)) {
        if (formPICUpgrade)
            formPICUpgrade->GetHIDPacket(piece);
    }
}

// ---- API levels ----

void TformMain::SetAPILevel_USB(std::uint8_t level)
{
    FAPILevel_USB = level;
    APILevel_USBStr = "USB API Level=" + std::to_string(level);
    SbarInfoMsg("USB Interface API Level is " + std::to_string(level), 0);
}

void TformMain::SetAPILevel_BTLE(std::uint8_t level)
{
    FAPILevel_BTLE = level;
    APILevel_BTLEStr = "BTLE API Level=" + std::to_string(level);
}

void TformMain::subOptions_APILevelClick()
{
    ShowMessage(this, DialogKind::Information, "USB Interface API Level is " + QString::number(FAPILevel_USB));
}
