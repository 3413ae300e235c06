#pragma once
// Whose a waiting configuration save is, and what that means for the fixture that connects or
// asks for a firmware update. The one place this is decided: the save and restore and the
// main window's "Firmware Update" all ask here.
//
// A configuration belongs to the fixture it came from, by the serial number its handshake
// reported ("no serial number" included). It goes back only to that fixture, or to one that
// reports no serial number now (an upgrade that rewrites the configuration memory may clear
// the serial number with it), and is never dumped over while it waits. A save of unknown
// origin (written before saves had a record) still restores at a connection as it always did,
// but a firmware update refuses to touch it: neither dumping over it nor upgrading without a
// dump is safe when whose it is cannot be known. A file of the wrong size is no save at all.

#include <string>

// What waits beside the program.
enum class WaitingSave {
    None,     // no save file
    Serial,   // a save recorded for the fixture with the serial number beside it
    NoSerial, // a save recorded for a fixture that reported no serial number
    NoRecord, // a save without a record (an older version wrote it)
    NotASave, // a file of the save's name that does not hold the configuration's size
};

enum class AtConnection {
    Nothing, // nothing waits
    Restore, // send it back, then delete the save and its record
    Keep,    // not restored: left as it is
};

enum class AtFirmwareUpdate {
    DumpAndSave, // nothing waits: dump the fixture's configuration, save it with a record
    Keep,        // the fixture's own save still waits: keep it, no dump
    Refuse,      // refused with a box that names the files and what to do
    Replace,     // the file is no save: the fixture's dump replaces it, and the consoles say so
};

struct WaitingSaveAction {
    AtConnection atConnection;
    AtFirmwareUpdate atFirmwareUpdate;
};

// What is known of the serial number of the fixture held.
struct FixtureSerial {
    enum class Kind {
        Number,      // its handshake reported this serial number
        NoNumber,    // its handshake reported none (blank serial memory)
        UnknownForGood, // its handshake failed for good without the serial reply
    };
    Kind kind = Kind::NoNumber;
    std::string number; // Kind::Number only

    // What the serial reply said: "" is no serial number.
    static FixtureSerial Reported(const std::string& serial)
    {
        return serial.empty() ? FixtureSerial{} : FixtureSerial{Kind::Number, serial};
    }
    static FixtureSerial Unknown() { return {Kind::UnknownForGood, {}}; }
    bool operator==(const FixtureSerial&) const = default;
};

// `recordedSerial` is the record's serial number (for WaitingSave::Serial). A fixture whose
// serial number is unknown for good may be any fixture, the save's own or another: no waiting
// save is restored to it, kept for it or dumped over; with nothing waiting its save is
// recorded as "no serial number".
WaitingSaveAction DecideWaitingSave(WaitingSave save, const std::string& recordedSerial, const FixtureSerial& fixture);
