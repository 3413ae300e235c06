#include "TextFileWriter.h"

#include <cerrno>
#include <cstring>

TextFileWriter::~TextFileWriter()
{
    close();
}

bool TextFileWriter::open(const std::string& path, Mode mode)
{
    close();
    path_ = path;
    failed_ = false;
    file_ = std::fopen(path.c_str(), mode == Mode::Append ? "ab" : "wb");
    if (!file_ && mode == Mode::Append)
        file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        fail("Cannot create file \"" + path + "\": " + std::strerror(errno));
        return false;
    }
    return true;
}

void TextFileWriter::write(const std::string& text)
{
    if (failed_)
        return;
    if (!file_) {
        fail("File \"" + path_ + "\" is not open");
        return;
    }
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        fail("Cannot write file \"" + path_ + "\": " + std::strerror(errno));
        return;
    }
    if (flushEachLine_ && std::fflush(file_) != 0)
        fail("Cannot write file \"" + path_ + "\": " + std::strerror(errno));
}

void TextFileWriter::writeLine(const std::string& line)
{
    write(line + "\r\n");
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
    }
    if (onFailure_)
        onFailure_(what);
}
