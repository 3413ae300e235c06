/*
 * Packs outgoing items, which are frames and text, into fixed-size reports, and zero-fills the
 * tail of each. With frame packing on, items share reports, and a frame that would not fit whole
 * starts a new report. With it off, each item gets reports of its own. Pending junk bytes go in
 * front of the next frame, and a split offset forces one frame across a report boundary.
 */
#include "SimReportPacker.h"

#include "SimFrame.h"

#include <algorithm>

namespace {
constexpr int Report = simpkt::ReportDataLength;

class ReportStream {
public:
    void flush()
    {
        if (current_.isEmpty())
            return;
        current_.append(QByteArray(Report - current_.size(), '\0'));
        reports_.append(current_);
        current_.clear();
    }
    void append(QByteArray bytes)
    {
        while (!bytes.isEmpty()) {
            // remove() takes at most what is there, so a room larger than the remaining bytes
            // simply empties them.
            const int room = Report - int(current_.size());
            current_.append(bytes.left(room));
            bytes.remove(0, room);
            if (current_.size() == Report)
                flush();
        }
    }
    // Fills with zeros so that exactly `free` places stay at the end of the current report.
    void padToLeave(int free)
    {
        // Too few places are left, so the pad starts a new report and the split still lands on a
        // boundary.
        if (Report - current_.size() < free)
            flush();
        current_.append(QByteArray(Report - free - int(current_.size()), '\0'));
    }
    int used() const { return int(current_.size()); }
    QList<QByteArray> take()
    {
        flush();
        return std::move(reports_);
    }

private:
    QByteArray current_;
    QList<QByteArray> reports_;
};
} // namespace

QList<QByteArray> SimReportPacker::pack(const QList<SimOutItem>& items)
{
    ReportStream out;
    for (const SimOutItem& item : items) {
        QByteArray lead;
        if (item.frame) {
            // Only a frame takes the pending junk. A text item leaves it waiting for the next
            // frame.
            lead = junk_;
            junk_.clear();
        }
        // A one-byte frame cannot be split, so the offset stays set for a later frame.
        const bool split = item.frame && splitOffset_ && item.bytes.size() > 1;

        if (!packFrames_)
            out.flush();
        else if (item.frame && !split && out.used() + lead.size() + item.bytes.size() > Report)
            out.flush();

        if (split) {
            // The clamp keeps at least one byte on each side. For a 7-byte frame, an offset of 0
            // splits it after 1 byte and an offset of 9 splits it after 6.
            const int k = std::clamp(*splitOffset_, 1, int(item.bytes.size()) - 1);
            splitOffset_.reset();
            out.append(lead);
            out.padToLeave(k);
            out.append(item.bytes.left(k));
            out.append(item.bytes.mid(k));
        } else {
            out.append(lead + item.bytes);
        }
        if (!packFrames_)
            out.flush();
    }
    return out.take();
}
