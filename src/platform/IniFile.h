#pragma once
// A settings file of sections and keys. Reading goes through SimpleIni (keys and sections
// compared without regard to letter case); writing changes only the value of the one key
// written, so comments, unknown keys and every other line of a file that the user edited
// stay as they were. Of two copies of a key (in one section, or in two sections of one name)
// the first is the one read and the one written.

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class IniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    // Loads the file if it exists. A missing or unreadable file is no error: every read then
    // gives its default (see readError: a file that cannot be looked at, in a folder this user
    // may not enter say, counts as unreadable, not as missing). Lines that make no sense are skipped. Throws IniFileError when the
    // path names something other than a regular file (a FIFO, a device, a folder). `kind`
    // names the file in messages.
    explicit IniFile(const QString& path, const QString& kind = QStringLiteral("settings file"));
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const QString& path() const { return path_; }
    // The file's bytes as read or last written.
    const QByteArray& bytes() const { return content_; }
    // Why an existing file could not be read; empty when it could (or is not there).
    const QString& readError() const { return unreadable_; }

    bool HasKey(const std::string& section, const std::string& key) const;
    // Whether the section is there with at least one key.
    bool HasKeys(const std::string& section) const;
    // The names of the section's keys, each once (as first written), in no particular order.
    std::vector<std::string> Keys(const std::string& section) const;

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;

    // Sets the key and writes the whole file back at once. Throws IniFileError when the
    // file cannot be written (the file on disk is then unchanged) or when section, key or
    // value cannot be stored in an INI line (a line break, '=' in a key, ']' in a section).
    void WriteString(const std::string& section, const std::string& key, const std::string& value);

    struct Setting {
        std::string section, key, value;
    };
    // Sets each key in turn (as WriteString would) and writes the file once: on disk it then
    // holds all of them, or, after any failure or refusal, none (the file unchanged).
    void WriteStrings(const std::vector<Setting>& settings);

private:
    void parse();

    QString path_;
    QString kind_;
    QByteArray content_; // the file's bytes as read or last written
    QString unreadable_; // why an existing file could not be read; empty when it could
    struct Parsed;
    std::unique_ptr<Parsed> parsed_;
};
