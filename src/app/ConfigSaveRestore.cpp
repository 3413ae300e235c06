#include "ConfigSaveRestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/PacketTypes.h"
#include "platform/FileReplace.h"
#include "platform/NestedWait.h"
#include "platform/RetryOnEintr.h"

namespace {
const char* const SavedLine = "Config data saved";
const char* const SaveFailedLine = "Config data save failed";
const char* const RestoredLine = "Config data restored";
const char* const RestoreFailedLine = "Config data restore failed";
const char* const KeptLine = "Config data kept: the saved configuration has not been restored yet";
const char* const NotRegular = "is not a regular file";
const char* const RestoreFailedStatus = "Config restore failed";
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
        const std::size_t want = std::size_t(std::min<qint64>(qint64(sizeof buffer), maxBytes - data->size()));
        const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer, want); });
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

// Who a waiting save belongs to, as its record says, in a sentence.
std::string OwnerOf(const ConfigSaveRestore::Pending& pending)
{
    switch (pending.save) {
    case WaitingSave::Serial:
        return "fixture " + pending.serial;
    case WaitingSave::NoSerial:
        return "a fixture that reported no serial number";
    case WaitingSave::UnknownSerial:
        return "a fixture whose serial number was unknown";
    default:
        return "a fixture it holds no record of";
    }
}

// The same, short enough for the status bar.
std::string ShortOwnerOf(const ConfigSaveRestore::Pending& pending)
{
    switch (pending.save) {
    case WaitingSave::Serial:
        return pending.serial;
    case WaitingSave::NoSerial:
        return "a new unit";
    default:
        return "unknown unit";
    }
}

// The fixture held, in a sentence.
std::string Describe(const FixtureIdentity& fixture)
{
    std::string text;
    switch (fixture.serial) {
    case FixtureIdentity::Serial::Number:
        text = fixture.number;
        break;
    case FixtureIdentity::Serial::None:
        text = "this fixture, which reported no serial number";
        break;
    case FixtureIdentity::Serial::Unknown:
        text = "this fixture, whose serial number is unknown";
        break;
    }
    if (fixture.cameBack)
        text += fixture.serial == FixtureIdentity::Serial::Number ? ", which came back from its upgrade"
                                                                   : ", though it came back from its upgrade";
    return text;
}

// Renames `from` to `to` unless `to` exists: a file set aside never takes another's place.
bool RenameNoReplace(const QString& from, const QString& to, int* error)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    *error = errno;
    return false;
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
        pending.hasRecord = true;
        pending.serial = record.trimmed().toStdString();
        // An empty record tells no more than a missing one.
        pending.save = pending.serial.empty()                  ? WaitingSave::NoRecord
                       : pending.serial == NoSerialRecord      ? WaitingSave::NoSerial
                       : pending.serial == UnknownSerialRecord ? WaitingSave::UnknownSerial
                                                               : WaitingSave::Serial;
        break;
    }
    if (pending.size != n)
        pending.save = WaitingSave::NotASave;
    return pending;
}

