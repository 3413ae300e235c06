#pragma once
// The factory calibration: the fixture calibrates itself at each of its three current scales
// (8 A, 2 A, 1 A); after each, the table it produced is read back and sent to it again as that
// scale's factory table. Every wait for the fixture is bounded and ends at once when the
// fixture goes, so the sequence always ends: completed, or stopped with a console line that
// says at which scale and why.

#include <cstdint>
#include <string>

#include "link/LinkTypes.h"

// What the sequence needs of the windows.
class FactoryCalibrationHost {
public:
    virtual ~FactoryCalibrationHost() = default;
    // The main window's current scale (0 8 A, 1 2 A, 2 1 A), which shows its status text.
    virtual void SetCurrentScale(std::uint8_t scale) = 0;
    // Which table "Get" asks for; 0 is the table in use.
    virtual void SetCalDataRequested(std::uint8_t which) = 0;
    // A fixture is held; when it goes, every wait ends.
    virtual bool FixtureHeld() const = 0;
    // Frames and writes one packet to the fixture held (nothing when none is).
    // Whether the packet was written to the fixture.
    virtual bool SendCalibrationPacket(std::uint8_t type, const std::uint8_t* payload, int length) = 0;
    virtual TFixtureType FixtureType() const = 0;
    // The last calibration table received.
    virtual const TCalData& ActiveCalData() const = 0;
    virtual void ConsoleLine(const std::string& line) = 0;
};

class FactoryCalibration {
public:
    struct Bounds {
        int calibrateMs = 30000; // from the calibrate request to its reply
        int tableMs = 5000;      // from the table request to the table
    };

    enum class Result {
        Completed,
        NoCalibrateReply, // a calibrate request went unanswered within its bound
        NoTable,          // a table request went unanswered within its bound
        NoFixture,        // no fixture held, or it went during a wait
        NotSent,          // a request or a factory table could not be written to the fixture
        Quit,             // the program is closing
        Busy,             // a calibration runs already
    };

    explicit FactoryCalibration(FactoryCalibrationHost* host = nullptr) : host_(host) {}

    void SetHost(FactoryCalibrationHost* host) { host_ = host; }
    void SetBounds(const Bounds& bounds) { bounds_ = bounds; }
    const Bounds& bounds() const { return bounds_; }

    // Runs the three scales in turn; returns once the last factory table has been sent or a
    // wait has ended without its reply (then nothing further is sent).
    Result Run();

    // Factory code of a scale's table: $10, $20, $30.
    static std::uint8_t FactoryCode(std::uint8_t scale) { return static_cast<std::uint8_t>(0x10 * (scale + 1)); }
    // "8A", "2A", "1A".
    static const char* ScaleName(std::uint8_t scale);

    // Raised by the receive path while the calibration runs (only then).
    bool FactoryCalibrationActive = false;
    bool WaitingCalConfirmation = false;
    bool WaitingCalData = false;
    // A run stopped without the reply to its calibrate request: the fixture may still be
    // calibrating, and its reply, when it comes, belongs to no run. Cleared by that reply, or
    // by the next run once it has waited one calibrate bound for it.
    bool CalibrateReplyOwed = false;

    // Whether the receive path should hand calibrate replies and tables over: while a run is
    // on, and while a late calibrate reply is owed.
    bool TakesReplies() const { return FactoryCalibrationActive || CalibrateReplyOwed; }
    // The receive path's calls for each calibrate reply and each table. A reply that is owed is
    // used up here and never taken for a request sent since; a table counts only during a run.
    void CalibrateReplyReceived();
    void TableReceived();

private:
    // Each returns whether its packet was written.
    bool CalibrateScale(std::uint8_t scale);
    bool RequestTable();
    bool StoreFactoryCalData(std::uint8_t scale);
    // The run's end when a packet could not be written.
    Result NotWritten() const;
    // Before the first calibrate request: lets the reply a stopped run still owes arrive first.
    Result WaitForOwedReply();
    // Waits until `flag` is raised, `ms` have passed, the fixture goes or the program quits.
    Result WaitFor(const bool& flag, int ms, Result onTimeOut);
    Result Stop(Result why, std::uint8_t scale);

    FactoryCalibrationHost* host_;
    Bounds bounds_;
};
