#pragma once
// The firmware upgrade window: a toolbar, two menus and a read-only console over the upgrade
// core. It opens (modally) when the fixture's bootloader has been found, connects to it, and
// lets the user open an Intel HEX file, program (erase, program, verify), verify, show the
// bootloader's device information and reset the part out of its bootloader. It also keeps the
// configuration bytes the fixture dumps before an upgrade.
//
// Every wait for the bootloader is bounded and ends at once when the bootloader leaves or the
// window closes; while one command runs, the others are disabled.

#include <QDialog>
#include <QPixmap>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/LinkTypes.h"
#include "upgrade/BootloaderLink.h"
#include "upgradecore/PICUpgradeUtils.h"
#include "upgradecore/UpgradeHost.h"

class DeviceLink;
class QAction;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QToolBar;
class QToolButton;
class UpgradeMainHost;

class TformPICUpgrade : public QDialog, public UpgradeHost {
    Q_OBJECT
public:
    // `link` carries the bootloader's requests and replies; `mainWindow` gives the HEX folder.
    TformPICUpgrade(DeviceLink& link, UpgradeMainHost* mainWindow, QWidget* parent = nullptr);
    ~TformPICUpgrade() override;

    // The largest HEX file the window reads: many times the text of a 16 MiB image.
    static constexpr qint64 MaxHexFileBytes = 64 * 1024 * 1024;

    // ---- configuration buffer that the fixture's memory dump fills ----
    std::array<std::uint8_t, 4096> EEPROMMemory{};
    int EEPROMMemIndex() const { return FEEPROMMemIndex; }
    void SetEEPROMMemIndex(int index);

    // ---- called by the main window ----
    // Shows the window modally; returns when it closes.
    void ShowModal();
    void Close();
    // One 64-byte piece received from the bootloader.
    void GetHIDPacket(const THIDPktData& piece) { Utils.GetHIDPacket(piece); }
    // Folder the first open-file dialog starts in when no HEX folder is known.
    void SetExeDir(const QString& dir) { exeDir_ = dir; }
    // Lines written for this window before it opened (the configuration saved for the
    // upgrade): shown at its opening, after the console has been cleared of older ones.
    void SetOpeningLines(std::function<std::vector<std::string>()> take) { openingLines_ = std::move(take); }

    // ---- state ----
    bool HexImportGood() const { return Utils.HexImportGood; }
    void SetHexImportGood(bool good);
    std::uint32_t RAMBufferSize() const { return Utils.RAMBufferSize; }
    QString PICHexFileDir; // folder of the last chosen HEX file, with its trailing '/'
    QString HexFileName() const { return PICHexFileName; }
    // A command (or the connection when the window is shown) is running.
    bool CommandRunning() const { return commandRunning_; }
    QStringList ConsoleLines() const;

    // ---- the upgrade core ----
    BootloaderLink Port;
    PICUpgradeUtils Utils;

    // ---- UpgradeHost ----
    void AddConsoleLine(const std::string& line) override;

    // ---- controls, public so that tests drive the real window ----
    QMenuBar* MainMenu1 = nullptr;
    QMenu* menuOptions = nullptr;
    QAction* menuGetdeviceInfo = nullptr;
    QAction* menuExtDeviceInfo = nullptr;
    QAction* menuVerify = nullptr;
    QAction* N1 = nullptr;
    QAction* menuReset = nullptr;
    QAction* menuProgram = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* tbtnFileOpen = nullptr;
    QAction* ToolButton1 = nullptr;
    QToolButton* tbtnProgram = nullptr;
    QToolButton* tbtnVerify = nullptr;
    QAction* ToolButton2 = nullptr;
    QToolButton* tbtnClose = nullptr;
    QPlainTextEdit* memoUpgradeConsole = nullptr;
    // 0 open folder, 1 the same grey, 2 exit door, 3 the same grey, 4 green tick, 5 grey tick,
    // 6 red cross, 7 grey cross, 8 and 9 a page going into a chip (9 grey).
    std::array<QPixmap, 10> ImageList1;
    // Index into ImageList1 of the picture the Verify button shows.
    int VerifyPicture() const { return verifyPicture_; }

    // ---- command handlers ----
    void tbtnFileOpenClick();
    void tbtnProgramClick() { ProgramClick(); }
    void menuProgramClick() { ProgramClick(); }
    void tbtnVerifyClick() { VerifyClick(); }
    void menuVerifyClick() { VerifyClick(); }
    void menuGetdeviceInfoClick();
    void menuExtDeviceInfoClick();
    void menuResetClick() { ResetClick(); }
    void tbtnCloseClick() { ResetClick(); }

public slots:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void FormCreate();
    void FormShow(int showing);
    void FormClose();
    bool SelectHexFile();
    // Keeps the chosen file's folder in the settings; a failure is reported on the console
    // and in the log, and never stops the import.
    void RememberHexFileDir();
    void ProgramClick();
    void VerifyClick();
    void ResetClick();
    // Runs `command` unless another one runs; the commands are disabled meanwhile.
    void RunCommand(const std::function<void()>& command);
    void SetCommandsEnabled(bool enabled);
    void ShowVerifyPicture();

    UpgradeMainHost* mainWindow_;
    QString PICHexFileName;
    std::function<std::vector<std::string>()> openingLines_;
    QString exeDir_;
    int FEEPROMMemIndex = 0;
    int verifyPicture_ = 5;
    bool commandRunning_ = false;
    bool closing_ = false; // the window is closing: every wait gives up at once
    int showings_ = 0;
};
