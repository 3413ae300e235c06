#pragma once
// The program's windows, created once in their fixed order and reached through one global
// instance per class.

#include <QString>

#include <cstdint>

class HidController;
class TformMain;
class TformDebug;
class TformHelp;
class TformStandAlone;
class TformPICUpgrade;

extern TformMain* formMain;
extern TformDebug* formDebug;
extern TformHelp* formHelp;
extern TformStandAlone* formStandAlone;
extern TformPICUpgrade* formPICUpgrade;

struct FormOptions {
    HidController* controller = nullptr; // not owned
    QString exeDir;                      // folder of the settings file and the help page
    int intervalMs = 1000;               // discovery tick
    int handshakeTimeOutMs = 2000;       // one connection attempt
    // The log stops here: about four hours of queue dumps at the fastest data rate.
    std::uint64_t logSizeLimit = std::uint64_t(256) << 20;
    // The log also stops while its disk has less than this free, which leaves the data file
    // its room.
    std::uint64_t logFreeSpaceReserve = std::uint64_t(64) << 20;
    // Lines the command window's console keeps; older ones drop off the top.
    int consoleLineLimit = 100000;
};

// Creates the windows hidden, in the order main, command, help, stand-alone, upgrade.
void CreateForms(const FormOptions& options);
// Destroys them in the reverse order and clears the globals.
void DestroyForms();
