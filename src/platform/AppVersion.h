#pragma once
// The program's version, from the build.

#include <QString>

// "major.minor.patch.build" with decimal numbers and no leading zeros.
QString GetAppVersion();

// Turns a version of one to four dot-separated numbers (0 to 65535 each) into that text;
// missing parts are 0. Throws std::runtime_error for anything else.
QString FormatAppVersion(const QString& version);