QString ConfigSaveRestore::UpdateRefusalText() const
{
    const std::optional<FixtureIdentity> fixture = host_ ? host_->HeldFixtureIdentity() : std::nullopt;
    const Pending pending = FindPending();
    if (!fixture || pending.problem != Pending::Problem::None
        || DecideWaitingSave(pending.save, pending.serial, *fixture).atFirmwareUpdate != AtFirmwareUpdate::Refuse)
        return {};
    // Every file of the save, each on a line of its own, so that moving them away leaves
    // nothing that binds and no path is broken in the middle.
    QString files = QDir::toNativeSeparators(SaveFilePath());
    if (pending.hasRecord)
        files += '\n' + QDir::toNativeSeparators(SerialFilePath());
    const QString moveAway = pending.hasRecord ? QStringLiteral("move both files away")
                                               : QStringLiteral("move it away");
    const QString owner = QString::fromStdString(OwnerOf(pending));
    QString whose;
    QString restore;
    switch (pending.save) {
    case WaitingSave::Serial: {
        const QString x = QString::fromStdString(pending.serial);
        if (fixture->serial == FixtureIdentity::Serial::Number && !fixture->cameBack) {
            whose = QStringLiteral("This fixture reports %1, not %2.").arg(QString::fromStdString(fixture->number), x);
            restore = QStringLiteral("Plug fixture %1 in to restore it, or %2 to update this fixture.").arg(x, moveAway);
            break;
        }
        // It may be the fixture the save was taken from (its serial number cleared, or its
        // reply lost), and it is the one plugged in: asking for it would send the user round
        // in a circle.
        whose = fixture->cameBack
                    ? QStringLiteral("This fixture came back from that upgrade, but it does not report %1, so whose "
                                     "the configuration is cannot be known.")
                          .arg(x)
                    : QStringLiteral("This fixture does not report %1 and did not come back from that upgrade in "
                                     "this run, so it cannot be told from another unit.")
                          .arg(x);
        restore = QStringLiteral("If the configuration is this fixture's, move %1 away and connect it again; "
                                 "or %2 to update this fixture.")
                      .arg(QDir::toNativeSeparators(SerialFilePath()), moveAway);
        break;
    }
    case WaitingSave::NoSerial:
    case WaitingSave::UnknownSerial:
        whose = QStringLiteral("Only that fixture coming back from its upgrade in this run can be told from another "
                               "unit, and this fixture did not come back from it.");
        restore = QStringLiteral("To give the configuration to a fixture, move %1 away and connect only that "
                                 "fixture; or %2 to update this fixture.")
                      .arg(QDir::toNativeSeparators(SerialFilePath()), moveAway);
        break;
    default:
        whose = QStringLiteral("Whose it is cannot be known, so this fixture's configuration can neither be saved "
                               "over it nor be left unsaved.");
        restore = fixture->cameBack
                      ? QStringLiteral("It goes back to the next fixture that connects; or %1 to update this fixture.")
                            .arg(moveAway)
                      : QStringLiteral("Plug in the fixture it belongs to (it gets the configuration back when it "
                                       "connects), or %1 to update this fixture.")
                            .arg(moveAway);
        break;
    }
    return QStringLiteral("The configuration of %1 is waiting to be restored:\n%2\n%3\n%4")
        .arg(owner, files, whose, restore);
}

void ConfigSaveRestore::SaveLine(const std::string& line)
{
    saveLines_.push_back(line);
    if (upgradeConsole_)
        upgradeConsole_(line);
    Say(line);
}

void ConfigSaveRestore::Say(const std::string& line) const
{
    if (!host_)
        return;
    host_->AddCommandConsoleLine(line);
    host_->WriteLogLine(line);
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
    const auto gone = [this] { return FixtureGone(); };
    const WaitEnd end = WaitUntil([&] { return done() || gone(); }, boundMs);
    // What was awaited counts even when the fixture left in the same pass.
    if (done())
        return Result::Done;
    if (end == WaitEnd::Quit)
        return Result::Quit;
    return gone() ? Result::FixtureGone : timedOut;
}

bool ConfigSaveRestore::FixtureGone() const
{
    return !host_->FixtureHeld() || host_->HeldFixtureGeneration() != generation_;
}

