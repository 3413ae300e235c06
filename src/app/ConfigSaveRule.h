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

// `recordedSerial` is the record's serial number (for WaitingSave::Serial); `fixtureSerial`
// is what the fixture reported, "" for no serial number.
WaitingSaveAction DecideWaitingSave(WaitingSave save, const std::string& recordedSerial,
                                    const std::string& fixtureSerial);
