#include "PICUpgrade.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/Dialogs.h"
#include "upgradecore/DeviceInfo.h"
#include "upgrade/UpgradeMainHost.h"

namespace {

constexpr int ButtonSize = 38;
constexpr int PictureSize = 16;
constexpr qreal PictureScale = 2; // drawn at twice the size, shown at 16 by 16

// A 16 by 16 picture drawn by `draw` in 16-unit coordinates.
QPixmap Picture(const std::function<void(QPainter&)>& draw)
{
    QPixmap pixmap(int(PictureSize * PictureScale), int(PictureSize * PictureScale));
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(PictureScale, PictureScale);
        draw(p);
    }
    pixmap.setDevicePixelRatio(PictureScale);
    return pixmap;
}

// The disabled look of a picture: its grey shades, a little faded.
QPixmap Greyed(const QPixmap& from)
{
    QImage image = from.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int g = 96 + qGray(line[x]) / 2;
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(from.devicePixelRatio());
    return pixmap;
}

QPixmap OpenFolder()
{
    return Picture([](QPainter& p) {
        p.setPen(QPen(QColor(120, 80, 10), 0.8));
        p.setBrush(QColor(222, 170, 50));
        p.drawPolygon(QPolygonF({{1.5, 3}, {6, 3}, {7.5, 4.5}, {13, 4.5}, {13, 13.5}, {1.5, 13.5}}));
        p.setBrush(QColor(250, 212, 100));
        p.drawPolygon(QPolygonF({{3.5, 7}, {15, 7}, {12.5, 13.5}, {1.5, 13.5}}));
    });
}

QPixmap ExitDoor()
{
    return Picture([](QPainter& p) {
        p.setPen(QPen(QColor(70, 45, 20), 0.8));
        p.setBrush(QColor(60, 60, 60));
        p.drawRect(QRectF(2.5, 1.5, 8, 13)); // the doorway
        p.setBrush(QColor(170, 110, 50));
        p.drawPolygon(QPolygonF({{2.5, 1.5}, {7, 3}, {7, 16}, {2.5, 14.5}})); // the door, open
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 170, 60));
        p.drawPolygon(QPolygonF({{9, 6.5}, {12, 6.5}, {12, 4.5}, {15.5, 8}, {12, 11.5}, {12, 9.5}, {9, 9.5}}));
    });
}

QPixmap Tick(const QColor& colour)
{
    return Picture([colour](QPainter& p) {
        QPen pen(colour, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({{2.5, 8.5}, {6.5, 12.5}, {13.5, 3.5}}));
    });
}

QPixmap Cross(const QColor& colour)
{
    return Picture([colour](QPainter& p) {
        p.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    });
}

QPixmap PageIntoChip()
{
    return Picture([](QPainter& p) {
        // The page, its corner folded, with lines of text.
        p.setPen(QPen(QColor(60, 60, 60), 0.7));
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({{1.5, 0.5}, {6.5, 0.5}, {8.5, 2.5}, {8.5, 8.5}, {1.5, 8.5}}));
        p.setPen(QPen(QColor(70, 110, 200), 0.8));
        for (qreal y : {3.0, 4.8, 6.6})
            p.drawLine(QPointF(3, y), QPointF(7, y));
        // The arrow into the chip.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 170, 60));
        p.drawPolygon(QPolygonF({{10.5, 1}, {12.5, 1}, {12.5, 5}, {14.5, 5}, {11.5, 8.5}, {8.5, 5}, {10.5, 5}}));
        // The chip with its pins.
        p.setPen(QPen(QColor(150, 150, 150), 0.8));
        for (qreal x : {5.0, 7.5, 10.0, 12.5}) {
            p.drawLine(QPointF(x, 9), QPointF(x, 10));
            p.drawLine(QPointF(x, 15), QPointF(x, 16));
        }
        p.setPen(QPen(QColor(20, 20, 20), 0.6));
        p.setBrush(QColor(45, 45, 50));
        p.drawRoundedRect(QRectF(3.5, 10, 11, 5), 0.8, 0.8);
    });
}

} // namespace

