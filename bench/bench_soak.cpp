// Soak: a six-port fixture streams at the fastest data rate (200 ms, its stream period
// compressed to 1 ms) while recording is on, through the real windows offscreen, for a fixed
// number of packets. Prints the heap growth per 1000 packets, with the fixture's text lines
// off and on (one after every stream period), and the CPU time per packet. A stream period
// carries three packets: volts, currents (one record line each) and temperatures.
// Beside them it prints what the simulated fixture held back: reports still waiting in its
// outbox at the end, the most it ever held, and the periods it skipped because its endpoint
// was busy. Reports piling up in the simulator would read as the program's heap growth.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <malloc.h>

#include <cstdio>

#include "AppBenchRig.h"

namespace {
constexpr int PacketsPerPeriod = 3;
constexpr int WarmUpPeriods = 200;   // the console, caches and buffers settle first
constexpr int MeasuredPeriods = 1000; // 3000 packets

// Bytes the program holds on the heap, freed blocks not counted.
double HeapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
}

// Runs a plain event loop, as the program does (QTest's waits sleep between their polls),
// until `records` record lines have been written; false if the stream stalls.
bool RecordUntil(std::int64_t records)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    bool reached = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        reached = formMain->RunTimeCounter() >= records;
        if (reached || clock.elapsed() > 60000)
            loop.quit();
    });
    check.start(1);
    loop.exec();
    return reached;
}

void BM_SoakRecordingSixPorts(benchmark::State& state)
{
    const bool textLines = state.range(0) != 0;
    SimFixture::Config config = SimFixture::Config::rack();
    config.dataRateCode = 1; // 200 ms, the fastest
    config.periodOverrideMs = 1;
    config.textLineEvery = textLines ? 1 : 0;
    AppBenchRig rig(config, 20);
    if (!rig.connected()) {
        state.SkipWithError("the fixture did not connect");
        return;
    }
    formMain->dataRateItems[0]->trigger();
    formMain->NUSBStart->trigger();

    double growthPer1000 = 0;
    double cpuMicrosPerPacket = 0;
    int waitingAtEnd = 0;
    for (auto _ : state) {
        if (!RecordUntil(WarmUpPeriods)) {
            state.SkipWithError("the stream stalled");
            break;
        }
        const std::int64_t from = formMain->RunTimeCounter();
        const double heap0 = HeapBytes();
        const double cpu0 = CpuSeconds();
        if (!RecordUntil(from + MeasuredPeriods)) {
            state.SkipWithError("the stream stalled");
            break;
        }
        const double packets = double(formMain->RunTimeCounter() - from) * PacketsPerPeriod;
        cpuMicrosPerPacket = (CpuSeconds() - cpu0) * 1e6 / packets;
        growthPer1000 = (HeapBytes() - heap0) * 1000.0 / packets;
        waitingAtEnd = rig.fixture().pendingReports();
    }
    state.counters["heap_bytes_per_1000_packets"] = growthPer1000;
    state.counters["cpu_us_per_packet"] = cpuMicrosPerPacket;
    state.counters["sim_reports_waiting"] = waitingAtEnd;
    state.counters["sim_reports_waiting_peak"] = rig.fixture().peakQueuedReports();
    state.counters["sim_periods_skipped"] = rig.fixture().skippedPeriods();
    std::printf("Soak, six ports at 200 ms, recording, text lines %s: memory growth %.1f KiB per 1000 packets, "
                "CPU %.1f us per packet; simulated fixture: %d reports waiting at the end (at most %d), "
                "%d periods skipped while its endpoint was busy\n",
                textLines ? "on" : "off", growthPer1000 / 1024.0, cpuMicrosPerPacket, waitingAtEnd,
                rig.fixture().peakQueuedReports(), rig.fixture().skippedPeriods());
}
BENCHMARK(BM_SoakRecordingSixPorts)->ArgName("text_lines")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

TB_APP_BENCHMARK_MAIN()
