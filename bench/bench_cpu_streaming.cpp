// CPU time the program spends showing a six-port fixture that streams every 200 ms: the real
// windows, offscreen, against the simulated fixture, over ten seconds of wall time.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

#include "AppBenchRig.h"

namespace {
void BM_CpuWhileStreaming(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    SimFixture::Config config = SimFixture::Config::rack();
    config.dataRateCode = 1; // 200 ms
    AppBenchRig rig(config);
    if (!rig.connected()) {
        state.SkipWithError("the simulated fixture did not connect");
        return;
    }
    double cpuMsPerSecond = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        const double cpu0 = CpuSeconds();
        wall.start();
        // A plain event loop, as the program runs: QTest's waits poll every 10 ms.
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = CpuSeconds() - cpu0;
        cpuMsPerSecond = cpu * 1000.0 / (wall.elapsed() / 1000.0);
    }
    state.counters["cpu_ms_per_s"] = cpuMsPerSecond;
    std::printf("CPU while streaming six ports every 200 ms: %.2f ms per second\n", cpuMsPerSecond);
}
BENCHMARK(BM_CpuWhileStreaming)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace

TB_APP_BENCHMARK_MAIN()