ConfigSaveRestore::Result ConfigSaveRestore::SaveConfigData(int n)
{
    // The running index wraps above 4095, so it could never reach a larger count.
    if (busy_ || !host_ || n < 1 || n >= static_cast<int>(memory_.size()))
        return Result::Refused;
    BusyGuard guard(busy_);
    generation_ = host_->HeldFixtureGeneration();
    // The lines the upgrade window shows at its opening are this save's alone.
    saveLines_.clear();

    // Without it the save could not say whose it is, nor the rule whose a waiting one is.
    const std::optional<FixtureIdentity> fixture = host_->HeldFixtureIdentity();
    if (!fixture)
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
        switch (DecideWaitingSave(pending.save, pending.serial, *fixture).atFirmwareUpdate) {
        case AtFirmwareUpdate::DumpAndSave:
            break;
        case AtFirmwareUpdate::Keep:
            // After a failed restore it is the only copy of the configuration, and the fixture
            // may be half restored: a dump now would put the half over the whole. Its record
            // follows the number the fixture reports after its restart, where one is known
            // now that was not then: given to it since, or reported by it once it came back.
            result = FollowNumber(pending, *fixture);
            if (result != Result::Done)
                break;
            SaveLine(KeptLine);
            return Result::Kept;
        case AtFirmwareUpdate::Refuse:
            return pending.save == WaitingSave::NoRecord ? Result::UnknownFixture : Result::OtherFixture;
        case AtFirmwareUpdate::SetAside:
            result = SetAside(pending, n);
            break;
        }
    }

    if (result == Result::Done) {
        setMemIndex_(0);
        const std::uint8_t dumpRequest[2] = {0, 0}; // memory source 0, index 0
        host_->SendToFixture(PKT_FLASH_DUMP, dumpRequest, 2);
        result = Wait([&] { return memIndex_() >= n; }, bounds_.saveWaitMs, Result::DumpMissing);
        // Whole or not, a dump whose fixture left in the same turn saves nothing: the fixture
        // held now, which the caller would send to its bootloader, is another.
        if (result == Result::Done && FixtureGone())
            result = Result::FixtureGone;
    }
    if (result == Result::Done)
        result = WriteSave(n, *fixture);
    SaveLine(result == Result::Done ? SavedLine : SaveFailedLine);
    // No upgrade follows a failed save: its lines would meet some later opening of the window.
    if (result != Result::Done)
        saveLines_.clear();
    return result;
}

ConfigSaveRestore::Result ConfigSaveRestore::FollowNumber(const Pending& pending, const FixtureIdentity& fixture)
{
    const std::string number = fixture.NumberAfterRestart();
    if (number.empty() || number == pending.serial)
        return Result::Done;
    QString error;
    if (writeFile_(SerialFilePath(), QByteArray::fromStdString(number + "\n"), &error))
        return Result::Done;
    host_->ReportFileError(error.toStdString());
    return Result::FileError;
}

ConfigSaveRestore::Result ConfigSaveRestore::SetAside(const Pending& pending, int n)
{
    // It may still be somebody's configuration with a line break an editor added: it is
    // kept, under a name that says what it is, and its record goes with it. The record moves
    // first, so the new save's record can never land on it; a save file that will not move
    // takes its record back.
    const QString stem = QStringLiteral("EEPROMSave.not-a-save-%1-bytes").arg(pending.size);
    int error = 0;
    for (int k = 1; k < 1000; ++k) {
        const QString base = QDir(exeDir_).filePath(k == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(k));
        const QString bin = base + QStringLiteral(".bin");
        const QString record = base + QStringLiteral(".serial");
        if (QFileInfo::exists(bin) || QFileInfo::exists(record))
            continue;
        if (pending.hasRecord && !RenameNoReplace(SerialFilePath(), record, &error)) {
            if (error == EEXIST)
                continue;
            break;
        }
        if (!RenameNoReplace(SaveFilePath(), bin, &error)) {
            int back = 0;
            if (pending.hasRecord && !RenameNoReplace(record, SerialFilePath(), &back)) {
                // The save file is where it was, its record beside it under the new name:
                // said as it is, and nothing more is moved.
                host_->ReportFileError("Cannot set aside " + Native(SaveFilePath())
                                       + ", which is not a configuration save: " + std::strerror(error)
                                       + "; its record could not be put back and is now " + Native(record) + " ("
                                       + std::strerror(back) + ")");
                return Result::FileError;
            }
            if (error == EEXIST)
                continue;
            break;
        }
        // Whether this fixture's own configuration then gets saved, the next line says.
        SaveLine(Native(SaveFilePath()) + " was not a configuration save (" + std::to_string(pending.size)
                 + " bytes, not " + std::to_string(n) + "): it is kept as " + Native(bin)
                 + (pending.hasRecord ? " with its record " + Native(record) : std::string()));
        return Result::Done;
    }
    host_->ReportFileError("Cannot set aside " + Native(SaveFilePath()) + ", which is not a configuration save ("
                           + std::to_string(pending.size) + " bytes, not " + std::to_string(n)
                           + "): " + std::strerror(error) + "; it is unchanged");
    return Result::FileError;
}

