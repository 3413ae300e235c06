// A whole Program command (erase, program, read back, compare) of the 28 KiB program region
// against the simulated bootloader paced like a full-speed interrupt endpoint (one 64-byte
// report per millisecond each way), through the HID controller, the device link and the
// bootloader port. Printed against the least time that pacing allows: 495 program requests,
// then 495 get-data requests each waiting for its reply, one frame each, plus the erase.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <map>

#include "tests/upgrade/SimBootRig.h"

namespace {

constexpr std::uint32_t Start = 0x1000, End = 0x8000;
constexpr int Packets = int((End - Start + 57) / 58); // 495

std::string FullImage()
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::uint32_t a = Start; a < End; a += 16) {
        std::uint8_t b[20] = {16, std::uint8_t(a >> 8), std::uint8_t(a), 0};
        unsigned sum = 16 + b[1] + b[2];
        for (int i = 0; i < 16; ++i) {
            b[4 + i] = std::uint8_t((a + i) * 7 % 255); // never $FF: every packet is sent
            sum += b[4 + i];
        }
        out += ':';
        for (auto x : b) {
            out += digits[x >> 4];
            out += digits[x & 15];
        }
        const std::uint8_t c = std::uint8_t(0x100 - (sum & 0xFF));
        out += digits[c >> 4];
        out += digits[c & 15];
        out += "\r\n";
    }
    return out;
}

double g_leastMs = 0;

void BM_ProgramAndVerify28K(benchmark::State& state)
{
    SimBootRig rig;
    if (!rig.WaitForBootloader()) {
        state.SkipWithError("no bootloader");
        return;
    }
    SimBootloader& boot = *rig.bench.bootloader();
    boot.setPaced(true);
    const std::string image = FullImage();
    if (!rig.core.ConnectBootloader() || !rig.core.ImportHexData(image.data(), image.size())) {
        state.SkipWithError("connect or import failed");
        return;
    }
    g_leastMs = 2.0 * Packets + boot.profile().eraseBusyMs;
    for (auto _ : state) {
        rig.host.lines.clear();
        rig.core.ProgramCommand();
        if (rig.host.lines.empty() || rig.host.lines.back() != "Verify passed!")
            state.SkipWithError("the upgrade did not verify");
    }
    state.counters["program_requests"] = boot.requestCount(simboot::BOOT_PROGRAM) / double(state.iterations());
    state.counters["least_ms"] = g_leastMs;
}
BENCHMARK(BM_ProgramAndVerify28K)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    double ms = 0;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.iterations > 0 && !r.error_occurred)
                ms = r.GetAdjustedRealTime();
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.ms > 0 && g_leastMs > 0)
        std::printf("Program + read-back of 28 KiB at 1 ms pacing: %.0f ms, least the pacing allows %.0f ms "
                    "(%d + %d frames + erase), ratio %.2f (target: at most 1.3)\n",
                    reporter.ms, g_leastMs, Packets, Packets, reporter.ms / g_leastMs);
    benchmark::Shutdown();
    return 0;
}
