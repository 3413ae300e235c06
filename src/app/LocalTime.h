#pragma once
// The date and the time as the user's regional settings write them: the short date format
// and the long time format (without a time-zone name), as 8-bit text.

#include <QLocale>
#include <QString>

#include <string>

std::string LocalDateText(const QLocale& locale = QLocale::system());
std::string LocalTimeText(const QLocale& locale = QLocale::system());
// The long time format of `locale` without its time-zone part.
QString ClockTimeFormat(const QLocale& locale);
