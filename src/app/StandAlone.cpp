/*
 * Builds the stand-alone settings dialog and sends its three fixture commands through formMain.
 * The dialog shows a record count, a flash pointer and a choice of twelve data-rate items, and the
 * chosen item's index is kept in FDataRate as the rate code. Send Configuration packs that code,
 * with the count and pointer cleared to zero, into an 11-byte packet. Each button first asks
 * formMain whether a fixture command is allowed, then does nothing further without TallowenHID.
 */
#include "StandAlone.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DebugWindow.h"
#include "Forms.h"
#include "Main.h"
#include "link/BigEndian.h"
#include "platform/Dialogs.h"

namespace {
// An item's position is the rate code that is stored and sent, so reordering or inserting items
// changes what the fixture receives; code 3 is "1 sec".
const char* const IntervalItems[12] = {"100 msec", "200 msec", "500 msec", "1 sec",  "2 sec",  "5 sec",
                                       "10 sec",   "30 sec",   "1 min",    "2 min", "5 min", "10 min"};
} // namespace

TformStandAlone::TformStandAlone(QWidget* parent) : QDialog(parent)
{
    setObjectName("formStandAlone");
    setWindowTitle("Stand Alone Settings");
    QFont f("Arial");
    f.setPixelSize(13);
    f.setBold(true);
    setFont(f);

    auto* layout = new QVBoxLayout(this);
    auto* cfg = new QGroupBox("Stand Alone CFG", this);
    cfg->setObjectName("gboxStandAloneCFG");
    auto* cfgLayout = new QVBoxLayout(cfg);
    labelRecordCount = new QLabel("Record Count:", cfg);
    labelRecordCount->setObjectName("labelRecordCount");
    labelFlashPtr = new QLabel("Flash Ptr:", cfg);
    labelFlashPtr->setObjectName("labelFlashPtr");
    cfgLayout->addWidget(labelRecordCount);
    cfgLayout->addWidget(labelFlashPtr);

    auto* rates = new QGroupBox("Data Rate", cfg);
    rates->setObjectName("rgrpDataRate");
    auto* grid = new QGridLayout(rates);
    rgrpDataRate = new QButtonGroup(this);
    // Button id equals the index. Items fill two columns of six (row i % 6, column i / 6), so item
    // 7, "30 sec", sits in row 1 of the second column.
    for (int i = 0; i < 12; ++i) {
        auto* item = new QRadioButton(IntervalItems[i], rates);
        rgrpDataRate->addButton(item, i);
        grid->addWidget(item, i % 6, i / 6);
    }
    cfgLayout->addWidget(rates);
    layout->addWidget(cfg);
    connect(rgrpDataRate, &QButtonGroup::idClicked, this, &TformStandAlone::rgrpDataRateClick);

    btnGetCFG = new QPushButton("Get Configuration", this);
    btnSetCFG = new QPushButton("Send Configuration", this);
    btnGetData = new QPushButton("Get Data from Tallowen", this);
    btnGetCFG->setObjectName("btnGetCFG");
    btnSetCFG->setObjectName("btnSetCFG");
    btnGetData->setObjectName("btnGetData");
    for (QPushButton* b : {btnGetCFG, btnSetCFG, btnGetData}) {
        b->setAutoDefault(false);
        layout->addWidget(b);
    }
    connect(btnGetCFG, &QPushButton::clicked, this, &TformStandAlone::btnGetCFGClick);
    connect(btnSetCFG, &QPushButton::clicked, this, &TformStandAlone::btnSetCFGClick);
    connect(btnGetData, &QPushButton::clicked, this, &TformStandAlone::btnGetDataClick);

    // Checks "1 sec", matching FDataRate's initial 3.
    SetDataRate(3);
    // The designed size, widened where the font in use needs more room for the captions than
    // the font the window was drawn for.
    setFixedSize(QSize(234, 389).expandedTo(layout->minimumSize()));
}

void TformStandAlone::ShowModal()
{
    exec();
}

void TformStandAlone::SetDataRate(std::uint8_t code)
{
    FDataRate = code;
    // A code that names no item leaves no item selected rather than showing a wrong interval.
    if (QAbstractButton* item = rgrpDataRate->button(code)) {
        item->setChecked(true);
    } else if (QAbstractButton* checked = rgrpDataRate->checkedButton()) {
        // An exclusive group ignores unchecking its checked button, so exclusivity is lifted just
        // long enough to clear it.
        rgrpDataRate->setExclusive(false);
        checked->setChecked(false);
        rgrpDataRate->setExclusive(true);
    }
}

void TformStandAlone::SetRecordCount(std::uint32_t count)
{
    // An all-ones count is stored and shown as 0.
    FRecordCount = count == 0xFFFFFFFFu ? 0 : count;
    labelRecordCount->setText("Record Count: " + QString::number(FRecordCount));
}

void TformStandAlone::SetFlashPtr(std::uint32_t ptr)
{
    FFlashPtr = ptr == 0xFFFFFFFFu ? 0 : ptr;
    // Upper-case hex padded to eight digits: 0x1A2B shows as "00001A2B"; an all-ones value becomes
    // 0 as with the count.
    labelFlashPtr->setText("Flash Ptr: " + QString::number(FFlashPtr, 16).toUpper().rightJustified(8, '0'));
}

void TformStandAlone::rgrpDataRateClick(int index)
{
    FDataRate = static_cast<std::uint8_t>(index);
}

void TformStandAlone::btnSetCFGClick()
{
    if (formMain && !formMain->FixtureCommandAllowed())
        return;
    if (ShowMessage(this, DialogKind::Confirmation, "This will erase the onboard memory, continue?",
                    DialogButtons::YesNo, DialogResult::No)
        != DialogResult::Yes)
        return;
    // The display is cleared once the user confirms, even when no device is connected to receive
    // the packet.
    SetRecordCount(0);
    SetFlashPtr(0);
    if (!formMain || !formMain->TallowenHID)
        return;
    // Byte 0 is the rate code and bytes 1–2 are zero. Bytes 3–6 carry the count and 7–10 the
    // pointer, big-endian, both zero after the resets above.
    std::uint8_t payload[11] = {FDataRate, 0, 0};
    WriteBE32(payload + 3, FRecordCount);
    WriteBE32(payload + 7, FFlashPtr);
    formMain->SendToFixture(PKT_SET_CONFIG, payload, 11);
    if (formDebug)
        formDebug->AddConsoleLine("Stand alone mode configured");
}

void TformStandAlone::btnGetCFGClick()
{
    if (formMain && !formMain->FixtureCommandAllowed())
        return;
    if (!formMain || !formMain->TallowenHID)
        return;
    formMain->SendToFixture(PKT_GET_CONFIG, 0);
}

void TformStandAlone::btnGetDataClick()
{
    if (formMain && !formMain->FixtureCommandAllowed())
        return;
    if (!formMain || !formMain->TallowenHID)
        return;
    formMain->SendToFixture(PKT_RECORD_DATA, 0);
    // The shown count is cleared as soon as the download is requested, not when data arrives.
    SetRecordCount(0);
}
