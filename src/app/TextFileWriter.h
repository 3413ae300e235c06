#pragma once
// An 8-bit text file opened in binary mode, written line by line with CR LF. A failure to
// create or write it is handed once to `onFailure`; the file then stops taking text, so a full
// disk costs one message, not one per packet. A file flushed after every line is cut back to its
// last whole line when a write fails, so a disk that fills up mid-line leaves no half line.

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

    // Opens `path`; Append falls back to creating the file. False (and one failure report)
    // when it can be neither.
    bool open(const std::string& path, Mode mode);
    bool isOpen() const { return file_ != nullptr; }
    bool failed() const { return failed_; }

    // Writes the text as it stands (no line end).
    void write(const std::string& text);
    // Writes the line and CR LF in one call.
    void writeLine(const std::string& line);
    // Closes the file; errors while closing are ignored.
    void close();

private:
    void fail(const std::string& what);

    std::FILE* file_ = nullptr;
    std::string path_;
    long wholeSize_ = -1; // size after the last line that reached the file whole; -1 unknown
    bool failed_ = false;
    bool flushEachLine_ = false;
    FailureHandler onFailure_;
};
