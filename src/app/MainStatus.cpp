// Status texts, console lines and the log file of the main window.

#include "Main.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>

#include "DebugWindow.h"
#include "LocalTime.h"
#include "StatusBar.h"

namespace {
const char* const LogFileName = "LogFile-Tallowen_Combo.txt";
}

// A negative panel means the general slot: the simple text in simple mode, otherwise panel 0.
// Every message is also copied to the debug console.
void TformMain::SbarInfoMsg(const std::string& msg, int panel)
{
    // Latin-1 maps each byte to one character, so no byte of the message is dropped.
    const QString text = QString::fromLatin1(msg);
    if (panel < 0) {
        if (sbarInfo->SimplePanel())
            sbarInfo->SetSimpleText(text);
        else
            sbarInfo->SetPanelText(0, text);
    } else {
        sbarInfo->SetPanelText(panel, text);
    }
    WriteDebugString(msg);
}

void TformMain::WriteDebugString(const std::string& line)
{
    if (formDebug)
        formDebug->AddConsoleLine(QString::fromLatin1(line));
}

void TformMain::DumpQ()
{
    LogFile.write(link.serial.FormatQueueDump());
}

void TformMain::WriteLogLine(const std::string& line)
{
    LogFile.writeLine(line);
}

void TformMain::StartLogFile()
{
    // The failure handler adds a note, since after a failure the log takes no more text.
    LogFile.setFailureHandler([this](const std::string& m) { ReportFileFailure(m + " (logging stops)"); });
    // The queue dumps alone fill about 1.5 GB a day at the fastest rate; the disk is left to
    // the data file.
    LogFile.setSizeLimit(options_.logSizeLimit, "Logging stopped at the size limit of "
                                                    + std::to_string(options_.logSizeLimit) + " bytes");
    LogFile.setFreeSpaceReserve(options_.logFreeSpaceReserve, "Logging stopped: less than "
                                                                   + std::to_string(options_.logFreeSpaceReserve)
                                                                   + " bytes free on the disk");
    // Create mode starts a fresh log at each program start, whereas the data file is appended to.
    if (!LogFile.open(LogFileName, TextFileWriter::Mode::Create))
        return;
    LogFile.writeLine("Program Start on " + LocalDateText() + " " + LocalTimeText());
    LogFile.writeLine("");
}
