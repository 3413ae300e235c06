#include "DebugWindow.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

#include "LocalTime.h"
#include "Main.h"
#include "SerialNumberList.h"
#include "link/BigEndian.h"
#include "link/HIDInterface.h"
#include "link/PacketDispatcher.h"
#include "link/PacketTypes.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"

namespace {

constexpr int CalColumns = 8;

// Pixels that a memory-dump line takes in `metrics`: the widest of the lines whose 16 bytes
// are all one value, at the last address of four digits. In a fixed-pitch font, the console's,
// every dump line is that wide.
int DumpLineWidth(const QFontMetrics& metrics)
{
    int widest = 0;
    for (int value = 0; value <= 0xFF; ++value) {
        std::uint8_t bytes[16];
        std::fill(std::begin(bytes), std::end(bytes), std::uint8_t(value));
        const QString line = QString::fromLatin1(PacketDispatcher::MemoryDumpLine(0xFFF0, bytes));
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    return widest;
}

// A column of controls with little room around them: the console takes the lower 283 pixels.
QVBoxLayout* CompactColumn(QWidget* box)
{
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(4, 2, 4, 4);
    v->setSpacing(2);
    return v;
}

// The sequence reaches the fixture and the main window through the command window.
class CalibrationHost : public FactoryCalibrationHost {
public:
    explicit CalibrationHost(TformDebug& window) : window_(window) {}
    void SetCurrentScale(std::uint8_t scale) override
    {
        if (formMain)
            formMain->SetCurrentScale(scale);
    }
    void SetCalDataRequested(std::uint8_t which) override { window_.SetCalDataRequested(which); }
    bool FixtureHeld() const override { return formMain && formMain->TallowenHID; }
    bool SendCalibrationPacket(std::uint8_t type, const std::uint8_t* payload, int length) override
    {
        return formMain && formMain->SendCalibrationStep(type, payload, length);
    }
    TFixtureType FixtureType() const override { return formMain ? formMain->FixtureType() : ftyNONE; }
    const TCalData& ActiveCalData() const override { return window_.CalData(); }
    void ConsoleLine(const std::string& line) override { window_.AddConsoleLine(QString::fromLatin1(line)); }

private:
    TformDebug& window_;
};

} // namespace

TformDebug::TformDebug(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("formDebug");
    setWindowTitle("Command Window");
    QFont f("Arial");
    f.setPixelSize(13);
    f.setBold(true);
    setFont(f);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 0);
    layout->setSpacing(2);
    auto* top = new QHBoxLayout();
    top->setSpacing(4);
    layout->addLayout(top);
    BuildSerialBox();
    BuildTestBox();
    BuildFlashBox();
    top->addWidget(gboxSetSN);
    top->addWidget(gboxTest);
    top->addWidget(gboxFlash, 1);
    BuildCalibrationBox();
    // Fixed heights, so that the console keeps its 283 pixels below.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setFixedHeight(26);
    for (QGroupBox* box : {gboxSetSN, gboxTest, gboxFlash})
        box->setFixedHeight(118);
    gboxCalibration->setFixedHeight(106);
    layout->addWidget(gboxCalibration);
    layout->addStretch(1);

    memoConsole = new QPlainTextEdit(this);
    memoConsole->setObjectName("memoConsole");
    memoConsole->setFixedHeight(283);
    memoConsole->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoConsole->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoConsole->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono("Courier New");
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    mono.setBold(true);
    memoConsole->setFont(mono);
    // A memory-dump line fits the console, as a caption fits its control: the console is as
    // wide as the line needs in the font in use, beside the frame, the document's margins, the
    // vertical scroll bar that is always there and the cursor at the line's end.
    memoConsole->setMinimumWidth(DumpLineWidth(memoConsole->fontMetrics()) + 2 * memoConsole->frameWidth() +
                                 2 * int(std::ceil(memoConsole->document()->documentMargin())) +
                                 memoConsole->verticalScrollBar()->sizeHint().width() + memoConsole->cursorWidth());
    // A fixture that sends a text line every period would otherwise fill the memory over the
    // days; nobody undoes a console, and the undo history cost a third of every line.
    memoConsole->setUndoRedoEnabled(false);
    SetConsoleLineLimit(FormOptions{}.consoleLineLimit);
    memoConsole->viewport()->installEventFilter(this);
    layout->addWidget(memoConsole);