ConfigSaveRestore::Result ConfigSaveRestore::WriteSave(int n, const FixtureIdentity& fixture)
{
    // The order on disk is what keeps a save file from ever going to the wrong fixture:
    // the record is in place before the save file appears, and the save file goes before its
    // record when it is restored. A crash in between leaves at most a record without a save
    // file, which nothing reads and the next save replaces. Each file is replaced whole or not
    // at all. Every save gets its record: without one it would be of unknown origin. It holds
    // what the fixture will report after its restart.
    const std::string number = fixture.NumberAfterRestart();
    const std::string record = !number.empty()                                    ? number
                               : fixture.serial == FixtureIdentity::Serial::None ? std::string(NoSerialRecord)
                                                                                 : std::string(UnknownSerialRecord);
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
    generation_ = host_->HeldFixtureGeneration();
    setMemIndex_(0);

    // One byte more than wanted tells a longer file from a good one.
    QByteArray saved;
    QString readError;
    Pending pending;
    Refusal refusal;
    switch (ReadRegularFile(SaveFilePath(), n + 1, &saved, &readError)) {
    case ReadOutcome::Read:
        refusal = DecideRestore(n, saved, pending);
        break;
    case ReadOutcome::Missing:
        return Result::NoSaveFile;
    case ReadOutcome::NotRegular:
        refusal = Refusal(Result::NotRegularFile, SaveFilePath());
        break;
    case ReadOutcome::Failed:
        FileError("Cannot read", readError);
        refusal = Refusal(Result::FileError, SaveFilePath());
        break;
    }
    if (refusal.result == Result::Done)
        refusal = SendBlocks(n, saved);
    if (refusal.result != Result::Done) {
        RestoreFailed(refusal);
        return refusal.result;
    }
    FinishRestore();
    return Result::Done;
}

ConfigSaveRestore::Refusal ConfigSaveRestore::DecideRestore(int n, const QByteArray& saved, Pending& pending) const
{
    pending = FindPending(n);
    // What was read is what would be sent: its size decides, not the look before.
    if (pending.problem == Pending::Problem::None && saved.size() != n)
        pending.save = WaitingSave::NotASave;
    if (pending.problem == Pending::Problem::NotRegularFile)
        return Refusal(Result::NotRegularFile, pending.path);
    if (pending.problem == Pending::Problem::Unreadable)
        return Refusal(Result::FileError, pending.path, pending.reason.toStdString());
    const std::optional<FixtureIdentity> here = host_->HeldFixtureIdentity();
    if (!here)
        return Refusal(Result::SerialUnknown);
    if (DecideWaitingSave(pending.save, pending.serial, *here).atConnection == AtConnection::Restore)
        return {};
    if (pending.save == WaitingSave::NotASave)
        // A file cut short (or grown) is not the configuration that was saved: sending part of
        // it, or sending zeros for the rest, would corrupt the fixture's settings.
        return Refusal(Result::WrongFileSize, SaveFilePath(), std::to_string(n));
    // Another fixture's calibration would be wrong in this one, and the file is the only copy
    // the fixture it came from has.
    Refusal other(Result::OtherFixture, SerialFilePath());
    other.pending = &pending;
    other.fixture = here;
    return other;
}

