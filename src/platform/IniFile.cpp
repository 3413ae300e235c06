#include "IniFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>

// Only the 8-bit flavour is used (the wide one would need a converter library), and its
// template code is compiled here rather than taken from the packaged library.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "FileReplace.h"

struct IniFile::Parsed {
    CSimpleIniA ini; // the A flavour compares sections and keys without letter case
};

namespace {

const char Utf8Bom[] = "\xEF\xBB\xBF";

// The same character classes as the reader, so that reader and writer agree on every line.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r' || c == '\0'; }

bool sameNoCase(const char* a, std::size_t n, const std::string& b)
{
    if (n != b.size())
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c); };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

struct Line {
    enum Kind { Other, Section, Key } kind = Other;
    qsizetype begin = 0, contentEnd = 0, end = 0; // [begin, contentEnd) text, then its line end
    qsizetype nameBegin = 0, nameEnd = 0;         // section or key name
    qsizetype valueBegin = 0, valueEnd = 0;       // key value, blanks around it excluded
};

// Splits the file into lines (LF, CR LF, lone CR or NUL end a line) and classifies each one
// the way the reader does: "[name]" opens a section, "key = value" is a key, lines starting
// with ';' or '#', blank lines and anything else are kept but not understood.
std::vector<Line> splitLines(const QByteArray& text)
{
    std::vector<Line> lines;
    const char* d = text.constData();
    const qsizetype n = text.size();
    qsizetype pos = text.startsWith(Utf8Bom) ? 3 : 0;
    while (pos < n) {
        Line line;
        line.begin = pos;
        qsizetype e = pos;
        while (e < n && !isLineEnd(d[e]))
            ++e;
        line.contentEnd = e;
        if (e < n)
            e += (d[e] == '\r' && e + 1 < n && d[e + 1] == '\n') ? 2 : 1;
        line.end = e;
        pos = e;

        qsizetype s = line.begin;
        while (s < line.contentEnd && isBlank(d[s]))
            ++s;
        if (s == line.contentEnd || d[s] == ';' || d[s] == '#') {
            lines.push_back(line);
            continue;
        }
        if (d[s] == '[') {
            qsizetype a = s + 1;
            while (a < line.contentEnd && isBlank(d[a]))
                ++a;
            qsizetype close = a;
            while (close < line.contentEnd && d[close] != ']')
                ++close;
            if (close < line.contentEnd) {
                qsizetype b = close;
                while (b > a && isBlank(d[b - 1]))
                    --b;
                line.kind = Line::Section;
                line.nameBegin = a;
                line.nameEnd = b;
            }
            lines.push_back(line);
            continue;
        }
        qsizetype eq = s;
        while (eq < line.contentEnd && d[eq] != '=')
            ++eq;
        if (eq < line.contentEnd && eq > s) {
            qsizetype End = eq;
            while (End > s && isBlank(d[End - 1]))
                --End;
            qsizetype v = eq + 1;
            while (v < line.contentEnd && isBlank(d[v]))
                ++v;
            qsizetype vEnd = line.contentEnd;
            while (vEnd > v && isBlank(d[vEnd - 1]))
                --vEnd;
            line.kind = Line::Key;
            line.nameBegin = s;
            line.nameEnd = End;
            line.valueBegin = v;
            line.valueEnd = vEnd;
        }
        lines.push_back(line);
    }
    return lines;
}

QByteArray lineBreakOf(const QByteArray& text)
{
    const qsizetype i = text.indexOf('\n');
    if (i > 0 && text[i - 1] == '\r')
        return "\r\n";
    if (i >= 0)
        return "\n";
    return "\r\n";
}

// True when `s` holds one of `chars` or a NUL byte (the terminator is part of the set).
bool hasAny(const std::string& s, const char* chars)
{
    return s.find_first_of(chars, 0, std::char_traits<char>::length(chars) + 1) != std::string::npos;
}

// Returns `text` with `key` of `section` set to `value`: the first line that holds the key
// (the copy the reader takes) gets the new value in place, and any later copies are left as
// they are; a key not yet there is added after the section's last key, and a section not yet
// there is added at the end.
QByteArray setValue(const QByteArray& text, const std::string& section, const std::string& key,
                    const std::string& value)
{
    const std::vector<Line> lines = splitLines(text);
    const char* d = text.constData();
    const QByteArray newValue = QByteArray::fromStdString(value);

    QByteArray out;
    out.reserve(text.size() + qsizetype(key.size() + value.size() + section.size()) + 8);
    qsizetype copied = 0;
    bool replaced = false;
    bool inSection = section.empty(); // keys before the first header belong to section ""
    qsizetype insertAt = -1;           // end of the last line that belongs to the section
    bool insertNeedsBreak = false;
    for (const Line& line : lines) {
        if (line.kind == Line::Section) {
            inSection = sameNoCase(d + line.nameBegin, std::size_t(line.nameEnd - line.nameBegin), section);
            if (inSection && insertAt < 0) {
                insertAt = line.end;
                insertNeedsBreak = line.end == line.contentEnd;
            }
        } else if (line.kind == Line::Key && inSection) {
            insertAt = line.end;
            insertNeedsBreak = line.end == line.contentEnd;
            if (!replaced && sameNoCase(d + line.nameBegin, std::size_t(line.nameEnd - line.nameBegin), key)) {
                out.append(d + copied, line.valueBegin - copied);
                out.append(newValue);
                copied = line.valueEnd;
                replaced = true;
            }
        }
    }
    if (replaced) {
        out.append(d + copied, text.size() - copied);
        return out;
    }

    const QByteArray br = lineBreakOf(text);
    const QByteArray entry = QByteArray::fromStdString(key) + '=' + newValue + br;
    if (insertAt < 0 && section.empty())
        insertAt = text.startsWith(Utf8Bom) ? 3 : 0;
    if (insertAt >= 0) {
        out = text.left(insertAt);
        if (insertNeedsBreak)
            out.append(br);
        out.append(entry);
        out.append(text.mid(insertAt));
        return out;
    }
    out = text;
    if (!out.isEmpty() && !isLineEnd(out.back()))
        out.append(br);
    out.append('[' + QByteArray::fromStdString(section) + ']' + br);
    out.append(entry);
    return out;
}

} // namespace

