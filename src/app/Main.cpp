#include "Main.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QShowEvent>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>

#include "DebugWindow.h"
#include "HelpScreen.h"
#include "StatusBar.h"
#include "platform/AppVersion.h"
#include "platform/Application.h"
#include "platform/HidController.h"
#include "platform/IniFile.h"
#include "platform/SegmentGauge.h"
#include "platform/WindowMessage.h"

namespace {
const char* const DevicePIDKeys[2] = {"Boot PID", "USB Tallowen PID"};
const char* const DeviceNames[2] = {"Boot", "USB Tallowen"};
// The code that opens the command window lives in the build settings rather than in the source.
const char* const AccessCode = TB_DEBUG_WINDOW_CODE;
} // namespace

TformMain::TformMain(const FormOptions& options, QWidget* parent)
    : QMainWindow(parent), link(*this), options_(options)
{
    setObjectName("formMain");
    setWindowTitle("Kestrava USB Tallowen");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QFont f("Source Sans Pro");
    f.setPixelSize(16);
    f.setBold(true);
    setFont(f);

    BuildMenu();
    BuildPortArea();
    sbarInfo = new TwoPanelStatusBar(this);
    setStatusBar(sbarInfo);

    timerInterval = new QTimer(this);
    timerInterval->setInterval(options_.intervalMs);
    connect(timerInterval, &QTimer::timeout, this, &TformMain::timerIntervalTimer);
    timerTimeOut = new QTimer(this);
    timerTimeOut->setSingleShot(true);
    connect(timerTimeOut, &QTimer::timeout, this, &TformMain::timerTimeOutTimer);

    if (HidController* c = options_.controller) {
        connect(c, &HidController::arrival, this, &TformMain::JvHidCtrlArrival);
        connect(c, &HidController::deviceUnplug, this, &TformMain::JvHidCtrlDeviceUnplug);
        connect(c, &HidController::deviceChange, this, &TformMain::JvHidCtrlDeviceChange);
        connect(c, &HidController::deviceData, this, &TformMain::JvHidCtrlDeviceData);
        // A read error changes nothing: the reader reads on.
    }

    FormCreate();

    // The controller's first pass and the first tick are handled once the message loop runs.
    timerInterval->start();
    if (options_.controller)
        options_.controller->start();
}

TformMain::~TformMain()
{
    timerInterval->stop();
    timerTimeOut->stop();
    if (options_.controller) {
        options_.controller->disconnect(this);
        HidDeviceRef fixture = TallowenHID;
        options_.controller->checkIn(fixture);
        options_.controller->checkIn(link.hid.BootHIDDevice);
    }
    LogFile.close();
    DataFile.close();
}

void TformMain::RunStartupStep(const std::function<void()>& step)
{
    // A failing step is reported once; the steps that don't depend on it still run, so the
    // window opens with its start values.
    try {
        step();
    } catch (const ConversionError& e) {
        // The text comes from the user's file and may be of any length: a box laying out a
        // huge one would hold start-up up, so it shows only the start of it.
        constexpr int ShownChars = 100;
        QString text = QString::fromLocal8Bit(e.Text());
        if (text.size() > ShownChars)
            text = text.left(ShownChars) + QChar(0x2026);
        Application::ReportException(std::runtime_error(ConversionError::MessageFor(text.toLocal8Bit().toStdString())));
    } catch (const std::exception& e) {
        Application::ReportException(e);
    }
}

void TformMain::FormCreate()
{
    link.hid.InitHIDInterface();
    ConfigFileName = QDir(options_.exeDir).filePath("TallowenX.INI");
    std::string debugWindow = "NO";
    RunStartupStep([&] { ReadSettings(debugWindow); });
    StartLogFile();
    VersionStr = GetAppVersion();
    StartDataFile();
    link.hid.CurrentHIDDevice.reset();
    HoldFixture(nullptr);
    SetFixtureType(ftyNONE);
    SetTempInCelsius(true);
    sbarInfo->SetSimplePanel(true);
    sbarInfo->SetSimpleText("Version: " + VersionStr);
    DebugWindowAvailable = debugWindow == AccessCode;
    varAmpsConversion = static_cast<float>(8.8 / 4096);
    DataCollectionRate = 1.0f;
    ResetAveraging();
    FAPILevel_USB = 1;
}

