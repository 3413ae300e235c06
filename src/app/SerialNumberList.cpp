#include "SerialNumberList.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/IniFile.h"
#include "platform/ResolvedFilePath.h"
#include "platform/RetryOnEintr.h"

namespace {

const char* const Section = "Tallowen";
const char* const AssignedSection = "TL-Assigned";
const char* const FirstNumber = "90001";
const char* const ListKind = "serial-number list file";

// A garbled value can be megabytes long; a message box would take seconds to lay it out.
std::string Shown(const std::string& text)
{
    constexpr std::size_t ShownChars = 100;
    return text.size() > ShownChars ? text.substr(0, ShownChars) + "..." : text;
}

// The number the next serial number gets. Missing means the first; anything but a whole
// decimal number is refused, since starting over would hand out numbers a second time.
long long NextNumber(const IniFile& file)
{
    const std::string text = file.ReadString(Section, "Next", FirstNumber);
    long long value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc() || end != last || value < INT_MIN || value >= INT_MAX)
        throw SerialNumberListError("The serial-number list file \"" + QFileInfo(file.path()).absoluteFilePath().toStdString()
                                    + "\" holds Next=" + Shown(text) + ", which is not a serial number's count; no serial number was taken");
    return value;
}

std::string Header(const IniFile& file) { return file.ReadString(Section, "Header", "QX0"); }

std::string SerialFrom(const IniFile& file, long long number) { return Header(file) + std::to_string(number); }

std::string Absolute(const QString& path) { return QFileInfo(path).absoluteFilePath().toStdString(); }

// The recorded serial number with the list's prefix and the highest number, `serial` (whose
// number is `number`) when none is higher. Keys are compared without letter case, as the
// list is read.
std::string HighestRecorded(const IniFile& file, const std::string& serial, long long number)
{
    const std::string header = Header(file);
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    auto sameLetters = [&](char a, char b) { return lower(a) == lower(b); };
    std::string highest = serial;
    for (const std::string& key : file.Keys(AssignedSection)) {
        if (key.size() <= header.size() || !std::equal(header.begin(), header.end(), key.begin(), sameLetters)
            || key[header.size()] < '0' || key[header.size()] > '9')
            continue;
        long long value = 0;
        const auto [end, ec] = std::from_chars(key.data() + header.size(), key.data() + key.size(), value);
        if (ec == std::errc() && end == key.data() + key.size() && value > number) {
            number = value;
            highest = key;
        }
    }
    return highest;
}

// The serial number that `number` gives, refused when it is recorded already: a Next that lags
// behind the records (a backup put back, a hand edit) would hand those numbers out a second
// time and overwrite their records.
std::string UnrecordedSerial(const IniFile& file, long long number)
{
    const std::string serial = SerialFrom(file, number);
    if (file.HasKey(AssignedSection, serial))
        throw SerialNumberListError("The serial-number list file \"" + Absolute(file.path()) + "\" already records " + Shown(serial)
                                    + " under [" + AssignedSection + "], which Next=" + std::to_string(number)
                                    + " would hand out again (the highest number recorded is "
                                    + Shown(HighestRecorded(file, serial, number)) + "); set Next to the number after the "
                                    + "highest one handed out. No serial number was taken");
    return serial;
}

// The encoding of a list that is no 8-bit text, or nothing. Read as 8-bit text, such a list
// has no Next, and lines appended to it would be garbage to the editor that saved it.
std::string WideEncoding(const QByteArray& bytes)
{
    if (bytes.startsWith(QByteArrayView("\xFF\xFE\0\0", 4)))
        return "UTF-32 (little-endian, with a byte-order mark)";
    if (bytes.startsWith(QByteArrayView("\0\0\xFE\xFF", 4)))
        return "UTF-32 (big-endian, with a byte-order mark)";
    if (bytes.startsWith("\xFF\xFE"))
        return "UTF-16 (little-endian, with a byte-order mark)";
    if (bytes.startsWith("\xFE\xFF"))
        return "UTF-16 (big-endian, with a byte-order mark)";
    if (bytes.contains('\0'))
        return "UTF-16 or UTF-32 (it holds NUL bytes)";
    return {};
}

