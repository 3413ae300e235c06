#pragma once
// The fixture's stand-alone recording memory: the records it takes on its own at its interval,
// as it hands them over in a download.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

class SimRecordMemory {
public:
    struct Record {
        quint8 kind; // 0 marker, 1 volts, 2 amps, 3 temperatures
        QByteArray words; // big-endian words (8 plain bytes for a marker)
    };

    // Each record takes one 16-byte slot of the recording flash.
    static constexpr quint32 SlotBytes = 16;
    // A marker record opens every this many record sets.
    static constexpr quint32 MarkerEvery = 4;

    explicit SimRecordMemory(quint32 capacitySets = 4096) : capacitySets_(capacitySets) {}

    void erase();
    // Appends one set (volts, amps, temperatures) and, every few sets, a marker before it.
    // False when the memory is full; nothing is stored then.
    bool addSet(const QByteArray& volts, const QByteArray& amps, const QByteArray& temps);

    quint32 setCount() const { return sets_; }
    quint32 pointer() const { return quint32(records_.size()) * SlotBytes; }
    const QList<Record>& records() const { return records_; }
    bool isFull() const { return sets_ >= capacitySets_; }

private:
    quint32 capacitySets_;
    quint32 sets_ = 0;
    QList<Record> records_;
};