void TformMain::ReadSettings(std::string& debugWindow)
{
    IniFile config(ConfigFileName);
    link.hid.HIDDeviceCount = 1;
    // Read before the IDs are converted, so a bad ID text leaves the access code in force.
    debugWindow = config.ReadString("Setup", "Debug Window", "NO");
    const std::string vendor = config.ReadString("Setup", "Vendor ID", "0000");
    for (int slot = 1; slot <= link.hid.HIDDeviceCount && slot < 2; ++slot) {
        const std::string product = config.ReadString("Setup", DevicePIDKeys[slot], "0000");
        if (product == "0000")
            continue;
        const int index = link.hid.AddHIDDevice(vendor, product, DeviceNames[slot]);
        if (slot == 1)
            FTallowenListIndex = index;
    }
}

void TformMain::ReportFileFailure(const std::string& message)
{
    // Shown once the current handler has returned: a modal box in the middle of the receive
    // path would run a nested loop that drains the ring under its feet. At closing there is no
    // later: the program ends as soon as the window has closed.
    if (closingFiles_) {
        Application::ReportException(std::runtime_error(message));
        return;
    }
    QTimer::singleShot(0, this, [message] { Application::ReportException(std::runtime_error(message)); });
}

void TformMain::WriteHEXFileDir(const QString& dir)
{
    IniFile config(ConfigFileName);
    config.WriteString("Setup", "HEX File Dir", dir.toStdString());
}

void TformMain::BuildMenu()
{
    QMenuBar* bar = menuBar();
    auto add = [](QMenu* menu, const QString& caption, const char* name) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        return a;
    };

    QMenu* setup = bar->addMenu("Setup");
    subSetup_StandAlone = add(setup, "Stand Alone Mode", "subSetup_StandAlone");
    connect(subSetup_StandAlone, &QAction::triggered, this, &TformMain::subSetup_StandAloneClick);

    QMenu* options = bar->addMenu("Options");
    QMenu* rate = options->addMenu("Data Rate");
    rate->menuAction()->setObjectName("subOptions_DataRate");
    const char* rateItems[8][2] = {{"200 msec", "N200msec1"}, {"500 msec", "N500msec1"}, {"1 sec", "N1sec1"},
                                   {"2 sec", "N2sec1"},       {"5 sec", "N5sec1"},       {"10 sec", "N10sec1"},
                                   {"30 sec", "N30sec1"},     {" 1min", "N1min1"}};
    for (int i = 0; i < 8; ++i) {
        dataRateItems[i] = add(rate, rateItems[i][0], rateItems[i][1]);
        connect(dataRateItems[i], &QAction::triggered, this, [this, i] { DataRateClick(i); });
    }

    QMenu* scale = options->addMenu("Current Scale");
    scale->menuAction()->setObjectName("subOptions_AmpScale");
    N8Amps1 = add(scale, "8 A", "N8Amps1");
    N4Amps1 = add(scale, "2 A", "N4Amps1");
    N1Amps1 = add(scale, "1 A", "N1Amps1");
    connect(N8Amps1, &QAction::triggered, this, &TformMain::N8Amps1Click);
    connect(N4Amps1, &QAction::triggered, this, &TformMain::N4Amps1Click);
    connect(N1Amps1, &QAction::triggered, this, &TformMain::N1Amps1Click);

    QMenu* record = options->addMenu("Record-USB");
    record->menuAction()->setObjectName("subOptions_RecordUSB");
    NUSBStart = add(record, "Start", "NUSBStart");
    NUSBStop = add(record, "Stop", "NUSBStop");
    connect(NUSBStart, &QAction::triggered, this, &TformMain::NUSBStartClick);
    connect(NUSBStop, &QAction::triggered, this, &TformMain::NUSBStopClick);
    subOptions_Download = add(options, "Download", "subOptions_Download");
    connect(subOptions_Download, &QAction::triggered, this, &TformMain::subOptions_DownloadClick);
    subOptions_APILevel = add(options, "API Level", "subOptions_APILevel");
    connect(subOptions_APILevel, &QAction::triggered, this, &TformMain::subOptions_APILevelClick);
    subOptions_FactoryReset = add(options, "Factory Reset", "subOptions_FactoryReset");
    connect(subOptions_FactoryReset, &QAction::triggered, this, &TformMain::subOptions_FactoryResetClick);
    subOptions_FWUpdate = add(options, "Firmware Update", "subOptions_FWUpdate");
    connect(subOptions_FWUpdate, &QAction::triggered, this, &TformMain::subOptions_FWUpdateClick);

    subCalibrate = bar->addAction("Calibrate");
    subCalibrate->setObjectName("subCalibrate");
    connect(subCalibrate, &QAction::triggered, this, &TformMain::subCalibrateClick);
    subLoadTest = bar->addAction("Load Test");
    subLoadTest->setObjectName("subLoadTest");
    subLoadTest->setEnabled(false);
}

