#pragma once
// The date and the time as the user's regional settings write them: the short date format
// and the long time format (without a time-zone name), as 8-bit text.

#include <string>

std::string LocalDateText();
std::string LocalTimeText();
