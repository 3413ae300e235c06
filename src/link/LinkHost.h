#pragma once
// The one interface through which the device link reaches the windows. The main window
// implements it (forwarding to the command, stand-alone and upgrade windows); tests record it.
// Strings are 8-bit (Latin-1) text.

#include <cstdint>
#include <string>

#include "LinkTypes.h"

class LinkHost {
public:
    virtual ~LinkHost() = default;

    // --- outlets of the main window ---
    // Status text on the status bar (panel -1, 0 or 1); it also becomes a console line.
    virtual void SbarInfoMsg(const std::string& msg, int panel) = 0;
    // One line appended to the command window's console, nothing else.
    virtual void WriteDebugString(const std::string& line) = 0;
    // One receive-queue dump block into the log file.
    virtual void DumpQ() = 0;
    // One line into the log file (the memory-dump lines).
    virtual void WriteLogLine(const std::string& line) = 0;
    // Post a window message to the main window (LParam 0). Never handled before this returns.
    virtual void PostMessage(unsigned msg, std::uintptr_t wParam) = 0;
    // Stop the main window's discovery timer.
    virtual void StopIntervalTimer() = 0;

    // --- main window state read by the dispatcher ---
    virtual int MaxPortsDisplayed() const = 0;
    virtual TFixtureType FixtureType() const = 0;
    virtual int TallowenListIndex() const = 0;
    virtual std::string SerialNumberStr() const = 0;

    // --- main window receivers ---
    virtual void DecodePortData(const TPortData& data) = 0;
    virtual void DecodeMiscData(const TPortData& data) = 0;
    virtual void SetCurrentScale(std::uint8_t scale) = 0;
    virtual void SetFixtureType(TFixtureType type) = 0;
    virtual void SetDataRate(std::uint8_t code) = 0;
    virtual void DownLoadStarted() = 0;
    virtual void DownLoadStopped() = 0;
    virtual void SetFixtureConnected(bool connected) = 0;
    virtual void SetAPILevel_USB(std::uint8_t level) = 0;
    virtual void SetAPILevel_BTLE(std::uint8_t level) = 0;
    virtual void SetSerialNumberStr(const std::string& text) = 0;
    virtual void SetFirmwareVerStr(const std::string& text) = 0;

    // --- stand-alone window ---
    virtual void StandAloneSetDataRate(std::uint8_t code) = 0;
    virtual void StandAloneSetRecordCount(std::uint32_t count) = 0;
    virtual void StandAloneSetFlashPtr(std::uint32_t ptr) = 0;

    // --- command window ---
    virtual void UpdateCalData(const TCalData& data) = 0;
    virtual bool FactoryCalibrationActive() const = 0;
    virtual void SetWaitingCalConfirmation() = 0;
    virtual void SetWaitingCalData() = 0;

    // --- upgrade window: EEPROMMemory[EEPROMMemIndex] := byte, then the index moves on
    //     through its setter (which wraps to 0 above 4095) ---
    virtual void StoreEEPROMByte(std::uint8_t byte) = 0;
};
