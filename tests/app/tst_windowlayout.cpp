// Every caption fits its control. The windows were drawn for Arial; a machine without it
// (a fresh Debian has DejaVu Sans only) draws them in a wider font, so the check runs with
// DejaVu Sans in place of the fonts the windows ask for.

#include <QAbstractButton>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>
#include <QtTest>

#include "AppHarness.h"
#include "app/HelpScreen.h"
#include "app/StandAlone.h"
#include "link/PacketDispatcher.h"

namespace {
bool InStatusBar(const QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (qobject_cast<const QStatusBar*>(w))
            return true;
    return false;
}

// What the toolkit says each captioned control needs, against what the window gives it.
QStringList Clipped(QWidget* window)
{
    QStringList clipped;
    auto check = [&](QWidget* w, const QString& text, int need, int has) {
        if (w->isVisibleTo(window) && has < need)
            clipped << QString("%1 \"%2\": %3 of %4 pixels").arg(w->metaObject()->className(), text).arg(has).arg(need);
    };
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (b->text().isEmpty())
            continue;
        // A tool button's hint pads its one symbol for a toolbar; it needs the symbol's room.
        const bool tool = qobject_cast<QToolButton*>(b);
        check(b, b->text(), tool ? b->fontMetrics().horizontalAdvance(b->text()) : b->sizeHint().width(), b->width());
    }
    for (QLabel* l : window->findChildren<QLabel*>()) {
        // The status bar's texts are messages, which a long one may outgrow; not captions.
        if (l->text().isEmpty() || l->wordWrap() || InStatusBar(l))
            continue;
        check(l, l->text(), l->sizeHint().width(), l->width());
        check(l, l->text(), l->sizeHint().height(), l->height());
    }
    for (QGroupBox* g : window->findChildren<QGroupBox*>())
        check(g, g->title(), g->fontMetrics().horizontalAdvance(g->title()), g->width());
    for (QHeaderView* h : window->findChildren<QHeaderView*>())
        for (int i = 0; i < h->count(); ++i)
            check(h, h->model()->headerData(i, h->orientation()).toString(), h->sectionSizeHint(i), h->sectionSize(i));
    return clipped;
}

// How the status bar panel showing `text` falls short of showing it whole within the main
// window; empty when it shows all of it.
QString CutShort(const QString& text)
{
    QLabel* panel = nullptr;
    for (QLabel* l : formMain->sbarInfo->findChildren<QLabel*>())
        if (l->isVisibleTo(formMain) && l->text() == text)
            panel = l;
    if (!panel)
        return QString("no panel shows \"%1\"").arg(text);
    const int needs = panel->fontMetrics().horizontalAdvance(text) + 2 * panel->frameWidth() + 2 * panel->margin();
    const int left = panel->mapTo(formMain, QPoint(0, 0)).x();
    const int right = left + panel->width();
    if (panel->width() < needs)
        return QString("\"%1\": %2 of %3 pixels").arg(text).arg(panel->width()).arg(needs);
    if (left < 0 || right > formMain->width())
        return QString("\"%1\": from %2 to %3 of %4").arg(text).arg(left).arg(right).arg(formMain->width());
    return {};
}
} // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void captionsFit_data();
    void captionsFit();
    void dumpLinesFitTheConsole();
    void serialNumberPanelKeepsItsText_data();
    void serialNumberPanelKeepsItsText();
    void restoreTextsFitBesideTheSerialNumber_data();
    void restoreTextsFitBesideTheSerialNumber();
};

void WindowLayoutTest::initTestCase()
{
    QVERIFY2(QFontDatabase::families().contains("DejaVu Sans"), "needs the fonts-dejavu-core package");
    for (const char* family : {"Arial", "Source Sans Pro", "Courier New"})
        QFont::insertSubstitution(family, "DejaVu Sans");
}

void WindowLayoutTest::captionsFit_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("rack");
    QTest::newRow("main window, four ports") << "main" << false;
    QTest::newRow("main window, six ports") << "main" << true;
    QTest::newRow("command window") << "command" << false;
    QTest::newRow("stand-alone window") << "standalone" << false;
    QTest::newRow("help window") << "help" << false;
}

void WindowLayoutTest::captionsFit()
{
    QFETCH(QString, window);
    QFETCH(bool, rack);
    AppHarness h;
    if (rack) {
        QVERIFY(h.startConnected(std::make_shared<SimFixture>(AppHarness::fixtureConfig(true))));
        QCOMPARE(formMain->MaxPortsDisplayed(), 6);
    } else {
        h.start();
    }
    QWidget* shown = formMain;
    if (window == "command")
        shown = formDebug;
    else if (window == "standalone")
        shown = formStandAlone;
    else if (window == "help")
        shown = formHelp;
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    const QStringList clipped = Clipped(shown);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));
}

