#pragma once
// What the firmware upgrade window needs of the main window, and nothing more: the folder the
// first open-file dialog starts in, the settings entry that keeps the last HEX folder, and the
// program's log file.

#include <string>

#include <QString>

class UpgradeMainHost {
public:
    virtual ~UpgradeMainHost() = default;
    // The main window's HEX folder ("" when it has none).
    virtual QString StartHexFileDir() const = 0;
    // Stores `dir` under [Setup] "HEX File Dir" in the settings file; throws when the file
    // cannot take it.
    virtual void WriteHEXFileDir(const QString& dir) = 0;
    // Adds one line to the program's log file.
    virtual void WriteLogLine(const std::string& line) = 0;
};
