#pragma once
// The stand-alone recording settings window: the fixture's own recording interval, its record
// count and memory pointer, and the start of a download.

#include <QDialog>

#include <cstdint>

class QButtonGroup;
class QLabel;
class QPushButton;

class TformStandAlone : public QDialog {
    Q_OBJECT
public:
    explicit TformStandAlone(QWidget* parent = nullptr);

    std::uint8_t DataRate() const { return FDataRate; }
    void SetDataRate(std::uint8_t code);
    std::uint32_t RecordCount() const { return FRecordCount; }
    void SetRecordCount(std::uint32_t count);
    std::uint32_t FlashPtr() const { return FFlashPtr; }
    void SetFlashPtr(std::uint32_t ptr);

    void ShowModal();
    void rgrpDataRateClick(int index);
    void btnSetCFGClick();
    void btnGetCFGClick();
    void btnGetDataClick();

    QLabel* labelRecordCount = nullptr;
    QLabel* labelFlashPtr = nullptr;
    QButtonGroup* rgrpDataRate = nullptr;
    QPushButton* btnGetCFG = nullptr;
    QPushButton* btnSetCFG = nullptr;
    QPushButton* btnGetData = nullptr;

private:
    std::uint8_t FDataRate = 3;
    std::uint32_t FRecordCount = 0;
    std::uint32_t FFlashPtr = 0;
};
