#pragma once
// A simulated fixture behind its controller, checked out, with every input report collected
// and a small decoder of its own for what came back.

#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "SimCheckOut.h"
#include "sim/SimFixture.h"
#include "sim/SimHidController.h"

struct RxFrame {
    quint8 type = 0;
    QByteArray payload;
    int report = 0; // index of the report holding its first byte
};

// Splits a byte stream into frames and the bytes outside them. A frame still missing bytes at
// the end of the stream is left out.
struct RxStream {
    QList<RxFrame> frames;
    QByteArray outside;

    explicit RxStream(const QList<QByteArray>& reports)
    {
        QByteArray bytes;
        QList<int> reportOf;
        for (int r = 0; r < reports.size(); ++r) {
            bytes += reports[r];
            for (int i = 0; i < reports[r].size(); ++i)
                reportOf.append(r);
        }
        int i = 0;
        while (i < bytes.size()) {
            if (i + 1 < bytes.size() && quint8(bytes[i]) == 0xFF && quint8(bytes[i + 1]) == 0xFF) {
                if (i + 4 > bytes.size())
                    break;
                const int len = quint8(bytes[i + 3]);
                if (i + 5 + len > bytes.size())
                    break;
                if (quint8(bytes[i + 4 + len]) != 0xFE) {
                    outside += bytes[i++]; // not a frame after all
                    continue;
                }
                frames.append({quint8(bytes[i + 2]), bytes.mid(i + 4, len), reportOf[i]});
                i += 5 + len;
            } else {
                outside += bytes[i++];
            }
        }
    }
};

inline QList<quint16> wordsOf(const QByteArray& bytes, int from = 0)
{
    QList<quint16> words;
    for (int i = from; i + 1 < bytes.size(); i += 2)
        words.append(quint16((quint8(bytes[i]) << 8) | quint8(bytes[i + 1])));
    return words;
}

inline QByteArray requestReport(quint8 type, const QByteArray& payload)
{
    QByteArray report(1, '\0');
    report += char(0xFF);
    report += char(0xFF);
    report += char(type);
    report += char(payload.size());
    report += payload;
    report += char(0xFE);
    report.append(QByteArray(65 - report.size(), '\0'));
    return report;
}

inline SimFixture::Config quietConfig(const QByteArray& board = "Tallowen Combo")
{
    SimFixture::Config c;
    c.boardName = board;
    c.streaming = false;
    c.wobble = false;
    return c;
}

class SimRig {
public:
    explicit SimRig(const SimFixture::Config& config = quietConfig())
        : fixture(std::make_shared<SimFixture>(config))
    {
        QObject::connect(&controller, &HidController::deviceData, &controller,
                         [this](HidDeviceRef, quint8 id, QByteArray data) {
                             reportIds.append(id);
                             reports.append(data);
                         });
        controller.plug(fixture);
        controller.start();
    }

    // Waits for the controller to list the fixture, then checks it out.
    bool checkOut()
    {
        device = checkOutOnlyDevice(controller);
        return device != nullptr;
    }

    bool send(quint8 type, const QByteArray& payload = QByteArray(1, '\0'))
    {
        const QByteArray r = requestReport(type, payload);
        return fixture->write(reinterpret_cast<const std::uint8_t*>(r.constData()), std::size_t(r.size()));
    }

    QList<RxFrame> frames() const { return RxStream(reports).frames; }

    bool waitFrames(int count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return frames().size() >= count; }, timeoutMs);
    }

    SimHidController controller;
    std::shared_ptr<SimFixture> fixture;
    HidDeviceRef device;
    QList<QByteArray> reports;
    QList<quint8> reportIds;
};
