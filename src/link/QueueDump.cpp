// The receive-queue dump block that the log file gets for every report and parsing pass.

#include "SerialProcesses.h"

#include "HexDigits.h"

namespace {

constexpr const char* Hyphens = "---------------------------------\r\n";
constexpr const char* Equals = "=================================\r\n";

void appendDecimal(std::string& out, int value)
{
    char digits[12];
    int n = 0;
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0)
        out.push_back('-');
    while (n)
        out.push_back(digits[--n]);
}

} // namespace

void SerialProcesses::AppendQueueDump(std::string& out) const
{
    const int head = RxHead;
    const int tail = RxTail;
    // Bytes running over the end of the buffer are not listed (only the indices show them).
    const bool listed = tail >= head;
    const std::size_t n = listed ? static_cast<std::size_t>(tail - head) : 0;
    out.reserve(out.size() + 120 + n * 8 + n / 8);

    out += "RxHeadPtr=";
    appendDecimal(out, head);
    out += "  RxTailPtr=";
    appendDecimal(out, tail);
    out += "\r\n";

    // A line ends after every slot that closes a 16-slot block of the buffer; an open line
    // runs on into the hyphens.
    for (int slot = head; listed && slot < tail; ++slot) {
        const std::uint8_t b = RxBuffer[slot];
        const char entry[6] = {HexDigit(b >> 4), HexDigit(b), '@', static_cast<char>(b), ' ', '-'};
        out.append(entry, 6);
        if ((slot + 1) % 16 == 0)
            out += "\r\n";
    }
    out += Hyphens;

    for (int slot = head; listed && slot < tail; ++slot) {
        const std::uint8_t b = RxBuffer[slot];
        if (b >= 0x20 && b <= 0x7E) {
            const char entry[2] = {static_cast<char>(b), '-'};
            out.append(entry, 2);
        }
    }
    out += "\r\n";
    out += Equals;
    out += "\r\n";
}

std::string SerialProcesses::FormatQueueDump() const
{
    std::string out;
    AppendQueueDump(out);
    return out;
}