TformPICUpgrade::TformPICUpgrade(DeviceLink& link, UpgradeMainHost* mainWindow, QWidget* parent)
    : QDialog(parent), Port(link), Utils(*this, Port), mainWindow_(mainWindow)
{
    setObjectName("formPICUpgrade");
    setWindowTitle("Firmware Upgrade");
    // A sizeable frame with the close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    font.setBold(true);
    setFont(font);

    ImageList1 = {OpenFolder(), {}, ExitDoor(), {}, Tick(QColor(30, 160, 50)), {}, Cross(QColor(210, 30, 30)),
                  {}, PageIntoChip(), {}};
    for (int i = 1; i < int(ImageList1.size()); i += 2)
        ImageList1[i] = Greyed(ImageList1[i - 1]);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    menuOptions = MainMenu1->addMenu("Options");
    menuOptions->setObjectName("menuOptions");
    auto item = [this](QMenu* menu, const QString& caption, const char* name, void (TformPICUpgrade::*handler)()) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    menuGetdeviceInfo = item(menuOptions, "Device Info", "menuGetdeviceInfo", &TformPICUpgrade::menuGetdeviceInfoClick);
    menuExtDeviceInfo =
        item(menuOptions, "Extended Device Info", "menuExtDeviceInfo", &TformPICUpgrade::menuExtDeviceInfoClick);
    menuVerify = item(menuOptions, "Verify", "menuVerify", &TformPICUpgrade::menuVerifyClick);
    N1 = menuOptions->addSeparator();
    N1->setObjectName("N1");
    menuReset = item(menuOptions, "Reset PIC", "menuReset", &TformPICUpgrade::menuResetClick);
    menuProgram = MainMenu1->addAction("Program");
    menuProgram->setObjectName("menuProgram");
    connect(menuProgram, &QAction::triggered, this, &TformPICUpgrade::menuProgramClick);
    layout->setMenuBar(MainMenu1);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setIconSize(QSize(PictureSize, PictureSize));
    ToolBar1->setMovable(false);
    auto button = [this](const QString& hint, int picture, const char* name, void (TformPICUpgrade::*handler)()) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setIcon(QIcon(ImageList1[std::size_t(picture)]));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setAutoRaise(true);
        b->setFixedSize(ButtonSize, ButtonSize);
        connect(b, &QToolButton::clicked, this, handler);
        ToolBar1->addWidget(b);
        return b;
    };
    tbtnFileOpen = button("Open File", 0, "tbtnFileOpen", &TformPICUpgrade::tbtnFileOpenClick);
    ToolButton1 = ToolBar1->addSeparator();
    ToolButton1->setObjectName("ToolButton1");
    tbtnProgram = button("Program Device", 8, "tbtnProgram", &TformPICUpgrade::tbtnProgramClick);
    tbtnVerify = button("Verify Device", 5, "tbtnVerify", &TformPICUpgrade::tbtnVerifyClick);
    ToolButton2 = ToolBar1->addSeparator();
    ToolButton2->setObjectName("ToolButton2");
    tbtnClose = button("Exit", 2, "tbtnClose", &TformPICUpgrade::tbtnCloseClick);
    layout->addWidget(ToolBar1);

    memoUpgradeConsole = new QPlainTextEdit(this);
    memoUpgradeConsole->setObjectName("memoUpgradeConsole");
    memoUpgradeConsole->setReadOnly(true);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(13);
    mono.setBold(true);
    memoUpgradeConsole->setFont(mono);
    // No scroll bars until a device information command gives it a vertical one.
    memoUpgradeConsole->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memoUpgradeConsole->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(memoUpgradeConsole, 1);

    resize(500, 241 + MainMenu1->sizeHint().height());
    EEPROMMemory.fill(0);
    // A wait of the core ends at once when the window closes under it.
    Port.SetAbandon([this] { return closing_; });
    FormCreate();
}

TformPICUpgrade::~TformPICUpgrade() = default;

void TformPICUpgrade::FormCreate()
{
    PICHexFileName.clear();
    PICHexFileDir = mainWindow_ ? mainWindow_->StartHexFileDir() : QString();
    for (MemoryRangeRec& r : Utils.DeviceData.MemoryRanges)
        r.MemoryRange = MemNone;
}

void TformPICUpgrade::SetEEPROMMemIndex(int index)
{
    FEEPROMMemIndex = index > 4095 || index < 0 ? 0 : index;
}

void TformPICUpgrade::SetHexImportGood(bool good)
{
    Utils.HexImportGood = good;
    ShowVerifyPicture();
}

void TformPICUpgrade::ShowVerifyPicture()
{
    verifyPicture_ = Utils.HexImportGood ? 4 : 5;
    tbtnVerify->setIcon(QIcon(ImageList1[std::size_t(verifyPicture_)]));
}