SerialNumberListError CannotRead(const QString& file, const std::string& reason)
{
    return SerialNumberListError("Cannot read the serial-number list file \"" + Absolute(file) + "\" (" + reason
                                 + "); no serial number was taken");
}

// Refuses a list that cannot be read as the program writes it.
void CheckList(const IniFile& list)
{
    const QString& file = list.path();
    const std::string where = std::string("The serial-number list file \"") + Absolute(file) + "\"";
    if (!list.readError().isEmpty())
        throw CannotRead(file, list.readError().toStdString());
    if (const std::string encoding = WideEncoding(list.bytes()); !encoding.empty())
        throw SerialNumberListError(where + " is saved as " + encoding
                                    + ", not as 8-bit text; save it as ANSI or UTF-8 text. No serial number was taken");
    // Starting again at the first number would hand out every recorded number a second time.
    if (list.HasKeys(AssignedSection) && !list.HasKey(Section, "Next"))
        throw SerialNumberListError(where + " records serial numbers under [" + AssignedSection + "] but has no Next under ["
                                    + Section + "]; set Next to the number after the last one handed out. No serial number was taken");
}

// A list in a folder that this user may not enter is named as the list that cannot be read,
// rather than by the lock file that cannot be opened beside it.
void CheckReachable(const QString& listFile)
{
    struct stat st {};
    if (::stat(QFile::encodeName(listFile).constData(), &st) != 0 && errno != ENOENT)
        throw CannotRead(listFile, std::strerror(errno));
}

