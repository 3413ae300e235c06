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
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void TextFileWriter::fail(const std::string& what)
{
    if (failed_)
        return;
    failed_ = true;
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
        // The system may have taken part of the line before it gave up (a full disk does).
        if (flushEachLine_ && wholeSize_ >= 0) {
            std::error_code ignored;
            if (std::filesystem::is_regular_file(path_, ignored))
                std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(wholeSize_), ignored);
        }
    }
    if (onFailure_)
        onFailure_(what);
}