void TformMain::BuildPortArea()
{
    auto* area = new QWidget(this);
    area->setFixedSize(804, 518 - 19);
    setCentralWidget(area);
    const QPoint origins[MaxPorts] = {{4, 8}, {268, 8}, {4, 255}, {268, 255}, {532, 8}, {532, 255}};
    for (int i = 0; i < MaxPorts; ++i) {
        const QString n = QString::number(i + 1);
        auto* box = new QGroupBox("Port #" + n, area);
        box->setObjectName("gboxPort" + n);
        box->setGeometry(QRect(origins[i], QSize(264, 241)));
        gboxPort[i] = box;

        auto* volts = new SegmentGauge(box);
        volts->setObjectName("segPort" + n + "Volts");
        volts->setGeometry(12, 24, 240, 74);
        volts->setFixedDecimals(3);
        volts->setRange(0, 100);
        volts->setValue(0);
        segPortVolts[i] = volts;

        auto* amps = new SegmentGauge(box);
        amps->setObjectName("segPort" + n + "Amps");
        amps->setGeometry(12, 104, 240, 74);
        amps->setFixedDecimals(-1);
        amps->setRange(0, 1100);
        amps->setSegmentColor(QColor(0xF0, 0xF8, 0xFF));
        amps->setValue(0);
        segPortAmps[i] = amps;

        auto* label = new QLabel("0.00 C", box);
        label->setObjectName("labelTemperature" + n);
        label->setGeometry(16, 184, 120, 24);
        label->setAutoFillBackground(true);
        labelTemperature[i] = label;
    }
}

bool TformMain::event(QEvent* e)
{
    if (e->type() != WindowMessageEvent::type())
        return QMainWindow::event(e);
    const auto* m = static_cast<WindowMessageEvent*>(e);
    switch (m->msg) {
    case WM_PACKETRX: OnPacketRx(m->wParam); break;
    case WM_DEVICECONNECT: OnDeviceConnect(m->wParam); break;
    case WM_GETSERIALNUMBER: OnGetSerialNumber(m->wParam); break;
    case WM_GETFIRMWAREVER: OnGetFirmwareVer(m->wParam); break;
    case WM_GETAPILEVEL: OnGetAPILevel(m->wParam); break;
    case WM_BOOTLOADER: OnBootLoader(m->wParam); break;
    case WM_BOOTPACKETRX: OnBootPacketRx(m->wParam); break;
    default: break;
    }
    return true;
}

void TformMain::PostMessage(unsigned msg, std::uintptr_t wParam)
{
    PostWindowMessage(this, msg, wParam, 0);
}

void TformMain::showEvent(QShowEvent* e)
{
    // Restoring from the taskbar is no new showing: the queue keeps what it holds.
    if (!e->spontaneous())
        link.serial.InitSerialQueues(4096);
    QMainWindow::showEvent(e);
    QTimer::singleShot(0, this, &TformMain::ApplyWindowWidth);
}

void TformMain::closeEvent(QCloseEvent* e)
{
    // The log writes its buffered tail here, and may find the disk full.
    closingFiles_ = true;
    LogFile.close();
    DataFile.close();
    closingFiles_ = false;
    QMainWindow::closeEvent(e);
    // The other windows go with the main window, and the program ends with it even when a
    // nested wait or a modal window is running (the program block ends the loops).
    if (formDebug)
        formDebug->hide();
    if (formHelp)
        formHelp->hide();
    emit closed();
}

void TformMain::keyReleaseEvent(QKeyEvent* e)
{
    // A held key repeats its release; the command acts once per press.
    if (e->isAutoRepeat()) {
        QMainWindow::keyReleaseEvent(e);
        return;
    }
    if (e->key() == Qt::Key_F12) {
        if (DebugWindowAvailable && formDebug)
            formDebug->setVisible(!formDebug->isVisible());
    } else if (e->key() == Qt::Key_F1) {
        if (formHelp)
            formHelp->ShowHelp();
    }
    QMainWindow::keyReleaseEvent(e);
}
