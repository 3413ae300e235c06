#pragma once
// The firmware upgrade window. For now it is the bootloader's landing place: it opens when the
// bootloader has been found, keeps the configuration bytes the fixture dumps (and the save and
// restore of them around an upgrade), and closes when the bootloader leaves. Programming
// arrives with the upgrade itself.

#include <QDialog>

#include <array>
#include <cstdint>
#include <vector>

#include "ConfigSaveRestore.h"
#include "link/LinkTypes.h"

class QPlainTextEdit;

class TformPICUpgrade : public QDialog {
    Q_OBJECT
public:
    explicit TformPICUpgrade(QWidget* parent = nullptr);

    std::array<std::uint8_t, 4096> EEPROMMemory{};
    int EEPROMMemIndex() const { return FEEPROMMemIndex; }
    void SetEEPROMMemIndex(int index);
    // The save before an upgrade and the restore after it, over EEPROMMemory.
    ConfigSaveRestore ConfigTransfer;
    // Sends a saved configuration back to the fixture when a save file exists.
    void Check4ConfigRestore(int size) { ConfigTransfer.Check4ConfigRestore(size); }

    void ShowModal();
    void Close();
    // One 64-byte piece of bootloader traffic.
    void GetHIDPacket(const THIDPktData& piece);
    const std::vector<THIDPktData>& ReceivedPieces() const { return pieces_; }

    QPlainTextEdit* memoConsole = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    int FEEPROMMemIndex = 0;
    std::vector<THIDPktData> pieces_;
};