QStringList TformPICUpgrade::ConsoleLines() const
{
    const QString text = memoUpgradeConsole->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

void TformPICUpgrade::AddConsoleLine(const std::string& line)
{
    memoUpgradeConsole->appendPlainText(QString::fromStdString(line));
}

// ---- showing and closing ----

void TformPICUpgrade::ShowModal()
{
    if (isVisible())
        return;
    closing_ = false;
    // Lines added while the window was hidden belong to no upgrade, but those of the save
    // made for this one do.
    memoUpgradeConsole->clear();
    if (openingLines_)
        for (const std::string& line : openingLines_())
            AddConsoleLine(line);
    // Nothing may be chosen before the connection to the bootloader has been tried.
    commandRunning_ = true;
    SetCommandsEnabled(false);
    const int showing = ++showings_;
    QTimer::singleShot(0, this, [this, showing] { FormShow(showing); });
    exec();
}

void TformPICUpgrade::FormShow(int showing)
{
    if (showing != showings_)
        return; // a showing that has already ended
    if (!closing_)
        Utils.ConnectBootloader();
    commandRunning_ = false;
    SetCommandsEnabled(true);
    ShowVerifyPicture();
}

void TformPICUpgrade::Close()
{
    if (isVisible())
        reject();
}

void TformPICUpgrade::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TformPICUpgrade::FormClose()
{
    // The command running now ends as failed; the device is told nothing.
    closing_ = true;
}

void TformPICUpgrade::keyPressEvent(QKeyEvent* e)
{
    // Escape does not close the window: only its close box, Exit after the reset, or the
    // bootloader leaving do.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// ---- commands ----

void TformPICUpgrade::RunCommand(const std::function<void()>& command)
{
    if (commandRunning_ || Utils.Busy())
        return;
    commandRunning_ = true;
    SetCommandsEnabled(false);
    command();
    commandRunning_ = false;
    SetCommandsEnabled(true);
    ShowVerifyPicture();
}

void TformPICUpgrade::SetCommandsEnabled(bool enabled)
{
    for (QAction* a : {menuGetdeviceInfo, menuExtDeviceInfo, menuVerify, menuReset, menuProgram})
        a->setEnabled(enabled);
    for (QToolButton* b : {tbtnFileOpen, tbtnProgram, tbtnVerify, tbtnClose})
        b->setEnabled(enabled);
}

bool TformPICUpgrade::SelectHexFile()
{
    OpenFileRequest request;
    request.title = "New HEX File";
    request.directory = PICHexFileDir.isEmpty() ? exeDir_ : PICHexFileDir;
    // File names are case-sensitive here: the upper-case pattern alone would hide "x.hex".
    request.filter = "HEX Files (*.HEX *.hex)";
    const QString chosen = ShowOpenFileDialog(this, request);
    if (chosen.isEmpty())
        return false;
    const QFileInfo info(chosen);
    PICHexFileName = info.absoluteFilePath();
    PICHexFileDir = info.absolutePath();
    if (!PICHexFileDir.endsWith('/'))
        PICHexFileDir += '/';
    if (mainWindow_)
        RememberHexFileDir();
    return true;
}

void TformPICUpgrade::RememberHexFileDir()
{
    // Remembering the folder only saves the user a few clicks next time: a settings file that
    // will not take it must never cost the import the user asked for, least of all while the
    // part waits in its bootloader with no application to go back to.
    try {
        mainWindow_->WriteHEXFileDir(PICHexFileDir);
    } catch (const std::exception& error) {
        const std::string line = std::string("The HEX file's folder could not be remembered: ") + error.what();
        AddConsoleLine(line);
        mainWindow_->WriteLogLine(line);
    }
}

void TformPICUpgrade::tbtnFileOpenClick()
{
    RunCommand([this] {
        if (!SelectHexFile()) {
            AddConsoleLine("No file selected!");
            SetHexImportGood(false);
            return;
        }
        // A file that cannot be read leaves no import behind: Program must never flash the
        // file chosen before this one.
        // A FIFO would hold the open for ever, and a device or a file of gigabytes would be read
        // without end; no PIC18 image comes near the limit.
        const QFileInfo info(PICHexFileName);
        const char* refused = nullptr;
        if (info.exists() && !info.isFile())
            refused = "It is not a regular file.";
        else if (info.size() > MaxHexFileBytes)
            refused = "It is too large for a firmware image.";
        if (refused) {
            SetHexImportGood(false);
            ShowMessage(this, DialogKind::Error,
                        QString("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(PICHexFileName), refused));
            return;
        }
        QFile file(PICHexFileName);
        QByteArray text;
        if (file.open(QIODevice::ReadOnly))
            text = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            SetHexImportGood(false);
            ShowMessage(this, DialogKind::Error,
                        QString("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(PICHexFileName),
                                                                   file.errorString()));
            return;
        }
        SetHexImportGood(Utils.OpenHexData(text.constData(), std::size_t(text.size())));
    });
}

void TformPICUpgrade::ProgramClick()
{
    RunCommand([this] { Utils.ProgramCommand(); });
}

void TformPICUpgrade::VerifyClick()
{
    RunCommand([this] { Utils.VerifyCommand(); });
}

void TformPICUpgrade::ResetClick()
{
    RunCommand([this] { Utils.ResetDevice(); });
}

void TformPICUpgrade::menuGetdeviceInfoClick()
{
    RunCommand([this] {
        memoUpgradeConsole->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        if (!Utils.RequestDeviceInfo()) {
            AddConsoleLine("Unable to retrieve Device info!");
            return;
        }
        for (const std::string& line : DeviceInfoLines(Utils.BootInfo))
            AddConsoleLine(line);
    });
}

void TformPICUpgrade::menuExtDeviceInfoClick()
{
    RunCommand([this] {
        memoUpgradeConsole->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        if (!Utils.RequestExtDeviceInfo())
            return; // the core has said so
        for (const std::string& line : ExtDeviceInfoLines(Utils.ExtBootInfo))
            AddConsoleLine(line);
    });
}
