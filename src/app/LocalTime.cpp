#include "LocalTime.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

std::string LocalDateText()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toLatin1().toStdString();
}

std::string LocalTimeText()
{
    // Qt's long time format names the time zone; the files carry the clock time only.
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression("\\s*t+\\s*$"));
    format.remove(QRegularExpression("^\\s*t+\\s*"));
    format.replace(QRegularExpression("\\s+t+(?=\\s)"), QString());
    return QLocale::system().toString(QTime::currentTime(), format).toLatin1().toStdString();
}
