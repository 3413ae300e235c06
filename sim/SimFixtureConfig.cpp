// The simulated fixture's configuration memory: its dump, and the restore blocks a host sends
// back after a firmware upgrade.
#include "SimFixture.h"

void SimFixture::setConfigMemory(const QByteArray& memory)
{
    configMemory_ = memory.left(ConfigMemoryBytes);
    configMemory_.append(QByteArray(ConfigMemoryBytes - configMemory_.size(), '\0'));
}

void SimFixture::dumpConfigMemory(quint8 requestType)
{
    // Every source and index dumps the configuration memory: it is the one memory the
    // simulator models byte for byte.
    int blocks = ConfigMemoryBytes / simpkt::ConfigBlockSize;
    std::optional<int> unplugAfter;
    std::swap(unplugAfter, dumpUnplugAfter_);
    if (dumpCut_) {
        blocks = qMin(blocks, *dumpCut_);
        dumpCut_.reset();
    }
    if (unplugAfter)
        blocks = qMin(blocks, *unplugAfter);

    QList<SimOutItem> items;
    for (int b = 0; b < blocks; ++b)
        items.append({simEncodeFrame(requestType, configMemory_.mid(b * simpkt::ConfigBlockSize,
                                                                    simpkt::ConfigBlockSize)),
                      true});
    if (!items.isEmpty())
        reply(requestType, items);

    if (!unplugAfter)
        return;
    // The cable goes once what it did say has left the device.
    if (pendingReports() == 0) {
        unplugNow();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &SimDevice::reportSent, this, [this, connection] {
        if (pendingReports() > 0)
            return;
        disconnect(*connection);
        unplugNow();
    });
}

void SimFixture::takeConfigBlock(quint8 type, const QByteArray& payload)
{
    // A block of another length is not one it can place: refused.
    if (payload.size() != simpkt::ConfigBlockSize) {
        reply(type, simpkt::PKT_NAK, QByteArray(1, char(type)));
        return;
    }
    const int block = type - simpkt::PKT_CONFIG_BLOCK_FIRST;
    configMemory_.replace(block * simpkt::ConfigBlockSize, simpkt::ConfigBlockSize, payload);
    blocksTaken_.append(block);
    reply(type, simpkt::PKT_ACK, QByteArray(1, char(type)));
}

void SimFixture::upgraded()
{
    if (!upgradeClearsSerial_)
        return;
    configMemory_ = QByteArray(ConfigMemoryBytes, char(0xFF));
    serial_ = QByteArray(8, char(0xFF));
    pendingSerial_.clear();
}