ConfigSaveRestore::Refusal ConfigSaveRestore::SendBlocks(int n, const QByteArray& saved)
{
    std::copy_n(reinterpret_cast<const std::uint8_t*>(saved.constData()), n, memory_.begin());
    // The blocks are sent from the file's bytes, not from the shared buffer, so a dump
    // arriving meanwhile cannot change what goes back.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(saved.constData());
    for (int offset = 0; offset < n; offset += BlockSize) {
        const Result result = SendConfigBlock(offset, bytes + offset);
        if (result != Result::Done) {
            Refusal stopped(result);
            stopped.block = offset / BlockSize;
            return stopped;
        }
    }
    return {};
}

void ConfigSaveRestore::FinishRestore()
{
    Say(RestoredLine);
    // Left in place, the same bytes would be sent again at every connection, over whatever
    // the fixture has been set to since. The save file goes first: see WriteSave.
    QFile file(SaveFilePath());
    if (!file.remove()) {
        FileError("Cannot delete", file.errorString());
        return;
    }
    QFile record(SerialFilePath());
    if (record.exists() && !record.remove())
        host_->ReportFileError("Cannot delete " + Native(SerialFilePath()) + ": " + record.errorString().toStdString());
}

void ConfigSaveRestore::RestoreFailed(const Refusal& refusal) const
{
    // The command console has always had the bare line; the reason follows it there and in
    // the log, whole, while the status bar gets what fits beside the serial number.
    host_->AddCommandConsoleLine(RestoreFailedLine);
    std::string sentence;
    std::string status;
    const std::string block = "block " + std::to_string(refusal.block);
    switch (refusal.result) {
    case Result::Quit:
        return; // nobody is left to read it when the program is closing
    case Result::NotRegularFile:
        sentence = Native(refusal.path) + " " + NotRegular;
        status = "Config file is no regular file";
        break;
    case Result::FileError:
        sentence = "cannot read " + Native(refusal.path) + (refusal.reason.empty() ? "" : ": " + refusal.reason);
        status = refusal.path == SaveFilePath() ? "Config file cannot be read" : "Config record cannot be read";
        break;
    case Result::SerialUnknown:
        sentence = "the fixture has not reported its serial number";
        status = "Config not restored: no S/N yet";
        break;
    case Result::WrongFileSize:
        sentence = Native(refusal.path) + " is not " + refusal.reason + " bytes long";
        status = "Config file is no save: not restored";
        break;
    case Result::OtherFixture:
        sentence = "the saved configuration belongs to " + OwnerOf(*refusal.pending) + ", not to "
                   + Describe(*refusal.fixture);
        status = "Config of " + ShortOwnerOf(*refusal.pending) + " not restored";
        break;
    case Result::AckMissing:
        sentence = block + " not acknowledged";
        status = "Config restore: " + block + " unanswered";
        break;
    case Result::NotSent:
        sentence = block + " could not be sent";
        status = "Config restore: " + block + " not sent";
        break;
    case Result::FixtureGone:
        sentence = "fixture unplugged";
        status = std::string(RestoreFailedStatus) + ": unplugged";
        break;
    default:
        sentence = status = RestoreFailedStatus;
        break;
    }
    Say(std::string(RestoreFailedLine) + ": " + sentence);
    host_->StatusText(status);
}

ConfigSaveRestore::Result ConfigSaveRestore::SendConfigBlock(int offset, const std::uint8_t* bytes)
{
    // Never a block of this fixture's configuration to another fixture held meanwhile.
    if (FixtureGone())
        return Result::FixtureGone;
    host_->ClearAckReceived();
    const auto header = static_cast<std::uint8_t>(PKT_CONFIG_BLOCK + offset / BlockSize);
    // The header byte travels as the packet type, the block's bytes as its payload.
    if (!host_->SendToFixture(header, bytes, BlockSize))
        return FixtureGone() ? Result::FixtureGone : Result::NotSent;
    return Wait([this] { return host_->AckReceived(); }, bounds_.ackWaitMs, Result::AckMissing);
}
