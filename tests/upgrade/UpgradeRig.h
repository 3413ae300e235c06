#pragma once
// A recording upgrade host and a small in-test PIC18 bootloader, answering at once, with the
// faults the upgrade has to survive. Each test builds a fresh UpgradeRig.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "upgradecore/PICUpgradeUtils.h"

class RecordingUpgradeHost : public UpgradeHost {
public:
    std::vector<std::string> lines;

    void AddConsoleLine(const std::string& line) override { lines.push_back(line); }

    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

using Request = std::array<std::uint8_t, 64>;

class FakeBootloader : public BootloaderPort {
public:
    struct Slot {
        std::uint8_t type;
        std::uint32_t start;
        std::uint32_t length;
    };

    PICUpgradeUtils* core = nullptr;
    std::uint8_t packetSize = 58;
    std::uint8_t bytesPerAddress = 1;
    std::vector<Slot> regions{{MemProgram, 0x1000, 0x7000}, {MemEEPROM, 0xF00000, 0x100}, {MemConfig, 0x300000, 14}};
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(0x8000, 0xFF);
    std::uint32_t programStart = 0x1000, programEnd = 0x8000;

    // --- faults ---
    int failWritesFrom = -1;   // requests from this index on (0-based) fail to be written
    int unplugAtRequest = -1;  // the request of this index finds the bootloader gone
    int loseReply = -1;        // this reply (0-based, any kind) never comes
    int wrongFirstByte = -1;   // this reply comes with a first byte no handler takes
    int strayQueryBefore = -1; // a query reply arrives just before this reply
    int packetSizeAfterErase = -1; // the packet size the query replies report after an erase
    int holdReply = -1;        // this reply comes too late: just before the reply after it
    // Count written into each get-data reply, from the count asked; the data still end at 63.
    std::function<int(int asked)> getDataCount;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> stuckBytes; // read back as given

    // --- what happened ---
    std::vector<Request> requests;
    std::vector<int> waitBounds;
    int refusedWrites = 0;
    int replies = 0;
    bool unplugged = false;

    bool WriteRequest(const TPacketBuffer& request) override
    {
        const int index = sent_++;
        if (index == unplugAtRequest)
            unplugged = true;
        if (unplugged || (failWritesFrom >= 0 && index >= failWritesFrom))
            return false;
        Request r{};
        std::copy_n(request.begin(), 64, r.begin());
        requests.push_back(r);
        Handle(r);
        return true;
    }

    ReplyWait WaitForReply(const std::function<bool()>& replied, int timeoutMs) override
    {
        waitBounds.push_back(timeoutMs);
        // Like a real wait: it ends with the piece that answers it, and what came behind that
        // piece stays queued for the next wait.
        while (!pending_.empty() && !replied()) {
            THIDPktData piece{};
            std::copy_n(pending_.front().begin(), 64, piece.begin());
            pending_.erase(pending_.begin());
            core->GetHIDPacket(piece);
        }
        if (replied())
            return ReplyWait::Received;
        return unplugged ? ReplyWait::Unplugged : ReplyWait::TimedOut;
    }

    // Request and reply indices of the faults count from here.
    void ResetCounters()
    {
        sent_ = 0;
        replies = 0;
        requests.clear();
        waitBounds.clear();
    }

    std::vector<std::uint8_t> Commands() const
    {
        std::vector<std::uint8_t> c;
        for (const auto& r : requests)
            c.push_back(r[0]);
        return c;
    }

private:
    void Reply(Request r)
    {
        const int index = replies++;
        if (index == holdReply) {
            held_.push_back(r);
            return;
        }
        pending_.insert(pending_.end(), held_.begin(), held_.end());
        held_.clear();
        if (index == strayQueryBefore)
            pending_.push_back(QueryReply());
        if (index == loseReply)
            return;
        if (index == wrongFirstByte)
            r[0] = 0x55;
        pending_.push_back(r);
    }

    Request QueryReply() const
    {
        Request q{};
        q[0] = 0x02;
        q[1] = packetSize;
        q[2] = bytesPerAddress;
        for (std::size_t i = 0; i < regions.size() && i < 6; ++i) {
            std::uint8_t* p = q.data() + 3 + 9 * i;
            p[0] = regions[i].type;
            WriteLE32(p + 1, regions[i].start);
            WriteLE32(p + 5, regions[i].length);
        }
        q[57] = 1;
        return q;
    }

    void Handle(const Request& r)
    {
        const std::uint32_t address = ReadLE32(&r[1]);
        const int size = r[5];
        switch (r[0]) {
        case 0x02: Reply(QueryReply()); break;
        case 0x0C: {
            Request e{};
            e[0] = 0x0C;
            e[3] = 0x34;
            e[4] = 0x12;
            Reply(e);
            break;
        }
        case 0x04:
            std::fill(flash.begin() + programStart, flash.begin() + programEnd, std::uint8_t{0xFF});
            if (packetSizeAfterErase >= 0)
                packetSize = static_cast<std::uint8_t>(packetSizeAfterErase);
            break;
        case 0x05:
            for (int i = 0; i < size; ++i) {
                const std::uint32_t a = address + static_cast<std::uint32_t>(i);
                if (a < programStart || a >= programEnd) {
                    ++refusedWrites;
                    continue;
                }
                flash[a] &= r[static_cast<std::size_t>(64 - size + i)]; // flash: bits only clear
            }
            break;
        case 0x07: {
            Request g{};
            g[0] = 0x07;
            WriteLE32(&g[1], address);
            const int n = getDataCount ? getDataCount(size) : size;
            g[5] = static_cast<std::uint8_t>(n);
            for (int i = 0; i < std::min(n, 58); ++i) {
                const std::uint32_t a = address + static_cast<std::uint32_t>(i);
                std::uint8_t v = a < flash.size() ? flash[a] : 0xFF;
                for (const auto& [sa, sv] : stuckBytes)
                    if (sa == a)
                        v = sv;
                g[static_cast<std::size_t>(64 - std::min(n, 58) + i)] = v;
            }
            Reply(g);
            break;
        }
        default: break;
        }
    }

    int sent_ = 0;
    std::vector<Request> pending_;
    std::vector<Request> held_;
};

struct UpgradeRig {
    RecordingUpgradeHost host;
    FakeBootloader boot;
    PICUpgradeUtils core{host, boot};
    UpgradeRig() { boot.core = &core; }

    // Connected as the window connects: queries answered, images sized.
    bool Connect()
    {
        const bool ok = core.ConnectBootloader();
        boot.ResetCounters();
        host.lines.clear();
        return ok;
    }
    bool Import(const std::string& text) { return core.ImportHexData(text.data(), text.size()); }
};

// One Intel HEX record line (no line end) with its checksum.
inline std::string HexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    static const char* digits = "0123456789ABCDEF";
    std::vector<std::uint8_t> b = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address), type};
    b.insert(b.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto x : b)
        sum += x;
    b.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    std::string s = ":";
    for (auto x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}
