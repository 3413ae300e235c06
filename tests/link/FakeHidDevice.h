/*
 * Gives the link tests a device whose vendor and product IDs, name and report length are fixed at
 * construction, so table lookups can be matched against chosen IDs, while every write is captured
 * and its outcome is set by the test.
 */
#pragma once
// A HidDevice that keeps every report written to it.

#include <vector>

#include "link/HidDevice.h"

class FakeHidDevice : public HidDevice {
public:
    FakeHidDevice(std::uint16_t vid = 0x1234, std::uint16_t pid = 0x5678, int reportLength = 65)
        : vid_(vid), pid_(pid), reportLength_(reportLength) {}

    std::vector<std::vector<std::uint8_t>> reports;
    bool writeSucceeds = true;

    std::uint16_t vendorId() const override { return vid_; }
    std::uint16_t productId() const override { return pid_; }
    std::string productName() const override { return "Fake"; }
    int outputReportLength() const override { return reportLength_; }
    // The report is stored before returning, so a write made to fail through writeSucceeds is
    // still kept in `reports`.
    bool write(const std::uint8_t* report, std::size_t length) override
    {
        reports.emplace_back(report, report + length);
        return writeSucceeds;
    }

private:
    std::uint16_t vid_;
    std::uint16_t pid_;
    int reportLength_;
};
