#pragma once
// Cuts what the fixture sends (frames and text outside frames) into 64-byte input reports, and
// holds the transport faults a real device shows now and then: a frame split across two
// reports, several frames in one report, junk between frames.

#include <QByteArray>
#include <QList>

#include <optional>

struct SimOutItem {
    QByteArray bytes;
    bool frame = true; // false: text or other bytes outside frames
};

class SimReportPacker {
public:
    // Off (the default): every item opens a report of its own. On: items sent together share
    // reports as long as whole frames fit.
    void setPackFrames(bool on) { packFrames_ = on; }
    bool packFrames() const { return packFrames_; }

    // The next frame ends one report with its first `offset` bytes and continues at the start
    // of the following report. The offset is kept within the frame (at least 1 byte each side).
    void splitNextFrame(int offset) { splitOffset_ = offset; }

    // These bytes go out right before the next frame, in the same report stream.
    void injectBeforeNextFrame(const QByteArray& junk) { junk_ += junk; }

    // Turns one batch into reports of exactly 64 bytes, zero-filled.
    QList<QByteArray> pack(const QList<SimOutItem>& items);

private:
    bool packFrames_ = false;
    std::optional<int> splitOffset_;
    QByteArray junk_;
};
