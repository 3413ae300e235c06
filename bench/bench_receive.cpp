// Receive-path throughput: 64-byte reports of port-data frames and text lines go through
// QueueReport, the data event's queue dump and ProcessRxQueue with the dispatcher, once with
// the queue dumps written to a real log file and once with them discarded.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "link/DeviceLink.h"

namespace {

// A link host whose callbacks mostly add sizes to sink, so the receive work has an observable
// effect and nothing is drawn.
class BenchHost : public LinkHost {
public:
    DeviceLink* link = nullptr;
    std::FILE* log = nullptr; // null: dumps are discarded
    std::string dump;
    std::uint64_t sink = 0;

    void SbarInfoMsg(const std::string& m, int) override { sink += m.size(); }
    void WriteDebugString(const std::string& l) override { sink += l.size(); }
    // The dump string is cleared and reused, so after the first report writing it to the log
    // reuses its capacity.
    void DumpQ() override
    {
        if (!log)
            return;
        dump.clear();
        link->serial.AppendQueueDump(dump);
        std::fwrite(dump.data(), 1, dump.size(), log);
    }
    void WriteLogLine(const std::string& l) override { sink += l.size(); }
    void PostMessage(unsigned m, std::uintptr_t) override { sink += m; }
    void StopIntervalTimer() override {}
    int MaxPortsDisplayed() const override { return 4; }
    TFixtureType FixtureType() const override { return ftyTallowenCell; }
    int TallowenListIndex() const override { return 1; }
    std::string SerialNumberStr() const override { return {}; }
    // Only the bytes at offsets 0 and 3 are read, enough to keep the decode from being dropped.
    void DecodePortData(const TPortData& d) override { sink += d[0] + d[3]; }
    void DecodeMiscData(const TPortData& d) override { sink += d[1]; }
    void SetCurrentScale(std::uint8_t) override {}
    void SetFixtureType(TFixtureType) override {}
    void SetDataRate(std::uint8_t) override {}
    void DownLoadStarted() override {}
    void DownLoadStopped() override {}
    void SetFixtureConnected(bool) override {}
    void SetAPILevel_USB(std::uint8_t) override {}
    void SetAPILevel_BTLE(std::uint8_t) override {}
    void SetSerialNumberStr(const std::string&) override {}
    void SetFirmwareVerStr(const std::string&) override {}
    void StandAloneSetDataRate(std::uint8_t) override {}
    void StandAloneSetRecordCount(std::uint32_t) override {}
    void StandAloneSetFlashPtr(std::uint32_t) override {}
    void UpdateCalData(const TCalData&) override {}
    bool FactoryCalibrationActive() const override { return false; }
    void SetWaitingCalConfirmation() override {}
    void SetWaitingCalData() override {}
    void StoreEEPROMByte(std::uint8_t) override {}
};

// What a streaming fixture sends: port packets (volts, then amps), temperatures and a text
// line now and then, each report zero-filled after its frames.
std::vector<std::uint8_t> makeStream(int reports)
{
    std::vector<std::uint8_t> out;
    for (int r = 0; r < reports; ++r) {
        std::vector<std::uint8_t> rep;
        // A frame is two FF bytes, the type, the length 8, four 16-bit words, then PKT_END: 13
        // bytes.
        auto frame = std::vector<std::uint8_t>{0xFF, 0xFF, PKT_PORT_DATA, 8};
        for (int p = 0; p < 4; ++p) {
            // Odd reports set the top bit. For report 1, port 2: (37 + 202) & 0xFFF = 0xEF, and
            // the word is 0x80EF.
            const int word = (r % 2 ? 0x8000 : 0) | ((r * 37 + p * 101) & 0x0FFF);
            frame.push_back(static_cast<std::uint8_t>(word >> 8));
            frame.push_back(static_cast<std::uint8_t>(word));
        }
        frame.push_back(PKT_END);
        rep.insert(rep.end(), frame.begin(), frame.end());
        // Every fourth report carries a text line between its first and second frames.
        if (r % 4 == 0) {
            const std::string text = "T=" + std::to_string(r) + " OK\r\n";
            rep.insert(rep.end(), text.begin(), text.end());
        }
        // The same words go out again under a new type, misc data in every eighth report.
        frame[2] = r % 8 == 0 ? PKT_MISC_DATA : PKT_PORT_DATA;
        rep.insert(rep.end(), frame.begin(), frame.end());
        rep.insert(rep.end(), frame.begin(), frame.end());
        // The longest report is 13 + "T=1020 OK\r\n" (11) + 26 = 50 bytes, so padding to 64 never
        // cuts a frame at 1024 reports.
        rep.resize(64, 0);
        out.insert(out.end(), rep.begin(), rep.end());
    }
    return out;
}

// 1024 reports of 64 bytes make 65536 bytes per iteration.
constexpr int Reports = 1024;
// Filled by SummaryReporter during the run and read by main afterwards.
std::map<std::string, double> g_mbPerSecond;

void runReceive(benchmark::State& state, bool withLog)
{
    const std::vector<std::uint8_t> stream = makeStream(Reports);
    BenchHost host;
    DeviceLink link(host);
    host.link = &link;
    link.serial.InitSerialQueues(4096);
    // The stdio buffer is declared before the log opens and lives until the fclose below, which
    // the stream needs for as long as it uses it.
    std::vector<char> fileBuffer(64 * 1024);
    if (withLog) {
        host.log = std::tmpfile();
        if (!host.log) {
            state.SkipWithError("no temporary log file");
            return;
        }
        std::setvbuf(host.log, fileBuffer.data(), _IOFBF, fileBuffer.size());
    }
    for (auto _ : state) {
        // Each 64-byte report is queued, dumped and processed before the next, so the queue holds
        // at most one report at a time.
        for (std::size_t off = 0; off < stream.size(); off += 64) {
            // The data event: queue, post WM_PACKETRX, dump; then the message's handler.
            link.serial.QueueReport(stream.data() + off, 64);
            host.DumpQ();
            link.serial.ProcessRxQueue(64);
        }
        // Once the log passes 256 MiB, writing starts over at its beginning.
        if (host.log && std::ftell(host.log) > (256L << 20))
            std::rewind(host.log); // keeps the file's size bounded; every byte is still written
    }
    benchmark::DoNotOptimize(host.sink);
    // Checked once, after the last iteration: a dropped report or one left in the queue means the
    // measured rate did not cover the whole stream.
    if (link.serial.DroppedReports != 0 || link.serial.Queued() != 0)
        state.SkipWithError("the stream was not drained");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(stream.size()));
    if (host.log)
        std::fclose(host.log);
}

void BM_ReceiveNoLog(benchmark::State& state)
{
    runReceive(state, false);
}
void BM_ReceiveLog(benchmark::State& state)
{
    runReceive(state, true);
}
BENCHMARK(BM_ReceiveNoLog);
BENCHMARK(BM_ReceiveLog);

// Keeps each benchmark's rate for the summary lines.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // bytes_per_second is the counter SetBytesProcessed gives rise to; runs that hit an
            // error are left out.
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && !run.error_occurred)
                g_mbPerSecond[run.benchmark_name()] = it->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // An unknown argument ends the program with 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Printed after the runner's own output; a benchmark that was filtered out or failed has no
    // line.
    for (const auto& [name, label] : {std::pair{"BM_ReceiveNoLog", "(no log)"}, std::pair{"BM_ReceiveLog", "(log)"}}) {
        const auto it = g_mbPerSecond.find(name);
        if (it != g_mbPerSecond.end())
            std::printf("receive MB/s %s: %.1f\n", label, it->second);
    }
    return 0;
}
