// Intel HEX import throughput on a file of a 1 MiB image, side by side with srec_cat (Debian
// srecord) converting the same file to a binary image in the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

#include "upgradecore/PICUpgradeUtils.h"

namespace {

// The image starts 4 KiB above zero and ends at 0x101000, so its 16-byte records fall in the 64
// KiB segments 0 to 0x10, and the file holds 17 extended linear address records.
constexpr std::uint32_t ImageStart = 0x1000;
constexpr std::uint32_t ImageSize = 1u << 20;

// Console lines are only counted into sink, so the import's messages cost no printing in the
// timing.
class BenchHost : public UpgradeHost {
public:
    std::size_t sink = 0;
    void AddConsoleLine(const std::string& line) override { sink += line.size(); }
};

// A port that refuses every request and reports every wait as unplugged, so the core can be built
// with no device.
class NoBootloader : public BootloaderPort {
public:
    bool WriteRequest(const TPacketBuffer&) override { return false; }
    ReplyWait WaitForReply(const std::function<bool()>&, int) override { return ReplyWait::Unplugged; }
};

// One Intel HEX record: byte count, address high then low, type, data, then the checksum, which
// makes the sum of all the record's bytes zero modulo 256. For the end record, count 0, address 0
// and type 1 sum to 1, and 0x100 - 1 gives FF, as in ":00000001FF".
std::string Record(std::uint8_t type, std::uint16_t address, const std::uint8_t* data, int n)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s = ":";
    unsigned sum = 0;
    auto put = [&](std::uint8_t b) {
        s += digits[b >> 4];
        s += digits[b & 15];
        sum += b;
    };
    put(static_cast<std::uint8_t>(n));
    put(static_cast<std::uint8_t>(address >> 8));
    put(static_cast<std::uint8_t>(address));
    put(type);
    for (int i = 0; i < n; ++i)
        put(data[i]);
    // When the sum's low byte is 0, 0x100 narrows to 0, the checksum that case needs.
    put(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return s + "\r\n";
}

// The file: 16 data bytes a record, an extended linear address record per 64 KiB, CR LF.
struct TestFile {
    std::filesystem::path dir;
    std::filesystem::path hex;
    std::size_t bytes = 0;

    TestFile()
    {
        char name[] = "/tmp/bench_hex_import-XXXXXX";
        if (!mkdtemp(name))
            std::abort();
        dir = name;
        hex = dir / "image.hex";
        // A fixed seed, so every run writes the same bytes.
        std::mt19937 rng(1);
        std::string text;
        // No a >> 16 in the image's range can equal this, so the first record written is always an
        // extended address for segment 0.
        std::uint32_t segment = 0xFFFFFFFF;
        // 1 MiB in steps of 16 makes 65536 data records of 45 characters each, so the file is
        // about 2.95 MB.
        for (std::uint32_t a = ImageStart; a < ImageStart + ImageSize; a += 16) {
            if ((a >> 16) != segment) {
                segment = a >> 16;
                const std::uint8_t ext[2] = {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)};
                text += Record(4, 0, ext, 2);
            }
            std::uint8_t d[16];
            for (auto& b : d)
                b = static_cast<std::uint8_t>(rng());
            text += Record(0, static_cast<std::uint16_t>(a), d, 16);
        }
        text += ":00000001FF\r\n";
        std::ofstream(hex, std::ios::binary) << text;
        // The count includes every CR LF and is what the throughput is measured against.
        bytes = text.size();
    }
    ~TestFile() { std::filesystem::remove_all(dir); }
};

const TestFile& File()
{
    // Built on first use and shared by both benchmarks; its destructor removes the folder,
    // srec_cat's output included, at exit.
    static const TestFile file;
    return file;
}

void BM_ImportHexFile(benchmark::State& state)
{
    BenchHost host;
    NoBootloader port;
    PICUpgradeUtils core(host, port);
    // The memory range and buffers are set once, outside the timed loop.
    core.SetMemoryRange(MemProgram, ImageStart, ImageSize);
    core.SizeBuffers();
    for (auto _ : state) {
        // The file is reopened each iteration, so every import reads it from the start and the
        // open is timed too.
        std::ifstream in(File().hex, std::ios::binary);
        if (!core.ImportHexFile(in))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(core.HexBuffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * File().bytes));
}
BENCHMARK(BM_ImportHexFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecCatSameFile(benchmark::State& state)
{
    const std::string out = (File().dir / "image.bin").string();
    // The paths are single-quoted for the shell.
    const std::string command = "srec_cat '" + File().hex.string() + "' -intel -o '" + out + "' -binary";
    for (auto _ : state) {
        // Each iteration starts a new process, so srec_cat's start-up time counts against it.
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("srec_cat failed (scripts/install-deps.sh installs srecord)");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * File().bytes));
}
BENCHMARK(BM_SrecCatSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration, to print the two side by side at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the run's name, which for these UseRealTime benchmarks ends in "/real_time"; main
    // looks them up by those names.
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.iterations > 0 && !r.error_occurred)
                ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.ms.find("BM_ImportHexFile/real_time");
    const auto theirs = reporter.ms.find("BM_SrecCatSameFile/real_time");
    // The summary line is printed only when both benchmarks ran without error; a ratio above 1
    // means the import was faster.
    if (ours != reporter.ms.end() && theirs != reporter.ms.end())
        std::printf("HEX import of a 1 MiB image (%.1f MB file): %.2f ms, srec_cat: %.2f ms, srec_cat / import = %.1fx "
                    "(target: above 1)\n",
                    static_cast<double>(File().bytes) / 1e6, ours->second, theirs->second, theirs->second / ours->second);
    benchmark::Shutdown();
    return 0;
}