// The list's lock, held while one taking reads Next, records the number and advances Next.
// An flock on a file of its own: the system lets go of it when the holder ends, however it
// ends, so a program that crashed never leaves the list locked.
// A program taking numbers in a row lets go of the flock for microseconds only, so a waiter
// that merely tried now and then would seldom find it free. A waiter therefore first takes a
// gate (a lock on the lock file's first byte; such locks, like flock, belong to the open file
// and go with it) and keeps it while it waits: the holder, to take the list again, must pass
// the gate, so the waiter comes in first.
class ListLock {
public:
    ListLock(const QString& listPath, const QString& lockPath, int waitMs)
    {
        Open(listPath, lockPath);
        if (fd_ < 0)
            throw SerialNumberListError("Cannot open the lock file \"" + Absolute(lockPath) + "\" of the serial-number list ("
                                        + std::strerror(errno) + "); no serial number was taken");
        QElapsedTimer waited;
        waited.start();
        bool gated = false;
        for (;;) {
            if (!gated)
                gated = Taken(SetGate(writable_ ? F_WRLCK : F_RDLCK), lockPath);
            if (gated && Taken(TakeFlock(), lockPath))
                break;
            if (waited.elapsed() >= waitMs) {
                ::close(fd_);
                throw SerialNumberListError("The serial-number list file \"" + Absolute(listPath)
                                            + "\" is in use by another program (its lock file \"" + Absolute(lockPath)
                                            + "\" stayed taken for " + std::to_string((waitMs + 999) / 1000)
                                            + " s); no serial number was taken. Try again.");
            }
            const timespec pause{0, 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        SetGate(F_UNLCK); // should this fail, closing the file opens the gate
    }
    ~ListLock() { ::close(fd_); } // lets go of the lock (and the gate)
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    // Every user who may take numbers must be able to lock: a new lock file gets the list's
    // group, and its permission bits on top of what the umask leaves (never fewer: a lock file
    // outlives a list that was unreadable for a while). One that this user may not write (left
    // by another user) is locked through a read-only descriptor, on which flock works as well.
    // On such a descriptor the gate is a read lock: it still holds off a holder that can
    // write; only two read-only users are not gated against each other.
    void Open(const QString& listPath, const QString& lockPath)
    {
        const QByteArray name = QFile::encodeName(lockPath);
        fd_ = RetryOnEintr([&] { return ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
        if (fd_ >= 0) {
            // Best effort: the lock works in any case for this user, and a user of the group
            // who cannot write it still locks it read-only.
            struct stat list {}, made {};
            if (::stat(QFile::encodeName(listPath).constData(), &list) == 0 && ::fstat(fd_, &made) == 0) {
                [[maybe_unused]] const int kept = ::fchown(fd_, uid_t(-1), list.st_gid);
                [[maybe_unused]] const int set = ::fchmod(fd_, (made.st_mode | list.st_mode) & 0666);
            }
            return;
        }
        if (errno != EEXIST)
            return;
        fd_ = RetryOnEintr([&] { return ::open(name.constData(), O_RDWR | O_CLOEXEC); });
        if (fd_ >= 0 || (errno != EACCES && errno != EPERM && errno != EROFS))
            return;
        writable_ = false;
        fd_ = RetryOnEintr([&] { return ::open(name.constData(), O_RDONLY | O_CLOEXEC); });
    }

    // Each returns 0 or the call's errno.
    int SetGate(short type) const
    {
        struct flock gate {};
        gate.l_type = type;
        gate.l_whence = SEEK_SET;
        gate.l_start = 0;
        gate.l_len = 1;
        return RetryOnEintr([&] { return ::fcntl(fd_, F_OFD_SETLK, &gate); }) == 0 ? 0 : errno;
    }
    int TakeFlock() const
    {
        return RetryOnEintr([&] { return ::flock(fd_, LOCK_EX | LOCK_NB); }) == 0 ? 0 : errno;
    }

    // Whether the lock was taken; held by another, it was not. Any other failure refuses the taking.
    bool Taken(int err, const QString& lockPath)
    {
        if (err == 0)
            return true;
        if (err == EWOULDBLOCK || err == EACCES) // what flock and fcntl say of a lock held
            return false;
        ::close(fd_);
        throw SerialNumberListError("Cannot lock the serial-number list with \"" + Absolute(lockPath) + "\" ("
                                    + std::strerror(err) + "); no serial number was taken");
    }

    int fd_ = -1;
    bool writable_ = true;
};

} // namespace

QString SerialNumberList::lockPath() const { return ResolvedFilePath(path_) + ".lock"; }

std::string SerialNumberList::Peek() const
{
    try {
        const IniFile file(ResolvedFilePath(path_), QString::fromLatin1(ListKind));
        CheckList(file);
        return UnrecordedSerial(file, NextNumber(file));
    } catch (const IniFileError& e) {
        throw SerialNumberListError(e.what());
    }
}

std::string SerialNumberList::Take(const std::string& record)
{
    try {
        // Resolved once: the lock and every write are then on the one file that each link to
        // the list reaches, and the links stay links.
        const QString listFile = ResolvedFilePath(path_);
        CheckReachable(listFile);
        const ListLock lock(listFile, listFile + ".lock", lockWaitMs_);
        IniFile file(listFile, QString::fromLatin1(ListKind));
        CheckList(file);
        const long long number = NextNumber(file);
        const std::string serial = UnrecordedSerial(file, number);
        // The fixture keeps eight characters: a longer number cut to eight would repeat one
        // handed out before (after QX099999 every fixture would get QX010000).
        if (serial.size() != static_cast<std::size_t>(SerialLength))
            throw SerialNumberListError(BadFormatText);
        // The record and Next in one replacement: a list left with the record alone would be
        // refused from then on (records but no Next), had it no Next before.
        file.WriteStrings({{AssignedSection, serial, record}, {Section, "Next", std::to_string(number + 1)}});
        return serial;
    } catch (const IniFileError& e) {
        throw SerialNumberListError(e.what());
    }
}