    calibrationHost_ = std::make_unique<CalibrationHost>(*this);
    FactoryCal.SetHost(calibrationHost_.get());
    FormCreate();
    // The designed size, widened where the font in use needs more room for the captions, or
    // the console for a memory-dump line, than the font the window was drawn for gives them.
    setFixedSize(QSize(494, 515).expandedTo(layout->minimumSize()));
}

TformDebug::~TformDebug() = default;

void TformDebug::BuildSerialBox()
{
    gboxSetSN = new QGroupBox("Set S/N", this);
    gboxSetSN->setObjectName("gboxSetSN");
    auto* v = CompactColumn(gboxSetSN);
    editSetSN = new QLineEdit(gboxSetSN);
    editSetSN->setObjectName("editSetSN");
    editSetSN->installEventFilter(this);
    btnSetSN = new QPushButton("Set S/N", gboxSetSN);
    btnSetSN->setObjectName("btnSetSN");
    btnSetSN->setEnabled(false);
    cboxGetSNfmDB = new QCheckBox("Get S/N from Database", gboxSetSN);
    cboxGetSNfmDB->setObjectName("cboxGetSNfmDB");
    v->addWidget(editSetSN);
    v->addWidget(btnSetSN);
    v->addWidget(cboxGetSNfmDB);
    connect(btnSetSN, &QPushButton::clicked, this, &TformDebug::btnSetSNClick);
    connect(cboxGetSNfmDB, &QCheckBox::clicked, this, &TformDebug::cboxGetSNfmDBClick);
}

void TformDebug::BuildTestBox()
{
    gboxTest = new QGroupBox("Test Functions", this);
    gboxTest->setObjectName("gboxTest");
    auto* v = CompactColumn(gboxTest);
    btnTest1 = new QPushButton("Test #1", gboxTest);
    btnTest1->setObjectName("btnTest1");
    btnTest2 = new QPushButton("Test #2", gboxTest);
    btnTest2->setObjectName("btnTest2");
    btnTest3 = new QPushButton("Test #3", gboxTest);
    btnTest3->setObjectName("btnTest3");
    v->addWidget(btnTest1);
    v->addWidget(btnTest2);
    v->addWidget(btnTest3);
    connect(btnTest1, &QPushButton::clicked, this, &TformDebug::btnTest1Click);
    connect(btnTest2, &QPushButton::clicked, this, &TformDebug::btnTest2Click);
    connect(btnTest3, &QPushButton::clicked, this, &TformDebug::btnTest3Click);
}

void TformDebug::BuildFlashBox()
{
    gboxFlash = new QGroupBox("Flash Memory", this);
    gboxFlash->setObjectName("gboxFlash");
    auto* g = new QGridLayout(gboxFlash);
    g->setContentsMargins(4, 2, 4, 4);
    g->setSpacing(2);
    btnFlashTest = new QPushButton("Flash Test", gboxFlash);
    btnFlashTest->setObjectName("btnFlashTest");
    btnFlashDump = new QPushButton("Flash Dump", gboxFlash);
    btnFlashDump->setObjectName("btnFlashDump");
    auto* source = new QGroupBox("Source", gboxFlash);
    source->setObjectName("rgrpFlash2Test");
    auto* sv = CompactColumn(source);
    rgrpFlash2Test = new QButtonGroup(source);
    const char* items[2] = {"PIC", "SST"};
    for (int i = 0; i < 2; ++i) {
        auto* item = new QRadioButton(items[i], source);
        rgrpFlash2Test->addButton(item, i);
        sv->addWidget(item);
    }
    rgrpFlash2Test->button(1)->setChecked(true);
    speditFlash = new QSpinBox(gboxFlash);
    speditFlash->setObjectName("speditFlash");
    speditFlash->setRange(INT_MIN, INT_MAX);
    speditFlash->setValue(0);
    // The buttons on the left, the source beside them, the index below.
    g->addWidget(btnFlashTest, 0, 0);
    g->addWidget(btnFlashDump, 1, 0);
    g->addWidget(source, 0, 1, 2, 1);
    g->addWidget(speditFlash, 2, 0, 1, 2);
    connect(btnFlashTest, &QPushButton::clicked, this, &TformDebug::btnFlashTestClick);
    connect(btnFlashDump, &QPushButton::clicked, this, &TformDebug::btnFlashDumpClick);
}

