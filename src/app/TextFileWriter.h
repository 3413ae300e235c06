#pragma once
// An 8-bit text file opened in binary mode, written line by line with CR LF. A failure to
// create or write it is handed once to `onFailure`; the file then stops taking text, so a full
// disk costs one message, not one per packet. A file is cut back to its last whole line when a
// write fails, the buffered tail's at close included, so a disk that fills up mid-line leaves
// no half line.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

class TextFileWriter {
public:
    enum class Mode { Create, Append };
    using FailureHandler = std::function<void(const std::string& message)>;

    TextFileWriter() = default;
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    void setFailureHandler(FailureHandler handler) { onFailure_ = std::move(handler); }
    // Flush after every line (the data file) or only when the buffer fills and at close (the log).
    void setFlushEachLine(bool on) { flushEachLine_ = on; }
    // The file grows to `bytes` at most (0: no limit). Text that would take it past the limit,
    // and everything after it until the file is opened again, is dropped; `lastLine` (which
    // the limit makes room for) is written in its place, once.
    void setSizeLimit(std::uint64_t bytes, std::string lastLine);
    // The file stops in the same way once the free space of its file system is found below
    // `bytes` (0: never), so that the other files on the disk keep their room; `lastLine` is
    // written in place of the text, once. The space is looked at on the first write and then
    // after every eighth of the reserve written, a MiB apart at most; never per line.
    void setFreeSpaceReserve(std::uint64_t bytes, std::string lastLine);
    // The file has stopped at its size limit or at the reserve.
    bool limitReached() const { return limitReached_; }

    // Opens `path`; Append creates the file when there is none. False (and one failure report)
    // when it cannot, or when `path` names something other than a regular file.
    bool open(const std::string& path, Mode mode);
    // After a failure: opens the same file again for appending (reporting once more if that
    // fails too). True when the file is open and taking text.
    bool retry();
    bool isOpen() const { return file_ != nullptr; }
    bool failed() const { return failed_; }
    // The file's absolute path, as in the failure messages.
    const std::string& path() const { return path_; }

    // Writes the text as it stands (no line end). True when it was taken; false when it was
    // dropped (a failure now or before, the size limit, a closed file).
    bool write(const std::string& text);
    // Writes the line and CR LF in one call.
    bool writeLine(const std::string& line);
    // Writes what is still buffered and closes the file. A failure is handled as in a write:
    // reported once (unless the file had failed before) and cut back to the last whole line.
    void close();

private:
    std::FILE* openRegularFile(Mode mode);
    bool put(const std::string& text);
    void fail(const std::string& what);
    bool belowReserve();
    void stop(const std::string& lastLine);

    std::FILE* file_ = nullptr;
    std::string path_;
    long wholeSize_ = -1; // size after the last line that reached the file whole; -1 unknown
    long openedSize_ = -1; // size when it was opened, which a cut never goes below; -1 unknown
    std::uint64_t size_ = 0; // bytes in the file, counting those still in the buffer
    bool lineOpen_ = false;  // the last text written did not end its line
    std::uint64_t sizeLimit_ = 0;
    std::string lastLine_;
    std::uint64_t reserve_ = 0;
    std::string reserveLine_;
    std::uint64_t spaceCheckEvery_ = 0;
    std::uint64_t sinceSpaceCheck_ = 0; // bytes written since the free space was last looked at
    bool limitReached_ = false;
    bool failed_ = false;
    bool flushEachLine_ = false;
    FailureHandler onFailure_;
};
