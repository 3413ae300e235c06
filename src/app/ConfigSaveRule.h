#pragma once
// Whose a waiting configuration save is, and what that means for the fixture that connects or
// asks for a firmware update. The one place this is decided: the save and restore and the
// main window's "Firmware Update" all ask here.
//
// A serial number alone is no identity: a new unit reports none, a number set in this run is
// the fixture's only from its next start, and an upgrade may clear it. So the fixture is known
// by what it reports and by what the program saw happen to it: whether it came back, in this
// run, from the upgrade its save was taken for (see FixtureReturn.h).
//
//   save recorded as          | fixture                          | at connection | at update
//   --------------------------+----------------------------------+---------------+-----------------
//   nothing waits             | any                              | nothing       | dump and save
//   serial X                  | reports X                        | restore       | keep, no dump
//   serial X                  | came back, reports no serial     | restore       | keep, no dump
//   serial X                  | any other (unknown serial too)   | keep          | refuse
//   no serial / serial unknown| came back                        | restore       | keep, no dump
//   no serial / serial unknown| did not come back                | keep          | refuse
//   no record (older version) | any                              | restore       | refuse
//   not the save's size       | any                              | keep          | set aside, dump
//
// "Reports X" counts the number the fixture's handshake reported and one sent to it in this
// run. A fixture whose serial reply never came reports nothing: it matches no number. Across a
// restart nothing came back, so only a fixture reporting the recorded number gets its save.

#include <string>

// What waits beside the program.
enum class WaitingSave {
    None,          // no save file
    Serial,        // a save recorded for the fixture with the serial number beside it
    NoSerial,      // a save recorded for a fixture that reported no serial number
    UnknownSerial, // a save recorded for a fixture whose serial reply never came
    NoRecord,      // a save without a record (an older version wrote it)
    NotASave,      // a file of the save's name that does not hold the configuration's size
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
    SetAside,    // the file is no save: renamed aside with its record, then dump and save
};

struct WaitingSaveAction {
    AtConnection atConnection;
    AtFirmwareUpdate atFirmwareUpdate;
};

// What is known of the fixture held. Built by default it knows nothing: no serial reply, not
// come back, which gives it nothing that waits for another fixture.
struct FixtureIdentity {
    enum class Serial {
        Unknown, // no serial reply (its handshake failed for good without it)
        None,    // its handshake reported none (blank serial memory)
        Number,  // its handshake reported `number`
    };
    Serial serial = Serial::Unknown;
    std::string number;   // Serial::Number only
    std::string setInRun; // a serial number sent to it in this run; "" none
    bool cameBack = false;

    // What the serial reply said: "" is no serial number.
    static FixtureIdentity Reported(const std::string& serial, bool cameBack = false)
    {
        FixtureIdentity f;
        f.serial = serial.empty() ? Serial::None : Serial::Number;
        f.number = serial;
        f.cameBack = cameBack;
        return f;
    }
    static FixtureIdentity Unknown(bool cameBack = false)
    {
        FixtureIdentity f;
        f.cameBack = cameBack;
        return f;
    }

    // The fixture is known by `serial`: it reported it, or it was given it in this run.
    bool Reports(const std::string& serial) const
    {
        return !serial.empty() && ((this->serial == Serial::Number && number == serial) || setInRun == serial);
    }
    // The serial number it reports from its next start: one given to it in this run, else the
    // one it reported; "" when it has none or its reply never came.
    std::string NumberAfterRestart() const
    {
        return !setInRun.empty() ? setInRun : serial == Serial::Number ? number : std::string();
    }
    bool operator==(const FixtureIdentity&) const = default;
};

// `recordedSerial` is the record's serial number (for WaitingSave::Serial).
WaitingSaveAction DecideWaitingSave(WaitingSave save, const std::string& recordedSerial, const FixtureIdentity& fixture);
