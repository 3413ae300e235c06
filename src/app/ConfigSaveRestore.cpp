#include "ConfigSaveRestore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

#include "platform/NestedWait.h"

namespace {
const char* const SavedLine = "Config data saved";
const char* const SaveFailedLine = "Config data save failed";
const char* const RestoredLine = "Config data restored";
const char* const RestoreFailedLine = "Config data restore failed";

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
    : memory_(memory), memIndex_(std::move(memIndex)), setMemIndex_(std::move(setMemIndex))
{
}

QString ConfigSaveRestore::SaveFilePath() const
{
    return QDir(exeDir_).filePath(SaveFileName);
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

    Result result = Wait([&] { return memIndex_() >= n; }, bounds_.saveWaitMs, Result::DumpMissing);
    if (result == Result::Done) {
        // A temporary file beside the target, renamed over it only when complete: a failure
        // at any step leaves no file, or the one that was there, untouched.
        QSaveFile file(SaveFilePath());
        file.setDirectWriteFallback(false);
        const auto* bytes = reinterpret_cast<const char*>(memory_.data());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes, n) != n || !file.commit()) {
            FileError("Cannot write", file.errorString());
            file.cancelWriting();
            result = Result::FileError;
        }
    }
    if (result != Result::Done) {
        UpgradeConsole(SaveFailedLine);
        CommandConsole(SaveFailedLine);
        return result;
    }
    UpgradeConsole(SavedLine);
    CommandConsole(SavedLine);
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
    const int maxBytes = (0x100 - BlockBase) * BlockSize;
    if (busy_ || !host_ || n < BlockSize || n > maxBytes || n % BlockSize != 0)
        return Result::Refused;
    BusyGuard guard(busy_);

    setMemIndex_(0);
    Result result = Result::Done;
    QByteArray saved;
    QFile file(SaveFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        FileError("Cannot read", file.errorString());
        result = Result::FileError;
    } else {
        // One byte more than wanted tells a longer file from a good one.
        saved = file.read(n + 1);
        if (file.error() != QFileDevice::NoError) {
            FileError("Cannot read", file.errorString());
            result = Result::FileError;
        } else if (saved.size() != n) {
            // A file cut short (or grown) is not the configuration that was saved: sending
            // part of it, or sending zeros for the rest, would corrupt the fixture's settings.
            result = Result::WrongFileSize;
        }
        file.close();
    }

    if (result == Result::Done) {
        std::copy_n(reinterpret_cast<const std::uint8_t*>(saved.constData()), n, memory_.begin());
        // The blocks are sent from the file's bytes, not from the shared buffer, so a dump
        // arriving meanwhile cannot change what goes back.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(saved.constData());
        for (int offset = 0; offset < n && result == Result::Done; offset += BlockSize)
            result = SendConfigBlock(offset, bytes + offset);
    }

    if (result != Result::Done) {
        CommandConsole(RestoreFailedLine);
        return result;
    }
    CommandConsole(RestoredLine);
    // Left in place, the same bytes would be sent again at every connection, over whatever
    // the fixture has been set to since.
    if (!file.remove())
        FileError("Cannot delete", file.errorString());
    return Result::Done;
}

ConfigSaveRestore::Result ConfigSaveRestore::SendConfigBlock(int offset, const std::uint8_t* bytes)
{
    host_->ClearAckReceived();
    const auto header = static_cast<std::uint8_t>(BlockBase + offset / BlockSize);
    // The header byte travels as the packet type, the block's bytes as its payload.
    if (!host_->SendToFixture(header, bytes, BlockSize))
        return host_->FixtureHeld() ? Result::NotSent : Result::FixtureGone;
    return Wait([this] { return host_->AckReceived(); }, bounds_.ackWaitMs, Result::AckMissing);
}