void TformDebug::BuildCalibrationBox()
{
    gboxCalibration = new QGroupBox("Calibration Data", this);
    gboxCalibration->setObjectName("gboxCalibration");
    auto* v = CompactColumn(gboxCalibration);
    sgridCalData = new QTableWidget(1, CalColumns, gboxCalibration);
    sgridCalData->setObjectName("sgridCalData");
    QFont gridFont("Arial");
    gridFont.setPixelSize(12);
    gridFont.setBold(true);
    sgridCalData->setFont(gridFont);
    sgridCalData->verticalHeader()->hide();
    sgridCalData->verticalHeader()->setDefaultSectionSize(24);
    sgridCalData->horizontalHeader()->setFixedHeight(22);
    sgridCalData->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sgridCalData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int c = 0; c < CalColumns; ++c) {
        sgridCalData->setItem(0, c, new QTableWidgetItem());
        sgridCalData->setHorizontalHeaderItem(c, new QTableWidgetItem("Port #" + QString::number(c + 1)));
    }
    // Each column gets an eighth of the grid less three pixels; the grid is made wide enough
    // for that to hold each header's text with the header's own margins.
    int headerWidth = 0;
    for (int c = 0; c < CalColumns; ++c)
        headerWidth = qMax(headerWidth, sgridCalData->horizontalHeader()->sectionSizeHint(c));
    sgridCalData->setFixedSize(qMax(478, CalColumns * (headerWidth + 3)), 22 + 24 + 2);
    v->addWidget(sgridCalData);

    auto* buttons = new QHBoxLayout();
    btnGetCalData = new QPushButton("Get", gboxCalibration);
    btnGetCalData->setObjectName("btnGetCalData");
    btnSendCalData = new QPushButton("Send", gboxCalibration);
    btnSendCalData->setObjectName("btnSendCalData");
    btnFactoryCal = new QPushButton("Factory Cal", gboxCalibration);
    btnFactoryCal->setObjectName("btnFactoryCal");
    buttons->addWidget(btnGetCalData);
    buttons->addWidget(btnSendCalData);
    buttons->addWidget(btnFactoryCal);
    v->addLayout(buttons);
    connect(btnGetCalData, &QPushButton::clicked, this, &TformDebug::btnGetCalDataClick);
    connect(btnSendCalData, &QPushButton::clicked, this, &TformDebug::btnSendCalDataClick);
    connect(btnFactoryCal, &QPushButton::clicked, this, &TformDebug::btnFactoryCalClick);

    popMenuCalData = new QMenu(this);
    popMenuCalData->setObjectName("popMenuCalData");
    const char* items[4][2] = {{"Current", "popCurrent"},
                               {"Factory 1x", "popFactory1x"},
                               {"Factory 4x", "popFactory4x"},
                               {"Factory 8x", "popFactory8x"}};
    QAction** actions[4] = {&popCurrent, &popFactory1x, &popFactory4x, &popFactory8x};
    for (int i = 0; i < 4; ++i) {
        QAction* a = popMenuCalData->addAction(items[i][0]);
        a->setObjectName(items[i][1]);
        connect(a, &QAction::triggered, this, [this, i] { SetCalDataRequested(static_cast<std::uint8_t>(i)); });
        *actions[i] = a;
    }
    btnGetCalData->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(btnGetCalData, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popMenuCalData->popup(btnGetCalData->mapToGlobal(at)); });
}

