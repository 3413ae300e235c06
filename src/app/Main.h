#pragma once
// The main window: start-up, discovery and connection of the fixture, live readings.

#include <QMainWindow>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ConfigSaveRestore.h"
#include "FixtureReturn.h"
#include "Forms.h"
#include "HeldFixture.h"
#include "TextFileWriter.h"
#include "link/DeviceLink.h"
#include "upgrade/UpgradeMainHost.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QTimer;
class SegmentGauge;
class TwoPanelStatusBar;

using TAvgPortData = std::array<float, 5>;

inline constexpr int MaxPorts = 6;

class TformMain : public QMainWindow, public LinkHost, public ConfigTransferHost, public UpgradeMainHost {
    Q_OBJECT
    // What is known of the fixture held; first, so that TallowenHID below can refer to it.
    HeldFixture held_;

public:
    explicit TformMain(const FormOptions& options, QWidget* parent = nullptr);
    ~TformMain() override;

    // ---- status texts, console lines and log file ----
    void SbarInfoMsg(const std::string& msg, int panel) override;
    void WriteDebugString(const std::string& line) override;
    void DumpQ() override;
    void WriteLogLine(const std::string& line) override;
    void PostMessage(unsigned msg, std::uintptr_t wParam) override;
    void StopIntervalTimer() override;

    // ---- state the device link reads ----
    int MaxPortsDisplayed() const override { return FMaxPortsDisplayed; }
    TFixtureType FixtureType() const override { return FFixtureType; }
    int TallowenListIndex() const override { return FTallowenListIndex; }
    std::string SerialNumberStr() const override { return FSerialNumberStr; }
    std::string FirmwareVerStr() const { return FFirmwareVerStr; }

    // ---- readings ----
    void DecodePortData(const TPortData& data) override;
    void DecodeMiscData(const TPortData& data) override;
    void SetCurrentScale(std::uint8_t scale) override;
    std::uint8_t CurrentScale() const { return FCurrentScale; }
    void SetFixtureType(TFixtureType type) override;
    void SetupScreen(TFixtureType type);
    void ApplyWindowWidth();
    void SetVolts(int port, float value);
    void SetAmps(int port, float value);
    void SetTemperature(int port, float value);
    float Volts(int port) const { return FVolts[port - 1]; }
    float Amps(int port) const { return FAmps[port - 1]; }
    float Temperature(int port) const { return FTemperature[port - 1]; }
    void SetTempInCelsius(bool on);
    void ResetAveraging();
    static float AverageOf(const TAvgPortData& values);
    static QString TemperatureText(float celsius);
    void AmpScaleChg(std::uint8_t code);
    float AmpsConversion() const { return varAmpsConversion; }

    // ---- recording and data rate ----
    void SetDataRate(std::uint8_t code) override { FDataRate = code; }
    std::uint8_t DataRate() const { return FDataRate; }
    void DownLoadStarted() override;
    void DownLoadStopped() override;
    bool USBRecordON() const { return FUSBRecordON; }
    std::int64_t RunTimeCounter() const { return FRunTimeCounter; }
    void SetRunTimeCounter(std::int64_t value);
    float CollectionRate() const { return DataCollectionRate; }
    void WriteDataRecord();
    void SendDataRate(std::uint8_t code, std::uint16_t value);
    static std::string RunTimeText(double seconds);

    // ---- connection ----
    void SetFixtureConnected(bool connected) override { FFixtureConnected = connected; }
    bool FixtureConnected() const { return FFixtureConnected; }
    void SetAPILevel_USB(std::uint8_t level) override;
    void SetAPILevel_BTLE(std::uint8_t level) override;
    std::uint8_t APILevel_USB() const { return FAPILevel_USB; }
    std::uint8_t APILevel_BTLE() const { return FAPILevel_BTLE; }
    void SetSerialNumberStr(const std::string& text) override;
    void SetFirmwareVerStr(const std::string& text) override { FFirmwareVerStr = text; }
    void GetStatus() {}

    // ---- forwarded to the other windows ----
    void StandAloneSetDataRate(std::uint8_t code) override;
    void StandAloneSetRecordCount(std::uint32_t count) override;
    void StandAloneSetFlashPtr(std::uint32_t ptr) override;
    void UpdateCalData(const TCalData& data) override;
    bool FactoryCalibrationActive() const override;
    void SetWaitingCalConfirmation() override;
    void SetWaitingCalData() override;
    void StoreEEPROMByte(std::uint8_t byte) override;

