// CPU time the program spends showing a six-port fixture that streams every 200 ms: the real
// windows, offscreen, against the simulated fixture, over ten seconds of wall time.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>

#include "app/DebugWindow.h"
#include "app/Forms.h"
#include "app/Main.h"
#include "platform/Dialogs.h"
#include "sim/SimFixture.h"
#include "sim/SimHidController.h"

namespace {
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_CpuWhileStreaming(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QFile ini(dir.filePath("TallowenX.INI"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[Setup]\r\nVendor ID=$1209\r\nUSB Tallowen PID=$5443\r\n");
    ini.close();
    SetDialogResponder([](DialogKind, const QString&, DialogButtons) { return DialogResult::Ok; });

    SimFixture::Config config = SimFixture::Config::rack();
    config.dataRateCode = 1; // 200 ms
    SimHidController controller;
    controller.plug(std::make_shared<SimFixture>(config));
    FormOptions options;
    options.controller = &controller;
    options.exeDir = dir.path();
    CreateForms(options);
    formMain->show();
    if (!QTest::qWaitFor([] { return formDebug->ConsoleLines().contains("Connection complete"); }, 10000)) {
        state.SkipWithError("the simulated fixture did not connect");
        DestroyForms();
        SetDialogResponder({});
        QDir::setCurrent(previous);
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

    DestroyForms();
    SetDialogResponder({});
    QDir::setCurrent(previous);
}
BENCHMARK(BM_CpuWhileStreaming)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
