#pragma once
// The console lines of the device information and the extended device information, built
// from the last query and extended query replies.

#include <string>
#include <vector>

#include "BootProtocol.h"

std::vector<std::string> DeviceInfoLines(const BootReply& bootInfo);
std::vector<std::string> ExtDeviceInfoLines(const BootReply& extBootInfo);
