#include "SimRecordMemory.h"

#include "SimFrame.h"

void SimRecordMemory::erase()
{
    sets_ = 0;
    records_.clear();
}

bool SimRecordMemory::addSet(const QByteArray& volts, const QByteArray& amps, const QByteArray& temps)
{
    if (isFull())
        return false;
    if (sets_ % MarkerEvery == 0) {
        // The marker carries the number of the set it opens; the host skips its bytes.
        QByteArray marker;
        simAppendLong(marker, sets_);
        simAppendLong(marker, 0);
        records_.append({0, marker});
    }
    records_.append({1, volts});
    records_.append({2, amps});
    records_.append({3, temps});
    ++sets_;
    return true;
}
