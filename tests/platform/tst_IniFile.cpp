/*
 * Drives IniFile through QtTest cases against real files in a temporary folder. Each test writes a
 * file's bytes with writeFile, opens an IniFile on it, and checks the ReadString results and,
 * after WriteString or WriteStrings, the bytes readFile returns. Reading is expected to match
 * sections and keys in any letter case, strip one enclosing pair of double quotes, skip lines that
 * are neither a section nor a key, and take the first copy of a repeated key. Writes must change
 * only the affected line or append, and must follow the file's own line breaks. On any refusal or
 * failed write they must throw IniFileError and leave both the file and later reads unchanged.
 */
#include "PlatformTests.h"

#include "platform/IniFile.h"
#include "tests/FileSizeLimit.h"
#include "tests/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// Shared fixture with CRLF line breaks, comments in both ';' and '#' styles, spaces around one
// '=', a blank line and two sections; several tests compare whole files against edited copies of
// these bytes, so any change here shifts their expectations.
const QByteArray UserFile = "; Tallowen settings, edited by hand\r\n"
                             "[Setup]\r\n"
                             "Vendor ID = 04D8\r\n"
                             "USB Tallowen PID=003C\r\n"
                             "# the access code\r\n"
                             "Debug Window=NO\r\n"
                             "Lab Bench=7\r\n"
                             "\r\n"
                             "[Other]\r\n"
                             "Colour=blue\r\n"
                             "; trailing comment\r\n";
} // namespace

class TestIniFile : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // All files live in dir_, which is created with the test object; reused names such as
    // quoted.ini are harmless because each test writes its file before opening it.
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