    // ---- for the upgrade window ----
    QString StartHexFileDir() const override { return HexFileDir; }
    void WriteHEXFileDir(const QString& dir) override;

    // ---- the configuration save and restore around a firmware update ----
    // Over the upgrade window's configuration buffer, which the memory dump fills; set up
    // with the windows (none before).
    ConfigSaveRestore* ConfigTransfer() { return configTransfer_.get(); }
    void SetConfigTransfer(std::unique_ptr<ConfigSaveRestore> transfer) { configTransfer_ = std::move(transfer); }
    bool FixtureHeld() const override { return TallowenHID != nullptr; }
    std::uint64_t HeldFixtureGeneration() const override { return holdings_; }
    bool AckReceived() const override { return link.dispatcher.AckReceived; }
    void ClearAckReceived() override { link.dispatcher.AckReceived = false; }
    void AddCommandConsoleLine(const std::string& line) override { WriteDebugString(line); }
    void ReportFileError(const std::string& message) override { ReportFileFailure(message); }
    std::optional<FixtureIdentity> HeldFixtureIdentity() const override { return held_.Identity(); }
    const HeldFixture& Held() const { return held_; }
    void StatusText(const std::string& text) override { SbarInfoMsg(text, -1); }

    // Every fixture command goes this way: to the fixture held, or nowhere (nothing shown).
    // True when a report was written. Refused while the factory calibration runs.
    bool SendToFixture(std::uint8_t type, const std::uint8_t* payload, int length) override;
    bool SendToFixture(std::uint8_t type, std::uint8_t value) { return SendToFixture(type, &value, 1); }
    // The factory calibration's own steps: the one sender not refused while it runs.
    bool SendCalibrationStep(std::uint8_t type, const std::uint8_t* payload, int length);
    // False, with the refusal shown, while the factory calibration runs: a command given
    // meanwhile would mix its requests and replies into the calibration's.
    bool FixtureCommandAllowed();

    // ---- public state ----
    DeviceLink link;
    // The fixture device held (null: none). Only HoldFixture changes it, with its record.
    const HidDeviceRef& TallowenHID = held_.device;
    QString VersionStr;
    QString HexFileDir;
    std::string APILevel_USBStr;
    std::string APILevel_BTLEStr;
    bool DebugWindowAvailable = false;

    // Controls, public so that tests drive the real window.
    TwoPanelStatusBar* sbarInfo = nullptr;
    QTimer* timerInterval = nullptr;
    QTimer* timerTimeOut = nullptr;
    std::array<QGroupBox*, MaxPorts> gboxPort{};
    std::array<SegmentGauge*, MaxPorts> segPortVolts{};
    std::array<SegmentGauge*, MaxPorts> segPortAmps{};
    std::array<QLabel*, MaxPorts> labelTemperature{};
    QAction* subSetup_StandAlone = nullptr;
    QAction* N8Amps1 = nullptr;
    QAction* N4Amps1 = nullptr;
    QAction* N1Amps1 = nullptr;
    QAction* subOptions_APILevel = nullptr;
    std::array<QAction*, 8> dataRateItems{};
    QAction* NUSBStart = nullptr;
    QAction* NUSBStop = nullptr;
    QAction* subOptions_Download = nullptr;
    QAction* subOptions_FactoryReset = nullptr;
    QAction* subOptions_FWUpdate = nullptr;
    QAction* subCalibrate = nullptr;
    QAction* subLoadTest = nullptr;

