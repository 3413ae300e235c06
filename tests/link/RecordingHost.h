/*
 * Implements every LinkHost callback so a test can check, as a list of strings, what the link
 * asked of the host and in which order. Notifications go through record, which appends the line to
 * `calls` and then throws HostError if the line starts with throwOn, so even the failing call
 * shows in the list. Getters answer from public fields that a test sets. SetFixtureType,
 * SetSerialNumberStr and SetFirmwareVerStr also write back into those fields, so later getters see
 * what the link set. EEPROM bytes and DumpQ are kept out of `calls` unless asked for.
 */
#pragma once
// A LinkHost that records every call in order, as one readable line per call, and answers the
// getters from plain fields. SetFixtureType lays out four or six ports as the main window does.
// A call whose line starts with `throwOn` throws HostError after it has been recorded.

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/Boards.h"
#include "link/LinkHost.h"

// A type of its own lets a test catch the failure it arranged apart from any other exception.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RecordingHost : public LinkHost {
public:
    std::vector<std::string> calls;
    bool recordDumpQ = false;         // DumpQ calls are left out unless asked for
    std::function<void()> onDumpQ;    // e.g. keeps FormatQueueDump() of the link
    std::string throwOn;              // prefix of the call line that fails
    std::vector<std::uint8_t> eeprom; // bytes given to StoreEEPROMByte

    // Read by MaxPortsDisplayed, but SetFixtureType overwrites it with the board's port count, so
    // a test's own value holds only until the link sets a fixture type.
    int maxPorts = 4;
    TFixtureType fixtureType = ftyNONE;
    int tallowenListIndex = 1;
    std::string serialNumberStr;
    std::string firmwareVerStr;
    bool factoryCalibrationActive = false;

    void SbarInfoMsg(const std::string& msg, int panel) override { record("Sbar[" + std::to_string(panel) + "] " + msg); }
    void WriteDebugString(const std::string& line) override { record("Console " + line); }
    // The onDumpQ hook runs first, so it sees the link's state at the moment of the dump; the call
    // line is added only when recordDumpQ is set.
    void DumpQ() override
    {
        if (onDumpQ)
            onDumpQ();
        if (recordDumpQ)
            record("DumpQ");
    }
    void WriteLogLine(const std::string& line) override { record("Log " + line); }
    // The message number is written in hex and wParam in decimal, e.g. message 0x10 with wParam 3
    // is recorded as "Post 10 3".
    void PostMessage(unsigned msg, std::uintptr_t wParam) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "Post %X %llu", msg, static_cast<unsigned long long>(wParam));
        record(text);
    }
    void StopIntervalTimer() override { record("StopTimer"); }

    int MaxPortsDisplayed() const override { return maxPorts; }
    TFixtureType FixtureType() const override { return fixtureType; }
    int TallowenListIndex() const override { return tallowenListIndex; }
    std::string SerialNumberStr() const override { return serialNumberStr; }

    void DecodePortData(const TPortData& data) override { record("Port" + words(data)); }
    void DecodeMiscData(const TPortData& data) override { record("Misc" + words(data)); }
    void SetCurrentScale(std::uint8_t scale) override { record("Scale " + std::to_string(scale)); }
    // The fields change before record runs, so even when throwOn makes this call throw, the
    // fixture type and the port count from BoardOf are already updated.
    void SetFixtureType(TFixtureType type) override
    {
        fixtureType = type;
        maxPorts = BoardOf(type).ports;
        record("FixtureType " + std::to_string(type));
    }
    void SetDataRate(std::uint8_t code) override { record("DataRate " + std::to_string(code)); }
    void DownLoadStarted() override { record("DownLoadStarted"); }
    void DownLoadStopped() override { record("DownLoadStopped"); }
    // std::to_string of a bool promotes it to int, so the line reads "FixtureConnected 1" or
    // "FixtureConnected 0".
    void SetFixtureConnected(bool connected) override { record("FixtureConnected " + std::to_string(connected)); }
    void SetAPILevel_USB(std::uint8_t level) override { record("APILevel_USB " + std::to_string(level)); }
    void SetAPILevel_BTLE(std::uint8_t level) override { record("APILevel_BTLE " + std::to_string(level)); }
    void SetSerialNumberStr(const std::string& text) override
    {
        serialNumberStr = text;
        record("SerialNumberStr " + text);
    }
    void SetFirmwareVerStr(const std::string& text) override
    {
        firmwareVerStr = text;
        record("FirmwareVerStr " + text);
    }

    void StandAloneSetDataRate(std::uint8_t code) override { record("StandAlone.DataRate " + std::to_string(code)); }
    void StandAloneSetRecordCount(std::uint32_t count) override { record("StandAlone.RecordCount " + std::to_string(count)); }
    void StandAloneSetFlashPtr(std::uint32_t ptr) override { record("StandAlone.FlashPtr " + std::to_string(ptr)); }

    void UpdateCalData(const TCalData& data) override { record("CalData" + words(data)); }
    bool FactoryCalibrationActive() const override { return factoryCalibrationActive; }
    void SetWaitingCalConfirmation() override { record("WaitingCalConfirmation"); }
    void SetWaitingCalData() override { record("WaitingCalData"); }

    // Only appends, without recording, so EEPROM bytes are checked through `eeprom`, never appear
    // in `calls` and never match throwOn.
    void StoreEEPROMByte(std::uint8_t byte) override { eeprom.push_back(byte); }

private:
    // Appends before the prefix test, so the failing call is the last line in `calls`, and an
    // empty throwOn never matches. compare is zero only when the line starts with throwOn, e.g.
    // throwOn "Sbar" fails on "Sbar[0] ACK Received".
    void record(std::string line)
    {
        calls.push_back(line);
        if (!throwOn.empty() && line.compare(0, throwOn.size(), throwOn) == 0)
            throw HostError("host failed at: " + line);
    }
    // Writes each of the eight words in decimal after a space, e.g. {1,2,3,4,0,0,0,0} gives " 1 2
    // 3 4 0 0 0 0", which follows "Port", "Misc" or "CalData" directly.
    static std::string words(const std::array<std::uint16_t, 8>& data)
    {
        std::string text;
        for (auto w : data)
            text += " " + std::to_string(w);
        return text;
    }
};
