#pragma once
// What the program knows of the fixture it holds, in one record. It is replaced whole when
// the held device changes, so nothing learnt of one fixture can be taken for another: two
// fixtures of the same IDs share one device-table entry, and a new unit beside the one being
// upgraded is held as soon as that one leaves.

#include <optional>
#include <string>

#include "ConfigSaveRule.h"
#include "link/HidDevice.h"

struct HeldFixture {
    enum class Handshake {
        NotAsked,  // no handshake has been asked of it
        Running,   // one runs (or ended only for another device held meanwhile)
        Connected, // its last handshake got every reply
        Failed,    // its last handshake ran out of attempts
    };

    HidDeviceRef device; // null: no fixture held
    // Its serial reply, without the "S/N: " label: "" when it reported none; nothing while no
    // reply has come.
    std::optional<std::string> reportedSerial;
    // A serial number sent to it in this run: it reports that one from its next start.
    std::string serialSetInRun;
    Handshake handshake = Handshake::NotAsked;
    int handshakesRunning = 0; // a handshake may run inside another's wait
    // It came back from the upgrade this run sent a fixture to (see FixtureReturn.h).
    bool cameBack = false;
    // It has been asked to enter its bootloader: nothing more is restored into it.
    bool sentToBootloader = false;

    // Who it is, as far as the configuration save may go by it; nothing while its serial
    // number is still to come (a handshake runs, or none has ended).
    std::optional<FixtureIdentity> Identity() const
    {
        if (!device)
            return std::nullopt;
        FixtureIdentity identity;
        if (reportedSerial)
            identity = FixtureIdentity::Reported(*reportedSerial);
        else if (handshake != Handshake::Failed)
            return std::nullopt;
        identity.setInRun = serialSetInRun;
        identity.cameBack = cameBack;
        return identity;
    }
};
