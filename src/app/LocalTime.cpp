#include "LocalTime.h"

#include <QDateTime>
#include <QRegularExpression>

std::string LocalDateText(const QLocale& locale)
{
    // The system's 8-bit text: the files are 8-bit, and on this system that is its own encoding.
    return locale.toString(QDate::currentDate(), QLocale::ShortFormat).toLocal8Bit().toStdString();
}

QString ClockTimeFormat(const QLocale& locale)
{
    // Qt's long time format names the time zone; the files carry the clock time only.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression("\\s*t+\\s*$"));
    format.remove(QRegularExpression("^\\s*t+\\s*"));
    format.replace(QRegularExpression("\\s+t+(?=\\s)"), QString());
    return format;
}

std::string LocalTimeText(const QLocale& locale)
{
    return locale.toString(QTime::currentTime(), ClockTimeFormat(locale)).toLocal8Bit().toStdString();
}
