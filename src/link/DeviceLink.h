#pragma once
// One device link: the device table, the receive/send unit and the dispatcher, reaching the
// windows through one LinkHost. Each test starts from a fresh one.

#include "HIDInterface.h"
#include "LinkHost.h"
#include "PacketDispatcher.h"
#include "PacketTypes.h"
#include "SerialProcesses.h"
#include "WindowMessages.h"

class DeviceLink {
public:
    explicit DeviceLink(LinkHost& host) : host(host), serial(*this), dispatcher(*this) {}
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    LinkHost& host;
    HIDInterface hid;
    SerialProcesses serial;
    PacketDispatcher dispatcher;
};
