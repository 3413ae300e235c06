#include "PICUpgrade.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

TformPICUpgrade::TformPICUpgrade(QWidget* parent)
    : QDialog(parent),
      ConfigTransfer(EEPROMMemory, [this] { return FEEPROMMemIndex; }, [this](int i) { SetEEPROMMemIndex(i); })
{
    setObjectName("formPICUpgrade");
    setWindowTitle("Firmware Upgrade");
    resize(520, 360);
    auto* layout = new QVBoxLayout(this);
    memoConsole = new QPlainTextEdit(this);
    memoConsole->setObjectName("memoConsole");
    memoConsole->setReadOnly(true);
    layout->addWidget(memoConsole);
    EEPROMMemory.fill(0);
    ConfigTransfer.SetUpgradeConsole(
        [this](const std::string& line) { memoConsole->appendPlainText(QString::fromLatin1(line)); });
}

void TformPICUpgrade::SetEEPROMMemIndex(int index)
{
    FEEPROMMemIndex = index > 4095 || index < 0 ? 0 : index;
}

void TformPICUpgrade::ShowModal()
{
    exec();
}

void TformPICUpgrade::Close()
{
    if (isVisible())
        reject();
}

void TformPICUpgrade::GetHIDPacket(const THIDPktData& piece)
{
    pieces_.push_back(piece);
}

void TformPICUpgrade::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    memoConsole->clear();
    pieces_.clear();
}