IniFile::IniFile(const QString& path, const QString& kind) : path_(path), kind_(kind)
{
    // Only a file that is not there is read as empty: one that cannot be looked at (its folder
    // closed to this user, say) may hold numbers and settings that an empty reading would lose.
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0) {
        if (errno != ENOENT)
            unreadable_ = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        // A FIFO would stall the program until someone writes into it, a device such as
        // /dev/zero would be read until memory runs out.
        throw IniFileError(QStringLiteral("Cannot read the %1 \"%2\": it is not a regular file")
                               .arg(kind_, QFileInfo(path_).absoluteFilePath())
                               .toStdString());
    } else {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            unreadable_ = file.errorString();
        else
            content_ = file.readAll();
    }
    parse();
}

IniFile::~IniFile() = default;

void IniFile::parse()
{
    parsed_ = std::make_unique<Parsed>();
    parsed_->ini.SetSpaces(false);
    // Of two copies of a key the first is the one read (and the one the writer changes), as
    // the INI files of the platform these files come from have it. Without multi-keys
    // SimpleIni would keep the last copy; with them it keeps every copy in the order read and
    // GetValue gives the first.
    parsed_->ini.SetMultiKey(true);
    // The reader gets only the lines that the writer takes for sections and keys, one per
    // line: a line such as "[" or "[Oops" would otherwise hide every key below it from the
    // reader while the writer still puts keys there, and a NUL byte would end its text early.
    // The first line is empty, so that a key whose name begins with the bytes of a UTF-8 BOM is
    // not taken for one.
    QByteArray text("\n");
    text.reserve(content_.size() + 16);
    const char* d = content_.constData();
    for (const Line& line : splitLines(content_)) {
        if (line.kind == Line::Section)
            text.append('[').append(d + line.nameBegin, line.nameEnd - line.nameBegin).append("]\n");
        else if (line.kind == Line::Key)
            text.append(d + line.nameBegin, line.nameEnd - line.nameBegin)
                .append('=')
                .append(d + line.valueBegin, line.valueEnd - line.valueBegin)
                .append('\n');
    }
    parsed_->ini.LoadData(text.constData(), std::size_t(text.size()));
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    const char* v = parsed_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
    if (!v)
        return def;
    // A value in one pair of double quotes is read without them, as the system's INI reader does.
    std::string value(v);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

bool IniFile::HasKey(const std::string& section, const std::string& key) const
{
    return parsed_->ini.GetValue(section.c_str(), key.c_str(), nullptr) != nullptr;
}

bool IniFile::HasKeys(const std::string& section) const
{
    return parsed_->ini.GetSectionSize(section.c_str()) > 0;
}

std::vector<std::string> IniFile::Keys(const std::string& section) const
{
    CSimpleIniA::TNamesDepend names;
    parsed_->ini.GetAllKeys(section.c_str(), names);
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const CSimpleIniA::Entry& name : names)
        keys.emplace_back(name.pItem);
    return keys;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    WriteStrings({{section, key, value}});
}

void IniFile::WriteStrings(const std::vector<Setting>& settings)
{
    const QString where = QStringLiteral("%1 \"%2\"").arg(kind_, QFileInfo(path_).absoluteFilePath());
    auto fail = [&](const QString& why) { throw IniFileError(QStringLiteral("Cannot write the %1: %2").arg(where, why).toStdString()); };

    // The reader drops blanks around a name or value, so a text with blanks at its ends could
    // not be read back as written.
    auto blankAtAnEnd = [](const std::string& t) { return !t.empty() && (isBlank(t.front()) || isBlank(t.back())); };
    for (const auto& [section, key, value] : settings) {
        if (hasAny(section, "\r\n]") || hasAny(value, "\r\n") || blankAtAnEnd(section) || blankAtAnEnd(value))
            fail(QStringLiteral("the section or value of \"%1\" holds a line break or ']', or a blank at an end")
                     .arg(QString::fromStdString(key)));
        if (key.empty() || hasAny(key, "\r\n=") || isBlank(key.front()) || isBlank(key.back()) || key.front() == ';'
            || key.front() == '#' || key.front() == '[' || key.rfind(Utf8Bom, 0) == 0)
            fail(QStringLiteral("\"%1\" cannot be a key").arg(QString::fromStdString(key)));
    }
    // Writing a file that could not be read would replace what the user has in it.
    if (!unreadable_.isEmpty())
        fail(QStringLiteral("it could not be read (%1)").arg(unreadable_));

    QByteArray updated = content_;
    for (const auto& [section, key, value] : settings) {
        // The reader takes one pair of double quotes off a value, so a value that stands in
        // quotes itself is stored in one more pair.
        const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
        updated = setValue(updated, section, key, quoted ? '"' + value + '"' : value);
    }
    QString error;
    if (!ReplaceFile(path_, updated, &error))
        throw IniFileError(error.toStdString());
    content_ = updated;
    parse();
}
