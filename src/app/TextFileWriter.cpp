#include "TextFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// The size of the file at `path` up to and including its last CR LF, but not less than `floor`
// (what the file held before this program wrote to it), or -1 when it cannot be read. Read
// from the end, a block at a time: the last line end is near.
long LastLineEnd(const std::string& path, long floor)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    long result = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        constexpr off_t Block = 4096;
        char buffer[Block + 1];
        off_t end = st.st_size;
        result = floor;
        while (end > floor) {
            // One byte more than the block before it, so a CR LF across two blocks is seen.
            const off_t start = end - floor > Block ? end - Block : floor;
            const off_t length = std::min<off_t>(end - start + 1, st.st_size - start);
            const ssize_t got = ::pread(fd, buffer, std::size_t(length), start);
            if (got != ssize_t(length)) {
                result = -1;
                break;
            }
            bool found = false;
            for (off_t i = length - 1; i > 0; --i) {
                if (buffer[i] == '\n' && buffer[i - 1] == '\r') {
                    result = long(start + i + 1);
                    found = true;
                    break;
                }
            }
            if (found)
                break;
            end = start;
        }
    }
    ::close(fd);
    return result;
}

} // namespace

TextFileWriter::~TextFileWriter()
{
    close();
}

bool TextFileWriter::open(const std::string& path, Mode mode)
{
    close();
    // Kept absolute: the file may have to be cut back after the working folder has changed.
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    path_ = absolute.empty() ? path : absolute.string();
    failed_ = false;
    file_ = openRegularFile(mode);
    if (!file_)
        return false;
    wholeSize_ = std::fseek(file_, 0, SEEK_END) == 0 ? std::ftell(file_) : -1;
    openedSize_ = wholeSize_;
    size_ = wholeSize_ > 0 ? std::uint64_t(wholeSize_) : 0;
    lineOpen_ = false;
    limitReached_ = false;
    sinceSpaceCheck_ = spaceCheckEvery_; // the first write looks
    return true;
}

std::FILE* TextFileWriter::openRegularFile(Mode mode)
{
    // A FIFO would stall the program until someone reads it, and a device would swallow the
    // text or never fill; only a regular file (or none yet) will do. The open does not wait
    // either, in case a FIFO takes the name meanwhile.
    const std::string notRegular = "Cannot create file \"" + path_ + "\": it is not a regular file";
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path_, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        fail(notRegular);
        return nullptr;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (mode == Mode::Append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path_.c_str(), flags, 0666);
    if (fd < 0) {
        fail("Cannot create file \"" + path_ + "\": " + std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(notRegular);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, mode == Mode::Append ? "ab" : "wb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        fail("Cannot create file \"" + path_ + "\": " + std::strerror(error));
    }
    return file;
}

bool TextFileWriter::retry()
{
    if (file_ && !failed_)
        return true;
    if (path_.empty())
        return false;
    const std::string path = path_;
    return open(path, Mode::Append);
}

void TextFileWriter::setSizeLimit(std::uint64_t bytes, std::string lastLine)
{
    sizeLimit_ = bytes;
    lastLine_ = std::move(lastLine) + "\r\n";
}

void TextFileWriter::setFreeSpaceReserve(std::uint64_t bytes, std::string lastLine)
{
    reserve_ = bytes;
    reserveLine_ = std::move(lastLine) + "\r\n";
    // What the file writes between two looks comes out of the reserve, so a look is due well
    // before the reserve could be spent; a statvfs per MiB costs nothing worth measuring.
    spaceCheckEvery_ = std::clamp<std::uint64_t>(bytes / 8, 1, std::uint64_t(1) << 20);
    sinceSpaceCheck_ = spaceCheckEvery_;
}

bool TextFileWriter::write(const std::string& text)
{
    // After a failure (reported once), after a stop or after closing, text is dropped quietly.
    if (failed_ || limitReached_ || !file_)
        return false;
    if (sizeLimit_ > 0) {
        // Room for whichever last line the file ends with.
        const std::uint64_t room = std::max(lastLine_.size(), reserve_ > 0 ? reserveLine_.size() : 0) + (lineOpen_ ? 2 : 0);
        if (size_ + text.size() + room > sizeLimit_) {
            stop(lastLine_);
            return false;
        }
    }
    if (reserve_ > 0 && sinceSpaceCheck_ >= spaceCheckEvery_) {
        sinceSpaceCheck_ = 0;
        const bool below = belowReserve();
        if (failed_)
            return false;
        if (below) {
            stop(reserveLine_);
            return false;
        }
    }
    sinceSpaceCheck_ += text.size();
    return put(text);
}

bool TextFileWriter::belowReserve()
{
    // Text still in the buffer has taken no space yet.
    if (std::fflush(file_) != 0) {
        fail("Cannot write file \"" + path_ + "\": " + std::strerror(errno));
        return false;
    }
    struct statvfs fs {};
    if (::fstatvfs(::fileno(file_), &fs) != 0)
        return false; // no answer: the file goes on, as it would without a reserve
    return std::uint64_t(fs.f_bavail) * fs.f_frsize < reserve_;
}

void TextFileWriter::stop(const std::string& lastLine)
{
    limitReached_ = true;
    // The last line goes out at once, while there is still room for it, not at closing.
    if (put(lineOpen_ ? "\r\n" + lastLine : lastLine) && std::fflush(file_) != 0)
        fail("Cannot write file \"" + path_ + "\": " + std::strerror(errno));
}

bool TextFileWriter::put(const std::string& text)
{
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        fail("Cannot write file \"" + path_ + "\": " + std::strerror(errno));
        return false;
    }
    size_ += text.size();
    if (!text.empty())
        lineOpen_ = text.back() != '\n';
    if (flushEachLine_) {
        if (std::fflush(file_) != 0) {
            fail("Cannot write file \"" + path_ + "\": " + std::strerror(errno));
            return false;
        }
        wholeSize_ = std::ftell(file_);
    }
    return true;
}

bool TextFileWriter::writeLine(const std::string& line)
{
    return write(line + "\r\n");
}

void TextFileWriter::close()
{
    if (!file_)
        return;
    // A buffered file writes its tail here: a failure now is reported and cut back like any
    // other, or the file would end on half a line that nobody hears of.
    if (!failed_ && std::fflush(file_) != 0) {
        fail("Cannot write file \"" + path_ + "\": " + std::strerror(errno));
        return;
    }
    const int closed = std::fclose(file_);
    const int error = errno;
    file_ = nullptr;
    if (closed != 0 && !failed_)
        fail("Cannot write file \"" + path_ + "\": " + std::strerror(error));
}

void TextFileWriter::fail(const std::string& what)
{
    if (failed_)
        return;
    failed_ = true;
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
        // The system may have taken part of the line before it gave up (a full disk does). A
        // file flushed after every line knows where its last whole line ends; a buffered one
        // reached the disk a buffer at a time, line ends or not, and looks for it.
        const long whole = flushEachLine_ ? wholeSize_ : openedSize_ < 0 ? -1 : LastLineEnd(path_, openedSize_);
        if (whole >= 0) {
            std::error_code ignored;
            if (std::filesystem::is_regular_file(path_, ignored) &&
                std::filesystem::file_size(path_, ignored) > static_cast<std::uintmax_t>(whole))
                std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(whole), ignored);
        }
    }
    if (onFailure_)
        onFailure_(what);
}