    // ---- handlers (public so tests can call what a user or the controller would) ----
    void timerIntervalTimer();
    void timerTimeOutTimer();
    void JvHidCtrlArrival(const HidDeviceRef& device);
    void JvHidCtrlDeviceUnplug(const HidDeviceRef& device);
    void JvHidCtrlDeviceChange();
    bool JvHidCtrlEnumerate(const HidDeviceRef& device, int index);
    void JvHidCtrlDeviceData(const HidDeviceRef& device, quint8 reportId, const QByteArray& data);
    void OnPacketRx(std::uintptr_t wParam);
    void OnDeviceConnect(std::uintptr_t wParam);
    void OnGetSerialNumber(std::uintptr_t wParam);
    void OnGetFirmwareVer(std::uintptr_t wParam);
    void OnGetAPILevel(std::uintptr_t wParam);
    void OnBootLoader(std::uintptr_t wParam);
    void OnBootPacketRx(std::uintptr_t wParam);
    void subOptions_APILevelClick();
    void NUSBStartClick();
    void NUSBStopClick();
    void DataRateClick(int item); // 0 = "200 msec" ... 7 = " 1min"
    void subOptions_DownloadClick();
    void subSetup_StandAloneClick();
    void subOptions_FactoryResetClick();
    void subCalibrateClick();
    void subOptions_FWUpdateClick();
    void N8Amps1Click() { ScaleClick(0); }
    void N4Amps1Click() { ScaleClick(1); }
    void N1Amps1Click() { ScaleClick(2); }

    // Holds `device` as the fixture (null: none), as a pass of the controller does. A device
    // other than the one held gets a record of its own, and nothing of the one before reaches
    // it: the reply flags, and outside bootloader mode the receive queue, start afresh.
    void HoldFixture(const HidDeviceRef& device);
    bool FixtureReady();
    bool BootloaderReady();
    void StartTimeOut(int ms);
    void StopTimeOut();

    std::uint64_t HandshakesRun() const { return handshakes_; }
    // True once the fixture's serial number is known, waiting for a running handshake's serial
    // reply within its current attempt; otherwise false, said on the status bar.
    bool AwaitFixtureSerialNumber();

signals:
    // The main window has been closed: the program ends.
    void closed();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    void FormCreate();
    void BuildMenu();
    void BuildPortArea();
    void ReadSettings(std::string& debugWindow);
    void StartLogFile();
    void StartDataFile();
    void RunStartupStep(const std::function<void()>& step);
    void ReportFileFailure(const std::string& message);
    void EnableIntervalTimer();
    void SendRequest(std::uint8_t type);
    void SendFollowUpRequest(std::uintptr_t wParam, bool& replyFlag, std::uint8_t type);
    void ScaleClick(std::uint8_t code);
    void WriteCollectionStart();
    void WriteCollectionStop();
    THIDInfo* FixtureEntry();

    FormOptions options_;
    QString ConfigFileName;

    bool FTempInCelsius = false;
    bool FUSBRecordON = false;
    bool FFixtureConnected = false;
    std::uint8_t FAPILevel_USB = 0;
    std::uint8_t FCurrentScale = 0;
    std::array<float, MaxPorts> FVolts{};
    std::array<float, MaxPorts> FAmps{};
    std::array<float, MaxPorts> FTemperature{};
    TFixtureType FFixtureType = ftyNONE;
    std::int64_t FRunTimeCounter = 0;
    double RunTime = 0;
    float DataCollectionRate = 0;
    std::uint8_t AveragingIndexAmps = 0;
    std::uint8_t AveragingIndexVolts = 0;
    float varAmpsConversion = 0;
    std::array<TAvgPortData, MaxPorts> PortVolts{};
    std::array<TAvgPortData, MaxPorts> PortAmps{};
    bool timerTimeOutExpired = false;
    std::uint8_t FAPILevel_BTLE = 0;
    std::uint8_t FDataRate = 0;
    int FMaxPortsDisplayed = 0;
    std::string FSerialNumberStr;
    std::string FFirmwareVerStr;
    int FTallowenListIndex = 0;

    TextFileWriter LogFile;
    TextFileWriter DataFile;
    bool closingFiles_ = false; // the window is closing: a file failure is reported at once
    std::uint64_t handshakes_ = 0;
    // The fixture devices present, and which of them came back from an upgrade.
    DeviceSet presentFixtures_;
    FixtureReturn return_;
    // The records of fixtures let go while they stay plugged in, until they are held again.
    std::map<WeakDevice, HeldFixture, std::owner_less<WeakDevice>> letGo_;
    HidDeviceRef enumeratedFixture_; // during a pass: the fixture device to hold after it
    std::uint64_t holdings_ = 0;     // counts the changes of the device held
    // The fixture held is set up: the entry is, and by a handshake asked of this very device
    // (two fixtures of the same IDs share one device-table entry, so the entry alone cannot
    // tell).
    bool FixtureSetUp();
    std::unique_ptr<ConfigSaveRestore> configTransfer_;
};
