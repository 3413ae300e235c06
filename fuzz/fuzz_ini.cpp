// Writes one key into arbitrary settings-file contents and reads the file back: the value read
// is the value written, and every other key reads as it did before. A write that is refused
// leaves the file as it was. Input: section, key and value, each ended by a 0x01 byte, then
// the file's contents.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/IniFile.h"

namespace {

constexpr std::size_t MaxContents = 4096;
constexpr std::size_t MaxNames = 24;

[[noreturn]] void Fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fuzz_ini: %s: %s\n", what, detail.c_str());
    std::abort();
}

std::string Trimmed(const QByteArray& bytes)
{
    return bytes.trimmed().toStdString();
}

// Names the file may hold: whatever stands between '[' and ']' (or the line end), and
// whatever stands before a '=' on a line. The check reads every pair of them, so it sees a
// key that moves, vanishes or appears, whatever the program takes for a section or a key.
void CollectNames(const QByteArray& contents, std::set<std::string>& sections, std::set<std::string>& keys)
{
    QByteArray text = contents;
    text.replace('\r', '\n').replace('\0', '\n');
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype open = line.indexOf('[');
        if (open >= 0 && sections.size() < MaxNames) {
            const qsizetype close = line.indexOf(']', open);
            sections.insert(Trimmed(line.mid(open + 1, close < 0 ? -1 : close - open - 1)));
        }
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && keys.size() < MaxNames)
            keys.insert(Trimmed(line.left(eq)));
    }
}

using Values = std::vector<std::pair<std::string, std::string>>;

Values ReadAll(const QString& path, const std::set<std::string>& sections, const std::set<std::string>& keys)
{
    Values values;
    IniFile ini(path);
    for (const std::string& s : sections)
        for (const std::string& k : keys)
            values.emplace_back(s + "] " + k, ini.ReadString(s, k, "\x02<none>"));
    return values;
}

bool SameNoCase(const std::string& a, const std::string& b)
{
    return QByteArray::fromStdString(a).toLower() == QByteArray::fromStdString(b).toLower();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every write is synced to disk; a memory-backed folder keeps the runs fast. One folder per
    // run, so that none is left behind however the fuzzer ends.
    static const bool inMemory = QFile::exists("/dev/shm");
    QTemporaryDir dir = inMemory ? QTemporaryDir("/dev/shm/fuzz_ini-XXXXXX") : QTemporaryDir();
    if (!dir.isValid())
        Fail("no temporary folder", "");
    const QString path = dir.filePath("TallowenX.INI");

    QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    std::string fields[3];
    for (std::string& field : fields) {
        const qsizetype end = input.indexOf('\x01');
        if (end < 0)
            return 0;
        field = input.left(end).toStdString();
        input.remove(0, end + 1);
    }
    const std::string& section = fields[0];
    const std::string& key = fields[1];
    const std::string& value = fields[2];
    if (input.size() > qsizetype(MaxContents))
        return 0;
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(input) != input.size())
            Fail("cannot write the input file", "");
    }

    std::set<std::string> sections{"", section};
    std::set<std::string> keys{key};
    CollectNames(input, sections, keys);
    const Values before = ReadAll(path, sections, keys);

    bool written = true;
    try {
        IniFile ini(path);
        ini.WriteString(section, key, value);
        // The object that wrote reads what it wrote.
        if (ini.ReadString(section, key, "\x02<none>") != value)
            Fail("the writer reads another value", ini.ReadString(section, key, "\x02<none>"));
    } catch (const IniFileError&) {
        written = false;
    }

    QByteArray after;
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            Fail("file gone after the write", "");
        after = f.readAll();
    }
    if (!written && after != input)
        Fail("a refused write changed the file", after.toStdString());

    // A fresh reader, from the file on disk.
    IniFile reread(path);
    if (written && reread.ReadString(section, key, "\x02<none>") != value)
        Fail("value read back differs", reread.ReadString(section, key, "\x02<none>"));
    const Values now = ReadAll(path, sections, keys);
    auto it = before.begin();
    for (const std::string& s : sections)
        for (const std::string& k : keys) {
            const bool target = SameNoCase(s, section) && SameNoCase(k, key);
            if (!(written && target) && now[std::size_t(it - before.begin())].second != it->second)
                Fail("another key changed", it->first + " was " + it->second + ", is "
                                                + now[std::size_t(it - before.begin())].second);
            ++it;
        }
    return 0;
}
