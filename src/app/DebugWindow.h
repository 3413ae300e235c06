#pragma once
// The command window: the factory's window onto the fixture. It collects every status text and
// console line in its console, reads and sends the calibration tables, runs the factory
// calibration, sets the serial number, tests and dumps the flash memory and sends the test
// commands. The sequences with rules of their own live in FactoryCalibration and
// SerialNumberList; this window only holds the controls that start them.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "FactoryCalibration.h"
#include "SerialNumberList.h"
#include "link/LinkTypes.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class TformDebug : public QWidget {
    Q_OBJECT
public:
    explicit TformDebug(QWidget* parent = nullptr);
    ~TformDebug() override;

    void AddConsoleLine(const QString& line);
    QStringList ConsoleLines() const;
    void UpdateCalData(const TCalData& data);
    const TCalData& CalData() const { return ActiveCalData; }

    std::uint8_t CalDataRequested() const { return FCalDataRequested; }
    void SetCalDataRequested(std::uint8_t which);
    std::uint8_t FlashIndex() const { return FFlashIndex; }

    // Row 1 of the calibration grid, column `c` (0..7).
    QString CalCellText(int c) const;
    void SetCalCellText(int c, const QString& text);

    // Sends one packet of this window to the fixture held; with none, nothing (and nothing shown).
    void SendDevicePacket(std::uint8_t type, std::uint8_t length, const TPacketBuffer& buffer);

    // ---- handlers (public so tests can do what a user would) ----
    void btnGetCalDataClick();
    void btnSendCalDataClick();
    void btnFactoryCalClick();
    void btnFlashTestClick();
    void btnFlashDumpClick();
    void btnTest1Click() { SendTest(0xFB); }
    void btnTest2Click() { SendTest(0xFC); }
    void btnTest3Click() { SendTest(0xFD); }
    void btnSetSNClick();
    void editSetSNExit();
    void cboxGetSNfmDBClick();
    void memoConsoleDblClick();

    // Where "Get S/N from Database" takes its numbers: "SerialNumberList.INI" in this folder.
    void SetSerialListDir(const QString& dir) { serialListDir_ = dir; }
    // The console keeps this many lines at most (the newest); older ones drop off the top.
    void SetConsoleLineLimit(int lines);
    // How long a taking waits while another program holds the list (tests shorten it).
    void SetSerialListLockWaitMs(int ms) { serialListLockWaitMs_ = ms; }
    // The bounds of the factory calibration's waits (tests shorten them).
    void SetFactoryCalibrationBounds(const FactoryCalibration::Bounds& bounds) { FactoryCal.SetBounds(bounds); }

    // The factory calibration and its wait flags, which the receive path raises.
    FactoryCalibration FactoryCal;
    bool& FactoryCalibrationActive = FactoryCal.FactoryCalibrationActive;
    bool& WaitingCalConfirmation = FactoryCal.WaitingCalConfirmation;
    bool& WaitingCalData = FactoryCal.WaitingCalData;

    // Controls, public so that tests drive the real window.
    QGroupBox* gboxSetSN = nullptr;
    QLineEdit* editSetSN = nullptr;
    QPushButton* btnSetSN = nullptr;
    QCheckBox* cboxGetSNfmDB = nullptr;
    QGroupBox* gboxTest = nullptr;
    QPushButton* btnTest1 = nullptr;
    QPushButton* btnTest2 = nullptr;
    QPushButton* btnTest3 = nullptr;
    QGroupBox* gboxFlash = nullptr;
    QPushButton* btnFlashTest = nullptr;
    QPushButton* btnFlashDump = nullptr;
    QButtonGroup* rgrpFlash2Test = nullptr;
    QSpinBox* speditFlash = nullptr;
    QGroupBox* gboxCalibration = nullptr;
    QTableWidget* sgridCalData = nullptr;
    QPushButton* btnGetCalData = nullptr;
    QPushButton* btnSendCalData = nullptr;
    QPushButton* btnFactoryCal = nullptr;
    QMenu* popMenuCalData = nullptr;
    QAction* popCurrent = nullptr;
    QAction* popFactory1x = nullptr;
    QAction* popFactory4x = nullptr;
    QAction* popFactory8x = nullptr;
    QPlainTextEdit* memoConsole = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildSerialBox();
    void BuildTestBox();
    void BuildFlashBox();
    void BuildCalibrationBox();
    void SendTest(std::uint8_t type);
    // False (and the refusal shown) while the factory calibration runs.
    bool CommandAllowed();

    std::uint8_t FCalDataRequested = 0;
    std::uint8_t FFlashIndex = 0;
    TCalData ActiveCalData{};
    int consoleLineCount_ = 0;
    QString serialListDir_;
    int serialListLockWaitMs_ = SerialNumberList::DefaultLockWaitMs;
    std::unique_ptr<FactoryCalibrationHost> calibrationHost_;
};
