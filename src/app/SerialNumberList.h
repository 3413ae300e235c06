#pragma once
// The serial-number list file ("SerialNumberList.INI" beside the program): section [Tallowen]
// holds the prefix (Header, "QX0" by default) and the number the next serial number gets
// (Next, 90001 by default); section [TL-Assigned] records every serial number handed out. The
// user's other lines and comments stay as they are.

#include <QString>

#include <stdexcept>
#include <string>

class SerialNumberListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SerialNumberList {
public:
    static constexpr const char* FileName = "SerialNumberList.INI";
    static constexpr int SerialLength = 8;
    // Shown for a serial number of another length than eight, typed or from the list.
    static constexpr const char* BadFormatText = "Serial Number is not correct format";

    // How long a taking waits for another program to let go of the list.
    static constexpr int DefaultLockWaitMs = 5000;

    explicit SerialNumberList(QString path, int lockWaitMs = DefaultLockWaitMs)
        : path_(std::move(path)), lockWaitMs_(lockWaitMs)
    {
    }

    // The serial number the next Take would hand out, without taking it. Throws
    // SerialNumberListError when Next is there but no number, when the serial number is
    // recorded already, or when the list is refused (see Take).
    std::string Peek() const;

    // Hands out the next serial number: records it under [TL-Assigned] with `record` and
    // advances Next, in one write. Throws SerialNumberListError, with nothing handed out and the file
    // unchanged, when the list cannot be read, is no 8-bit text (UTF-16, UTF-32), records
    // numbers but has no Next, when Next is no number, when the serial number it gives is
    // recorded already (Next lags behind the records), the serial number would not have
    // exactly eight characters, or the file cannot be written (see ReplaceFile: also a list
    // with two hard links, or one that nobody may write). A list reached through a link is the
    // file that the link ends at. The taking holds the lock file beside that file (its name
    // with ".lock" behind it), so that two programs on one list never take the same number;
    // when another program holds it longer than the lock wait, the taking is refused.
    std::string Take(const std::string& record);

    const QString& path() const { return path_; }
    // Beside the file that the list's path ends at, links followed.
    QString lockPath() const;

private:
    QString path_;
    int lockWaitMs_;
};