void TformDebug::FormCreate()
{
    const int width = sgridCalData->width() / CalColumns - 3;
    QStringList headers;
    for (int c = 0; c < CalColumns; ++c) {
        sgridCalData->setColumnWidth(c, width);
        headers << "Port #" + QString::number(c + 1);
    }
    sgridCalData->setHorizontalHeaderLabels(headers);
    SetCalDataRequested(0);
    FactoryCalibrationActive = WaitingCalConfirmation = WaitingCalData = false;
    FFlashIndex = 0;
}

// ---- console ----

void TformDebug::SetConsoleLineLimit(int lines)
{
    memoConsole->setMaximumBlockCount(std::max(lines, 0)); // 0: no limit
    if (lines > 0)
        consoleLineCount_ = std::min(consoleLineCount_, lines);
}

void TformDebug::AddConsoleLine(const QString& line)
{
    memoConsole->appendPlainText(line);
    ++consoleLineCount_;
    if (memoConsole->maximumBlockCount() > 0)
        consoleLineCount_ = std::min(consoleLineCount_, memoConsole->maximumBlockCount());
}

QStringList TformDebug::ConsoleLines() const
{
    // An empty first line and an empty console look alike in the text; the count tells them apart.
    return consoleLineCount_ == 0 ? QStringList() : memoConsole->toPlainText().split('\n');
}

void TformDebug::memoConsoleDblClick()
{
    memoConsole->clear();
    consoleLineCount_ = 0;
}

bool TformDebug::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == memoConsole->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        memoConsoleDblClick();
        return true;
    }
    if (watched == editSetSN && event->type() == QEvent::FocusOut) {
        // Only focus that moves on to another control leaves the box; the window being
        // hidden or deactivated, or a menu opening, does not.
        const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
        if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason || why == Qt::MouseFocusReason
            || why == Qt::ShortcutFocusReason)
            editSetSNExit();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- sending ----

bool TformDebug::CommandAllowed()
{
    return !formMain || formMain->FixtureCommandAllowed();
}

void TformDebug::SendDevicePacket(std::uint8_t type, std::uint8_t length, const TPacketBuffer& buffer)
{
    if (formMain)
        formMain->SendToFixture(type, buffer.data() + 1, length);
}

void TformDebug::SendTest(std::uint8_t type)
{
    if (!CommandAllowed())
        return;
    TPacketBuffer buffer{};
    SendDevicePacket(type, 1, buffer);
}

// ---- calibration tables ----

void TformDebug::SetCalDataRequested(std::uint8_t which)
{
    static const char* const texts[4] = {"Cal Data set to current", "Cal Data set to Factory 1x",
                                         "Cal Data set to Factory 4x", "Cal Data set to Factory 8x"};
    if (which > 3)
        return;
    FCalDataRequested = which;
    AddConsoleLine(texts[which]);
}

QString TformDebug::CalCellText(int c) const
{
    const QTableWidgetItem* item = sgridCalData->item(0, c);
    return item ? item->text() : QString();
}

void TformDebug::SetCalCellText(int c, const QString& text)
{
    sgridCalData->item(0, c)->setText(text);
}

void TformDebug::btnGetCalDataClick()
{
    if (!CommandAllowed())
        return;
    TPacketBuffer buffer{};
    buffer[1] = FCalDataRequested;
    SendDevicePacket(PKT_CAL_DATA, 1, buffer);
}

void TformDebug::UpdateCalData(const TCalData& data)
{
    ActiveCalData = data;
    for (int c = 0; c < CalColumns; ++c)
        SetCalCellText(c, QString::number(data[static_cast<std::size_t>(c)]));
}

void TformDebug::btnSendCalDataClick()
{
    if (!CommandAllowed())
        return;
    TPacketBuffer buffer{};
    try {
        // Every cell is converted before anything is sent.
        for (int c = 0; c < CalColumns; ++c) {
            const long long value = StrToID(CalCellText(c).toStdString());
            WriteBE16(buffer.data() + 1 + 2 * c, static_cast<std::uint16_t>(value & 0xFFFF));
        }
    } catch (const ConversionError& e) {
        Application::ReportException(e);
        return;
    }
    SendDevicePacket(PKT_SET_CAL_DATA, 2 * CalColumns, buffer);
}

