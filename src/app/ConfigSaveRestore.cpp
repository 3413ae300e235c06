#include "ConfigSaveRestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/PacketTypes.h"
#include "platform/FileReplace.h"
#include "platform/NestedWait.h"

namespace {
const char* const SavedLine = "Config data saved";
const char* const SaveFailedLine = "Config data save failed";
const char* const RestoredLine = "Config data restored";
const char* const RestoreFailedLine = "Config data restore failed";
const char* const KeptLine = "Config data kept: the saved configuration has not been restored yet";
const char* const NotRegular = "is not a regular file";
// A serial number is a few characters; anything longer is not a record of ours.
constexpr int MaxSerialRecordBytes = 64;

enum class ReadOutcome { Read, Missing, NotRegular, Failed };

// Reads at most `maxBytes` of the file at `path`. Only a regular file is read: the open does
// not wait (a FIFO would hold it until someone writes into it) and the type is taken from the
// file opened, so nothing can be swapped in between a look and the read.
ReadOutcome ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* data, QString* reason)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            return ReadOutcome::Missing;
        *reason = QString::fromLocal8Bit(std::strerror(err));
        return ReadOutcome::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadOutcome::NotRegular;
    }
    data->clear();
    char buffer[512];
    ReadOutcome outcome = ReadOutcome::Read;
    while (data->size() < maxBytes) {
        const ssize_t n = ::read(fd, buffer, std::size_t(std::min<qint64>(qint64(sizeof buffer), maxBytes - data->size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = QString::fromLocal8Bit(std::strerror(errno));
            outcome = ReadOutcome::Failed;
            break;
        }
        if (n == 0)
            break;
        data->append(buffer, qsizetype(n));
    }
    ::close(fd);
    return outcome;
}

std::string Native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

// One run at a time: a second save or restore started from inside the first one's wait would
// fill or send the same buffer under its feet.
class BusyGuard {
public:
    explicit BusyGuard(bool& busy) : busy_(busy) { busy_ = true; }
    ~BusyGuard() { busy_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& busy_;
};
} // namespace

ConfigSaveRestore::ConfigSaveRestore(Memory& memory, std::function<int()> memIndex,
                                     std::function<void(int)> setMemIndex)
    : memory_(memory), memIndex_(std::move(memIndex)), setMemIndex_(std::move(setMemIndex)), writeFile_(ReplaceFile)
{
}

QString ConfigSaveRestore::SaveFilePath() const
{
    return QDir(exeDir_).filePath(SaveFileName);
}

QString ConfigSaveRestore::SerialFilePath() const
{
    return QDir(exeDir_).filePath(SerialFileName);
}

ConfigSaveRestore::Pending ConfigSaveRestore::FindPending(int n) const
{
    Pending pending;
    // Only a look: the file itself is read, never opened, here.
    const QFileInfo save(SaveFilePath());
    if (!save.exists())
        return pending;
    if (!save.isFile()) {
        pending.problem = Pending::Problem::NotRegularFile;
        pending.path = SaveFilePath();
        return pending;
    }
    pending.size = save.size();
    QByteArray record;
    QString reason;
    switch (ReadRegularFile(SerialFilePath(), MaxSerialRecordBytes + 1, &record, &reason)) {
    case ReadOutcome::Missing:
        pending.save = WaitingSave::NoRecord;
        break;
    case ReadOutcome::NotRegular:
        pending.problem = Pending::Problem::NotRegularFile;
        pending.path = SerialFilePath();
        return pending;
    case ReadOutcome::Failed:
        pending.problem = Pending::Problem::Unreadable;
        pending.path = SerialFilePath();
        pending.reason = reason;
        return pending;
    case ReadOutcome::Read:
        if (record.size() > MaxSerialRecordBytes) {
            pending.problem = Pending::Problem::Unreadable;
            pending.path = SerialFilePath();
            pending.reason = QStringLiteral("it is not a serial-number record");
            return pending;
        }
        pending.serial = record.trimmed().toStdString();
        // An empty record tells no more than a missing one.
        pending.save = pending.serial.empty()             ? WaitingSave::NoRecord
                       : pending.serial == NoSerialRecord ? WaitingSave::NoSerial
                                                          : WaitingSave::Serial;
        break;
    }
    if (pending.size != n)
        pending.save = WaitingSave::NotASave;
    return pending;
}

QString ConfigSaveRestore::UpdateRefusalText() const
{
    const std::optional<FixtureSerial> serial = host_ ? host_->FixtureSerialNumber() : std::nullopt;
    const Pending pending = FindPending();
    if (!serial || pending.problem != Pending::Problem::None
        || DecideWaitingSave(pending.save, pending.serial, *serial).atFirmwareUpdate != AtFirmwareUpdate::Refuse)
        return {};
    // Every file of the save, so that moving them away leaves nothing that binds.
    const bool record = QFileInfo::exists(SerialFilePath());
    const QString files = record ? QStringLiteral("%1 and %2").arg(QDir::toNativeSeparators(SaveFilePath()),
                                                                   QDir::toNativeSeparators(SerialFilePath()))
                                 : QDir::toNativeSeparators(SaveFilePath());
    const QString moveAway = record ? QStringLiteral("move both files away") : QStringLiteral("move it away");
    switch (pending.save) {
    case WaitingSave::Serial: {
        const QString owner = QString::fromStdString(pending.serial);
        return QStringLiteral("The configuration of fixture %1 is waiting to be restored (%2).\n"
                              "Plug fixture %1 in to restore it, or %3 to update this fixture.")
            .arg(owner, files, moveAway);
    }
    case WaitingSave::NoSerial:
        return QStringLiteral("The configuration of a fixture that reported no serial number is waiting to be "
                              "restored (%1).\n"
                              "Plug that fixture in to restore it, or %2 to update this fixture.")
            .arg(files, moveAway);
    default:
        return QStringLiteral("A configuration saved without a record of its fixture is waiting to be restored (%1).\n"
                              "Whose it is cannot be known, so this fixture's configuration can neither be saved "
                              "over it nor be left unsaved. Plug in the fixture it belongs to (it gets the "
                              "configuration back when it connects), or %2 to update this fixture.")
            .arg(files, moveAway);
    }
}

void ConfigSaveRestore::UpgradeConsole(const std::string& line) const
{
    if (upgradeConsole_)
        upgradeConsole_(line);
}

void ConfigSaveRestore::CommandConsole(const std::string& line) const
{
    if (host_)
        host_->AddCommandConsoleLine(line);
}

void ConfigSaveRestore::FileError(const std::string& what, const QString& reason) const
{
    if (host_)
        host_->ReportFileError(what + " " + QDir::toNativeSeparators(SaveFilePath()).toStdString() + ": "
                               + reason.toStdString());
}

ConfigSaveRestore::Result ConfigSaveRestore::Wait(const std::function<bool()>& done, int boundMs,
                                                  Result timedOut) const
{
    const auto gone = [this] { return !host_->FixtureHeld(); };
    const WaitEnd end = WaitUntil([&] { return done() || gone(); }, boundMs);
    // What was awaited counts even when the fixture left in the same pass.
    if (done())
        return Result::Done;
    if (end == WaitEnd::Quit)
        return Result::Quit;
    return gone() ? Result::FixtureGone : timedOut;
}

ConfigSaveRestore::Result ConfigSaveRestore::SaveConfigData(int n)
{
    // The running index wraps above 4095, so it could never reach a larger count.
    if (busy_ || !host_ || n < 1 || n >= static_cast<int>(memory_.size()))
        return Result::Refused;
    BusyGuard guard(busy_);

    // Without it the save could not say whose it is, nor the rule whose a waiting one is.
    const std::optional<FixtureSerial> serial = host_->FixtureSerialNumber();
    if (!serial)
        return Result::SerialUnknown;

    Result result = Result::Done;
    const Pending pending = FindPending(n);
    switch (pending.problem) {
    case Pending::Problem::None:
        break;
    case Pending::Problem::NotRegularFile:
        host_->ReportFileError("Cannot write " + Native(pending.path) + ": it " + NotRegular);
        result = Result::NotRegularFile;
        break;
    case Pending::Problem::Unreadable:
        host_->ReportFileError("Cannot read " + Native(pending.path) + ": " + pending.reason.toStdString());
        result = Result::FileError;
        break;
    }

    if (result == Result::Done) {
        switch (DecideWaitingSave(pending.save, pending.serial, *serial).atFirmwareUpdate) {
        case AtFirmwareUpdate::DumpAndSave:
            break;
        case AtFirmwareUpdate::Keep:
            // After a failed restore it is the only copy of the configuration, and the fixture
            // may be half restored: a dump now would put the half over the whole.
            UpgradeConsole(KeptLine);
            CommandConsole(KeptLine);
            return Result::Kept;
        case AtFirmwareUpdate::Refuse:
            return pending.save == WaitingSave::NoRecord ? Result::UnknownFixture : Result::OtherFixture;
        case AtFirmwareUpdate::Replace: {
            const std::string line = Native(SaveFilePath()) + " was not a configuration save ("
                                     + std::to_string(pending.size) + " bytes, not " + std::to_string(n)
                                     + "): this fixture's configuration replaces it";
            UpgradeConsole(line);
            CommandConsole(line);
            break;
        }
        }
    }

    if (result == Result::Done) {
        setMemIndex_(0);
        const std::uint8_t dumpRequest[2] = {0, 0}; // memory source 0, index 0
        host_->SendToFixture(PKT_FLASH_DUMP, dumpRequest, 2);
        result = Wait([&] { return memIndex_() >= n; }, bounds_.saveWaitMs, Result::DumpMissing);
    }
    if (result == Result::Done)
        result = WriteSave(n, *serial);
    if (result != Result::Done) {
        UpgradeConsole(SaveFailedLine);
        CommandConsole(SaveFailedLine);
        return result;
    }
    UpgradeConsole(SavedLine);
    CommandConsole(SavedLine);
    return Result::Done;
}

ConfigSaveRestore::Result ConfigSaveRestore::WriteSave(int n, const FixtureSerial& serial)
{
    // The order on disk is what keeps a save file from ever going to the wrong fixture:
    // the record is in place before the save file appears, and the save file goes before its
    // record when it is restored. A crash in between leaves at most a record without a save
    // file, which nothing reads and the next save replaces. Each file is replaced whole or not
    // at all. Every save gets its record, "no serial number" included: without one it would
    // be of unknown origin.
    const std::string record =
        serial.kind == FixtureSerial::Kind::Number ? serial.number : std::string(NoSerialRecord);
    QString error;
    if (!writeFile_(SerialFilePath(), QByteArray::fromStdString(record + "\n"), &error)) {
        host_->ReportFileError(error.toStdString());
        return Result::FileError;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(memory_.data()), n);
    if (!writeFile_(SaveFilePath(), bytes, &error)) {
        host_->ReportFileError(error.toStdString());
        // No save file came of it: its record would only be in the way of the next save. But
        // a file that did reach its place (only the folder's sync failed) keeps its record,
        // or it would go back to whichever fixture connects next.
        if (!QFile::exists(SaveFilePath()))
            QFile::remove(SerialFilePath());
        return Result::FileError;
    }
    return Result::Done;
}

ConfigSaveRestore::Result ConfigSaveRestore::Check4ConfigRestore(int size)
{
    if (!QFile::exists(SaveFilePath()))
        return Result::NoSaveFile;
    return RestoreConfigData(size);
}

ConfigSaveRestore::Result ConfigSaveRestore::RestoreConfigData(int n)
{
    // Block headers run from $80 up to $FF at most.
    const int maxBytes = (0x100 - PKT_CONFIG_BLOCK) * BlockSize;
    if (busy_ || !host_ || n < BlockSize || n > maxBytes || n % BlockSize != 0)
        return Result::Refused;
    BusyGuard guard(busy_);

    setMemIndex_(0);
    Result result = Result::Done;
    std::string reason;
    QByteArray saved;
    QString readError;
    // One byte more than wanted tells a longer file from a good one.
    switch (ReadRegularFile(SaveFilePath(), n + 1, &saved, &readError)) {
    case ReadOutcome::Read:
        break;
    case ReadOutcome::Missing:
        return Result::NoSaveFile;
    case ReadOutcome::NotRegular:
        result = Result::NotRegularFile;
        reason = Native(SaveFilePath()) + " " + NotRegular;
        break;
    case ReadOutcome::Failed:
        FileError("Cannot read", readError);
        result = Result::FileError;
        reason = "cannot read " + Native(SaveFilePath());
        break;
    }

    if (result == Result::Done) {
        Pending pending = FindPending(n);
        // What was read is what would be sent: its size decides, not the look before.
        if (pending.problem == Pending::Problem::None && saved.size() != n)
            pending.save = WaitingSave::NotASave;
        const std::optional<FixtureSerial> here = host_->FixtureSerialNumber();
        if (pending.problem == Pending::Problem::NotRegularFile) {
            result = Result::NotRegularFile;
            reason = Native(pending.path) + " " + NotRegular;
        } else if (pending.problem == Pending::Problem::Unreadable) {
            result = Result::FileError;
            reason = "cannot read " + Native(pending.path) + ": " + pending.reason.toStdString();
        } else if (!here) {
            result = Result::SerialUnknown;
            reason = "the fixture has not reported its serial number";
        } else if (DecideWaitingSave(pending.save, pending.serial, *here).atConnection != AtConnection::Restore) {
            if (pending.save == WaitingSave::NotASave) {
                // A file cut short (or grown) is not the configuration that was saved: sending
                // part of it, or sending zeros for the rest, would corrupt the fixture's settings.
                result = Result::WrongFileSize;
                reason = Native(SaveFilePath()) + " is not " + std::to_string(n) + " bytes long";
            } else {
                // Another fixture's calibration would be wrong in this one, and the file is the
                // only copy the fixture it came from has.
                result = Result::OtherFixture;
                const std::string owner = pending.save == WaitingSave::Serial
                                              ? "fixture " + pending.serial
                                              : std::string("a fixture that reported no serial number");
                const std::string fixture = here->kind == FixtureSerial::Kind::Number ? here->number
                                            : here->kind == FixtureSerial::Kind::NoNumber
                                                ? std::string("this fixture, which reported no serial number")
                                                : std::string("this fixture, whose serial number is unknown");
                reason = "the saved configuration belongs to " + owner + ", not to " + fixture;
            }
        }
    }

    if (result == Result::Done) {
        std::copy_n(reinterpret_cast<const std::uint8_t*>(saved.constData()), n, memory_.begin());
        // The blocks are sent from the file's bytes, not from the shared buffer, so a dump
        // arriving meanwhile cannot change what goes back.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(saved.constData());
        int offset = 0;
        for (; offset < n && result == Result::Done; offset += BlockSize)
            result = SendConfigBlock(offset, bytes + offset);
        const int block = offset / BlockSize - 1;
        if (result == Result::AckMissing)
            reason = "block " + std::to_string(block) + " not acknowledged";
        else if (result == Result::NotSent)
            reason = "block " + std::to_string(block) + " could not be sent";
        else if (result == Result::FixtureGone)
            reason = "fixture unplugged";
    }

    if (result != Result::Done) {
        CommandConsole(RestoreFailedLine);
        // Nobody is left to read it when the program is closing.
        if (result != Result::Quit)
            RestoreFailed(reason);
        return result;
    }
    CommandConsole(RestoredLine);
    // Left in place, the same bytes would be sent again at every connection, over whatever
    // the fixture has been set to since. The save file goes first: see WriteSave.
    QFile file(SaveFilePath());
    if (!file.remove()) {
        FileError("Cannot delete", file.errorString());
        return Result::Done;
    }
    QFile record(SerialFilePath());
    if (record.exists() && !record.remove())
        host_->ReportFileError("Cannot delete " + Native(SerialFilePath()) + ": " + record.errorString().toStdString());
    return Result::Done;
}

void ConfigSaveRestore::RestoreFailed(const std::string& reason) const
{
    host_->StatusText(std::string(RestoreFailedLine) + ": " + reason);
}

ConfigSaveRestore::Result ConfigSaveRestore::SendConfigBlock(int offset, const std::uint8_t* bytes)
{
    host_->ClearAckReceived();
    const auto header = static_cast<std::uint8_t>(PKT_CONFIG_BLOCK + offset / BlockSize);
    // The header byte travels as the packet type, the block's bytes as its payload.
    if (!host_->SendToFixture(header, bytes, BlockSize))
        return host_->FixtureHeld() ? Result::NotSent : Result::FixtureGone;
    return Wait([this] { return host_->AckReceived(); }, bounds_.ackWaitMs, Result::AckMissing);
}