private slots:
    void read_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("key with spaces") << "Setup" << "Vendor ID" << "04D8";
        QTest::newRow("any letter case") << "SETUP" << "usb tallowen pid" << "003C";
        QTest::newRow("value keeps its case") << "setup" << "Debug Window" << "NO";
        QTest::newRow("other section") << "Other" << "Colour" << "blue";
        // The last three rows get back the default that read() passes, so a key is looked up only
        // within its own section, and a missing section is no error.
        QTest::newRow("missing key") << "Setup" << "HEX File Dir" << "<default>";
        QTest::newRow("key of another section") << "Setup" << "Colour" << "<default>";
        QTest::newRow("missing section") << "Nothing" << "Vendor ID" << "<default>";
    }
    void read()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        writeFile(path("read.ini"), UserFile);
        IniFile ini(path("read.ini"));
        QCOMPARE(QString::fromStdString(ini.ReadString(section.toStdString(), key.toStdString(), "<default>")),
                 expected);
    }

    void missingFileGivesDefaults()
    {
        IniFile ini(path("nothing-here.ini"));
        QCOMPARE(ini.ReadString("Setup", "Vendor ID", "0000"), std::string("0000"));
        // The check relies on readFile giving the marker "<missing>" for an absent path, so an
        // IniFile that only reads must not create the file.
        QCOMPARE(readFile(path("nothing-here.ini")), QByteArray("<missing>")); // reading creates nothing
    }

    void quotedValueIsReadWithoutItsQuotes_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one pair") << QByteArray("Debug Window=\"GoAhead\"") << "GoAhead";
        QTest::newRow("hexadecimal ID") << QByteArray("Debug Window=\"$1209\"") << "$1209";
        QTest::newRow("empty pair") << QByteArray("Debug Window=\"\"") << "";
        // Only the outermost pair is removed: the value ""x"" loses its first and last quote,
        // leaving "x".
        QTest::newRow("only one pair taken") << QByteArray("Debug Window=\"\"x\"\"") << "\"x\"";
        // A single quote character both starts and ends the value, yet it is kept, so stripping
        // needs at least two characters.
        QTest::newRow("lone quote") << QByteArray("Debug Window=\"") << "\"";
        // Quotes are stripped only when the value both starts and ends with one; a quote at just
        // one end, or inside the value, stays.
        QTest::newRow("opening quote only") << QByteArray("Debug Window=\"GoAhead") << "\"GoAhead";
        QTest::newRow("quotes inside") << QByteArray("Debug Window=Go\"Ahead\"") << "Go\"Ahead\"";
        QTest::newRow("single quotes kept") << QByteArray("Debug Window='GoAhead'") << "'GoAhead'";
    }

    void quotedValueIsReadWithoutItsQuotes()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        writeFile(path("quoted.ini"), "[Setup]\r\n" + line + "\r\n");
        IniFile ini(path("quoted.ini"));
        QCOMPARE(QString::fromStdString(ini.ReadString("Setup", "Debug Window", "NO")), expected);
    }

    void writeKeepsEveryOtherLine_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("expected");
        // The new line goes right after Lab Bench, before the blank line that closes Setup, not at
        // the end of the file.
        QTest::newRow("new key goes after the section's last key")
            << "HEX File Dir"
            << QByteArray(UserFile).replace("Lab Bench=7\r\n", "Lab Bench=7\r\nHEX File Dir=/home/u/hex files\r\n");
        // The key given as vendor id matches Vendor ID; only the text after the '=' changes, so
        // the key's spelling and the spaces around '=' survive.
        QTest::newRow("existing key changes in place, any case, spacing kept")
            << "vendor id" << QByteArray(UserFile).replace("Vendor ID = 04D8", "Vendor ID = /home/u/hex files");
    }
    void writeKeepsEveryOtherLine()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, expected);
        writeFile(path("user.ini"), UserFile);
        IniFile ini(path("user.ini"));
        ini.WriteString("Setup", key.toStdString(), "/home/u/hex files");
        QCOMPARE(readFile(path("user.ini")), expected);
        // Reading back with SETUP from the same object, then from a fresh IniFile, checks both the
        // in-memory copy and what reached the disk; Colour confirms the other section still
        // parses.
        QCOMPARE(ini.ReadString("SETUP", key.toStdString(), ""), std::string("/home/u/hex files"));
        IniFile again(path("user.ini"));
        QCOMPARE(again.ReadString("Setup", key.toStdString(), ""), std::string("/home/u/hex files"));
        QCOMPARE(again.ReadString("Other", "Colour", ""), std::string("blue"));
    }

    void writeNewFileAndNewSection()
    {
        const QString p = path("new.ini");
        {
            IniFile ini(p);
            // The braces end this object's lifetime before the bytes are checked, so the second
            // IniFile starts from what is on disk.
            ini.WriteString("Setup", "HEX File Dir", "C:/hex");
        }
        // A file that did not exist gets CRLF line breaks and a section header on its first write.
        QCOMPARE(readFile(p), QByteArray("[Setup]\r\nHEX File Dir=C:/hex\r\n"));
        IniFile ini(p);
        ini.WriteString("Extra", "A", "1");
        // A section not yet in the file is appended after its last line.
        QCOMPARE(readFile(p), QByteArray("[Setup]\r\nHEX File Dir=C:/hex\r\n[Extra]\r\nA=1\r\n"));
    }

    void writeFollowsTheFilesLineBreaks()
    {
        const QString p = path("lf.ini");
        // With only LF in the file, the writer uses LF for the new key and first ends the old last
        // line, which had no break.
        writeFile(p, "[Setup]\nVendor ID=1"); // no line break at the end
        IniFile ini(p);
        ini.WriteString("Setup", "HEX File Dir", "/x");
        QCOMPARE(readFile(p), QByteArray("[Setup]\nVendor ID=1\nHEX File Dir=/x\n"));
    }

    void garbledFileReadsWhatItCanAndKeepsTheRest()
    {
        const QString p = path("garbled.ini");
        // Holds bytes that are not text, a line without '=', an unclosed section and a line with
        // '=' but no key, all ahead of the real section.
        QByteArray junk("\x01\xff\xfe junk without equals\r\n[Setup\r\n=no key\r\n");
        // NUL bytes are appended one at a time because a string literal would stop at the first of
        // them; the count check proves all three are in the bytes written.
        junk += '\0';
        junk += '\0';
        junk += "\x80\x90\r\n[Setup]\r\nVendor ID=04D8";
        junk += '\0';
        junk += "tail\r\nUSB Tallowen PID=003C\r\n";
        QCOMPARE(junk.count('\0'), 3);
        writeFile(p, junk);
        IniFile ini(p);
        // The Vendor ID line goes on after its value with a NUL and the word tail, yet the
        // expected value is just 04D8.
        QCOMPARE(ini.ReadString("Setup", "Vendor ID", "0000"), std::string("04D8"));
        QCOMPARE(ini.ReadString("Setup", "USB Tallowen PID", "0000"), std::string("003C"));
        QCOMPARE(ini.ReadString("Setup", "Debug Window", "NO"), std::string("NO"));
        ini.WriteString("Setup", "Vendor ID", "1240");
        // Only those four characters may change, so every junk byte, NUL and line break must come
        // back exactly as written.
        QCOMPARE(readFile(p), QByteArray(junk).replace("04D8", "1240"));
    }

    // A line that is no section, key or comment is skipped by reader and writer alike, so the
    // keys below it stay readable and a key written lands where the reader finds it.
    void lineThatIsNoSectionIsSkipped_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("lone bracket") << QByteArray("[");
        QTest::newRow("unclosed section") << QByteArray("[Oops");
        QTest::newRow("bracket and blanks") << QByteArray("[ \t");
        // This row spans two lines, a lone bracket and then Other] without '='; that pair must not
        // open a section named Other, as the last check below shows.
        QTest::newRow("bracket, then a name closed on the next line") << QByteArray("[\r\nOther]");
        QTest::newRow("no equals sign") << QByteArray("just text");
    }
    void lineThatIsNoSectionIsSkipped()
    {
        QFETCH(QByteArray, line);
        const QString p = path("skipped.ini");
        // The odd line sits between two keys of Setup, so Vendor ID is found only if parsing
        // carries on past it within the same section.
        writeFile(p, "[Setup]\r\nDebug Window=NO\r\n" + line + "\r\nVendor ID=04D8\r\n");
        {
            IniFile ini(p);
            QCOMPARE(ini.ReadString("Setup", "Vendor ID", "0000"), std::string("04D8"));
            // The new key must land where a fresh reader looks for Setup's keys, which the checks
            // on the reopened file confirm.
            ini.WriteString("Setup", "USB Tallowen PID", "003C");
        }
        IniFile again(p);
        QCOMPARE(again.ReadString("Setup", "USB Tallowen PID", "0000"), std::string("003C"));
        QCOMPARE(again.ReadString("Setup", "Vendor ID", "0000"), std::string("04D8"));
        QCOMPARE(again.ReadString("Setup", "Debug Window", ""), std::string("NO"));
        QCOMPARE(again.ReadString("Other", "Vendor ID", "none"), std::string("none"));
    }

    // A path that is no regular file could stall the start-up (a FIFO without a writer) or
    // read until memory runs out (a device); it is refused at once, naming the path.
    void notARegularFileIsRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("FIFO") << path("fifo.ini");
        // /dev/zero never reaches end of file, so reading it whole would not finish.
        QTest::newRow("endless device") << QString("/dev/zero");
        QTest::newRow("folder") << path("folder.ini");
    }
    void notARegularFileIsRefused()
    {
        QFETCH(QString, file);
        // A FIFO with no writer would block an ordinary open for reading, so the constructor must
        // detect it without reading.
        if (file.endsWith("fifo.ini"))
            QCOMPARE(mkfifo(file.toLocal8Bit().constData(), 0600), 0);
        if (file.endsWith("folder.ini"))
            QVERIFY(QDir().mkpath(file));
        QElapsedTimer clock;
        clock.start();
        try {
            IniFile ini(file);
            QFAIL("no error");
        } catch (const IniFileError& e) {
            QVERIFY2(QString::fromLocal8Bit(e.what()).contains(file), e.what());
        }
        // The two-second bound catches a constructor that blocked for a while before it threw.
        QVERIFY(clock.elapsed() < 2000);
    }

    void writeIntoMissingFolderThrowsAndNamesTheFile()
    {
        const QString p = path("no-such-folder/TallowenX.INI");
        // Opening succeeds because a missing file reads as empty; only the write, which needs the
        // folder, fails.
        IniFile ini(p);
        try {
            ini.WriteString("Setup", "HEX File Dir", "/x");
            QFAIL("no error");
        } catch (const IniFileError& e) {
            QVERIFY2(QString::fromLocal8Bit(e.what()).contains("no-such-folder/TallowenX.INI"), e.what());
        }
        // The failed write must not leave the value in the object either.
        QCOMPARE(ini.ReadString("Setup", "HEX File Dir", "none"), std::string("none"));
    }

    // Of two copies of a key the first is read and written; the later copy stays as it was.
    void firstCopyOfAKeyIsReadAndWritten_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::newRow("one section") << QByteArray("[Tallowen]\r\nNext=91300\r\nNext=90001\r\n") << "Tallowen";
        QTest::newRow("other letter case") << QByteArray("[Tallowen]\r\nNEXT=91300\r\nnext=90001\r\n") << "Tallowen";
        QTest::newRow("section given twice")
            << QByteArray("[Tallowen]\r\nNext=91300\r\n[Other]\r\nNext=5\r\n[tallowen]\r\nNext=90001\r\n") << "Tallowen";
        // Keys above the first header belong to the section with an empty name.
        QTest::newRow("before any section") << QByteArray("Next=91300\r\nNext=90001\r\n[Tallowen]\r\n") << "";
    }
    void firstCopyOfAKeyIsReadAndWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        const QString p = path("copies.ini");
        writeFile(p, file);
        IniFile ini(p);
        QCOMPARE(ini.ReadString(section.toStdString(), "Next", "none"), std::string("91300"));
        ini.WriteString(section.toStdString(), "Next", "91301");
        QByteArray expected = file;
        // indexOf finds the first copy, so only that copy changes in the expected bytes.
        expected.replace(expected.indexOf("91300"), 5, "91301");
        QCOMPARE(readFile(p), expected);
        QCOMPARE(ini.ReadString(section.toStdString(), "Next", "none"), std::string("91301"));
        QCOMPARE(IniFile(p).ReadString(section.toStdString(), "Next", "none"), std::string("91301"));
    }

    // A write cut short (by a full disk or a file-size limit) is reported and leaves the
    // user's file as it was, whether nothing, part, or exactly the old file's length got out.
    void cutShortWriteLeavesTheFileAndThrows_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("0 bytes") << 0;
        // Integer halving of the fixture's size puts the cut inside the old content.
        QTest::newRow("in the middle") << int(UserFile.size() / 2);
        // A limit equal to the old size lets exactly that many bytes out, so a file of the old
        // length is no proof that a write finished.
        QTest::newRow("exactly the old size") << int(UserFile.size());
    }
    void cutShortWriteLeavesTheFileAndThrows()
    {
        QFETCH(int, limit);
        const QString p = path("limited.ini");
        writeFile(p, UserFile);
        IniFile ini(p);
        QString error;
        {
            // The braces end cap's lifetime before the file is read back below.
            FileSizeLimit cap {rlim_t(limit)};
            QVERIFY(cap.ok());
            try {
                ini.WriteString("Setup", "HEX File Dir", "/home/u/a folder with a long name for the hex files");
            } catch (const IniFileError& e) {
                error = QString::fromLocal8Bit(e.what());
            }
        }
        // error stays empty when nothing is thrown, so this check also fails on a write that went
        // through.
        QVERIFY2(error.contains(QFileInfo(p).absoluteFilePath()), qPrintable(error));
        QCOMPARE(readFile(p), UserFile);
        // With hidden files included, only limited.ini may remain, so the attempt must leave no
        // other file behind in the folder.
        QCOMPARE(QDir(dir_.path()).entryList({"*limited*"}, QDir::Files | QDir::Hidden), QStringList {"limited.ini"});
        // The refused write must not reach the object's own copy either.
        QCOMPARE(ini.ReadString("Setup", "HEX File Dir", "none"), std::string("none"));
    }

    // Several keys in one write: all of them, or none when one of them cannot be stored.
    void severalKeysInOneWrite()
    {
        const QString p = path("batch.ini");
        writeFile(p, UserFile);
        IniFile ini(p);
        // The second entry has '=' in its key, so the whole batch is refused and Lab Bench keeps 7
        // on disk.
        QVERIFY_THROWS_EXCEPTION(IniFileError, ini.WriteStrings({{"Setup", "Lab Bench", "8"}, {"Setup", "A=B", "x"}}));
        QCOMPARE(readFile(p), UserFile);
        // One batch may mix sections: New is created once at the end with A then B in order, while
        // Lab Bench changes in place.
        ini.WriteStrings({{"New", "A", "1"}, {"Setup", "Lab Bench", "8"}, {"New", "B", "\"2\""}});
        QByteArray expected = UserFile;
        // B's value starts and ends with a quote, so the writer wraps it in one more pair, giving
        // B=""2"", which the reader turns back into "2".
        expected.replace("Lab Bench=7", "Lab Bench=8").append("[New]\r\nA=1\r\nB=\"\"2\"\"\r\n");
        QCOMPARE(readFile(p), expected);
        QCOMPARE(IniFile(p).ReadString("New", "B", ""), std::string("\"2\""));
    }

    void valueThatWouldBreakTheFileIsRefused()
    {
        const QString p = path("inject.ini");
        writeFile(p, UserFile);
        IniFile ini(p);
        // A line break in the value would add a Debug Window line under Setup.
        QVERIFY_THROWS_EXCEPTION(IniFileError, ini.WriteString("Setup", "HEX File Dir", "/a\r\nDebug Window=GoAhead"));
        // An '=' inside the key would move the split point when the line is read back.
        QVERIFY_THROWS_EXCEPTION(IniFileError, ini.WriteString("Setup", "A=B", "x"));
        // The reader drops blanks at a value's ends, so such a value could not be read back.
        QVERIFY_THROWS_EXCEPTION(IniFileError, ini.WriteString("Setup", "HEX File Dir", "/hex "));
        // Blanks at the ends of a section name are refused, just as they are at the ends of a
        // value.
        QVERIFY_THROWS_EXCEPTION(IniFileError, ini.WriteString(" Setup", "HEX File Dir", "/hex"));
        QCOMPARE(readFile(p), UserFile);
        QCOMPARE(ini.ReadString("Setup", "Debug Window", ""), std::string("NO"));
    }

    // A value in quotes of its own comes back with them: the reader takes off only the pair
    // the writer added.
    void quotedValueIsReadBackAsWritten()
    {
        const QString p = path("quoted.ini");
        writeFile(p, UserFile);
        // Each round opens fresh IniFile objects, so every value is checked after a round trip
        // through the file.
        for (const std::string value : {"\"/hex files\"", "\"\"", "\"", "a\"b\""}) {
            IniFile(p).WriteString("Setup", "HEX File Dir", value);
            QCOMPARE(IniFile(p).ReadString("Setup", "HEX File Dir", "none"), value);
        }
        // a"b" does not start with a quote, so it is written bare, and the reader leaves it alone
        // for the same reason.
        QVERIFY(readFile(p).contains("\r\nHEX File Dir=a\"b\"\r\n"));
    }
};

int runIniFileTests(int argc, char** argv)
{
    TestIniFile t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_IniFile.moc"