// The command window's console shows the fixture's memory-dump lines whole, whatever their
// bytes: no horizontal scrolling, at the window's designed height.
void WindowLayoutTest::dumpLinesFitTheConsole()
{
    AppHarness h;
    h.start();
    formDebug->show();
    QVERIFY(QTest::qWaitForWindowExposed(formDebug));
    QPlainTextEdit* console = formDebug->memoConsole;
    // Each byte value filling a line, at the last address of four digits, and two lines of
    // mixed bytes: the widest line a dump can bring in any one font is among them.
    std::uint8_t bytes[16];
    for (int value = 0; value <= 0xFF; ++value) {
        std::fill(std::begin(bytes), std::end(bytes), std::uint8_t(value));
        formDebug->AddConsoleLine(QString::fromLatin1(PacketDispatcher::MemoryDumpLine(0xFFF0, bytes)));
    }
    for (int start : {0x41, 0x7F}) {
        for (int i = 0; i < 16; ++i)
            bytes[i] = std::uint8_t(start + i * 9);
        formDebug->AddConsoleLine(QString::fromLatin1(PacketDispatcher::MemoryDumpLine(0x1230, bytes)));
    }
    QCoreApplication::processEvents();
    QCOMPARE(console->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(formDebug->height(), 515);
    QVERIFY(formDebug->width() >= 494);
}

void WindowLayoutTest::serialNumberPanelKeepsItsText_data()
{
    QTest::addColumn<bool>("rack");
    QTest::newRow("four ports") << false;
    QTest::newRow("six ports") << true;
}

// The first panel takes what the S/N panel leaves, and a long message there is cut, never
// the serial number and firmware version beside it.
void WindowLayoutTest::serialNumberPanelKeepsItsText()
{
    QFETCH(bool, rack);
    AppHarness h;
    SimFixture::Config config = AppHarness::fixtureConfig(rack);
    config.serialNumber = "QX090777";
    QVERIFY(h.startConnected(std::make_shared<SimFixture>(config)));
    QVERIFY(QTest::qWaitForWindowExposed(formMain));
    const QString serial = h.panel(1);
    QVERIFY2(serial.startsWith("S/N: QX090777 Firmware Ver: "), qPrintable(serial));
    formMain->SbarInfoMsg("Config data restore failed: the saved configuration belongs to the fixture with serial "
                          "number QX090001, not to this one (QX090777)",
                          0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    QLabel* panel = nullptr;
    for (QLabel* l : formMain->sbarInfo->findChildren<QLabel*>())
        if (l->isVisibleTo(formMain) && l->text() == serial)
            panel = l;
    QVERIFY(panel);
    const int needs = panel->fontMetrics().horizontalAdvance(serial) + 2 * panel->frameWidth() + 2 * panel->margin();
    QVERIFY2(panel->width() >= needs, qPrintable(QString("%1 of %2 pixels").arg(panel->width()).arg(needs)));
    // Within the window, not pushed past its edge.
    const int right = panel->mapTo(formMain, QPoint(panel->width(), 0)).x();
    QVERIFY2(right <= formMain->width(), qPrintable(QString("ends at %1 of %2").arg(right).arg(formMain->width())));
}

void WindowLayoutTest::restoreTextsFitBesideTheSerialNumber_data()
{
    QTest::addColumn<bool>("rack");
    QTest::addColumn<QByteArray>("record"); // beside the save; empty: none
    QTest::addColumn<int>("silentBlock");   // the block the fixture never acknowledges; -1: none
    QTest::addColumn<int>("size");          // of the save file
    QTest::addColumn<QString>("status");
    // The longest texts a restore leaves in the first panel: the owner's serial number, and
    // the last block's two-digit number.
    for (const bool rack : {false, true}) {
        const char* const ports = rack ? "six ports" : "four ports";
        QTest::addRow("another unit's save, %s", ports)
            << rack << QByteArray("QX090001\n") << -1 << 256 << "Config of QX090001 not restored";
        QTest::addRow("a new unit's save, %s", ports)
            << rack << QByteArray("(no serial number)\n") << -1 << 256 << "Config of a new unit not restored";
        QTest::addRow("an unknown unit's save, %s", ports)
            << rack << QByteArray("(serial unknown)\n") << -1 << 256 << "Config of unknown unit not restored";
        QTest::addRow("last block unanswered, %s", ports)
            << rack << QByteArray() << 15 << 256 << "Config restore: block 15 unanswered";
        QTest::addRow("a file that is no save, %s", ports)
            << rack << QByteArray("QX090001\n") << -1 << 257 << "Config file is no save: not restored";
    }
}

// What a restore says on the status bar is short enough to stand whole in the first panel,
// with the S/N panel beside it whole too, in either window width.
void WindowLayoutTest::restoreTextsFitBesideTheSerialNumber()
{
    QFETCH(bool, rack);
    QFETCH(QByteArray, record);
    QFETCH(int, silentBlock);
    QFETCH(int, size);
    QFETCH(QString, status);
    AppHarness h;
    {
        QFile save(h.path("EEPROMSave.bin"));
        QVERIFY(save.open(QIODevice::WriteOnly));
        QCOMPARE(save.write(QByteArray(size, char(0x5A))), qint64(size));
    }
    if (!record.isEmpty()) {
        QFile serial(h.path("EEPROMSave.serial"));
        QVERIFY(serial.open(QIODevice::WriteOnly));
        QCOMPARE(serial.write(record), qint64(record.size()));
    }
    SimFixture::Config config = AppHarness::fixtureConfig(rack);
    config.serialNumber = "QX090777";
    auto fixture = std::make_shared<SimFixture>(config);
    if (silentBlock >= 0)
        fixture->setSilent(quint8(0x80 + silentBlock));
    h.writeFixtureSettings();
    h.start(fixture);
    formMain->ConfigTransfer()->SetBounds({5000, 150});
    QTRY_VERIFY_WITH_TIMEOUT(h.consoleHas("Config data restore failed"), 5000);
    QVERIFY(QTest::qWaitForWindowExposed(formMain));
    QCOMPARE(formMain->MaxPortsDisplayed(), rack ? 6 : 4);
    QVERIFY(!formMain->sbarInfo->SimplePanel());
    const QString shown = h.panel(0);
    QCOMPARE(shown, status);
    const QString serial = h.panel(1);
    QVERIFY2(serial.startsWith("S/N: QX090777 Firmware Ver: "), qPrintable(serial));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString cut = QStringList{CutShort(shown), CutShort(serial)}.join(' ').trimmed();
    QVERIFY2(cut.isEmpty(), qPrintable(cut));
}

QTEST_MAIN(WindowLayoutTest)
#include "tst_windowlayout.moc"