void TformDebug::btnFactoryCalClick()
{
    if (!CommandAllowed())
        return;
    if (ShowMessage(this, DialogKind::Confirmation, "Install the shorting plugs, Press OK when ready",
                    DialogButtons::OkCancel, DialogResult::Ok)
        != DialogResult::Ok)
        return;
    FactoryCal.Run();
}

// ---- flash memory ----

void TformDebug::btnFlashTestClick()
{
    if (!CommandAllowed())
        return;
    TPacketBuffer buffer{};
    buffer[1] = static_cast<std::uint8_t>(rgrpFlash2Test->checkedId());
    SendDevicePacket(PKT_FLASH_TEST, 1, buffer);
}

void TformDebug::btnFlashDumpClick()
{
    if (!CommandAllowed())
        return;
    // An emptied or half-typed box keeps its last value in the spin box; the user sees no
    // number there, so none but 0 is meant.
    bool typed = false;
    const int index = speditFlash->cleanText().toInt(&typed);
    FFlashIndex = static_cast<std::uint8_t>((typed ? index : 0) & 0xFF);
    AddConsoleLine("FlashIndex = " + QString::number(FFlashIndex));
    if (formMain)
        formMain->link.dispatcher.DumpAddress = 0;
    TPacketBuffer buffer{};
    buffer[1] = static_cast<std::uint8_t>(rgrpFlash2Test->checkedId());
    buffer[2] = FFlashIndex;
    SendDevicePacket(PKT_FLASH_DUMP, 2, buffer);
}

// ---- serial number ----

void TformDebug::editSetSNExit()
{
    const bool good = editSetSN->text().size() == SerialNumberList::SerialLength;
    if (!good)
        ShowMessage(this, DialogKind::Error, SerialNumberList::BadFormatText);
    btnSetSN->setEnabled(good);
}

void TformDebug::cboxGetSNfmDBClick()
{
    btnSetSN->setEnabled(cboxGetSNfmDB->isChecked());
}

void TformDebug::btnSetSNClick()
{
    if (!CommandAllowed())
        return;
    QString serial;
    if (cboxGetSNfmDB->isChecked()) {
        SerialNumberList list(QDir(serialListDir_).filePath(SerialNumberList::FileName), serialListLockWaitMs_);
        try {
            // A number that does not fit the fixture's eight characters is shown and refused
            // before it is used up.
            const std::string next = list.Peek();
            if (next.size() != static_cast<std::size_t>(SerialNumberList::SerialLength)) {
                editSetSN->setText(QString::fromLatin1(next));
                ShowMessage(this, DialogKind::Error, SerialNumberList::BadFormatText);
                return;
            }
            std::string record;
            if (formMain)
                record = formMain->FirmwareVerStr() + "," + formMain->APILevel_USBStr + "," + formMain->APILevel_BTLEStr;
            record += "," + LocalDateText() + " " + LocalTimeText();
            serial = QString::fromLatin1(list.Take(record));
        } catch (const SerialNumberListError& e) {
            ShowMessage(this, DialogKind::Error, QString::fromLocal8Bit(e.what()));
            return;
        }
        editSetSN->setText(serial);
    } else {
        serial = editSetSN->text();
        // Typed text is checked when the box is left; text changed since must not slip through.
        if (serial.size() != SerialNumberList::SerialLength) {
            ShowMessage(this, DialogKind::Error, SerialNumberList::BadFormatText);
            btnSetSN->setEnabled(false);
            return;
        }
    }
    TPacketBuffer buffer{};
    for (int k = 0; k < SerialNumberList::SerialLength && k < serial.size(); ++k)
        buffer[static_cast<std::size_t>(1 + k)] = static_cast<std::uint8_t>(serial[k].unicode() & 0xFF);
    SendDevicePacket(PKT_SET_SERIAL_NUMBER, SerialNumberList::SerialLength, buffer);
}
