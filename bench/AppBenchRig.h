#pragma once
// What the benchmarks of the whole program share: the real windows, offscreen, in a folder of
// their own, connected to a simulated fixture, and the CPU time the process has used.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

#include "app/DebugWindow.h"
#include "app/Forms.h"
#include "app/Main.h"
#include "platform/Dialogs.h"
#include "sim/SimFixture.h"
#include "sim/SimHidController.h"

// User and system CPU time of the process so far, simulator included.
inline double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The program's windows against one simulated fixture, from start-up to "Connection complete".
// Everything is undone when the rig goes, whichever way the benchmark leaves.
class AppBenchRig {
public:
    AppBenchRig(const SimFixture::Config& config, int intervalMs = FormOptions{}.intervalMs)
        : fixture_(std::make_shared<SimFixture>(config))
    {
        QDir::setCurrent(dir_.path());
        QFile ini(dir_.filePath("TallowenX.INI"));
        ini.open(QIODevice::WriteOnly);
        ini.write("[Setup]\r\nVendor ID=$1209\r\nUSB Tallowen PID=$5443\r\n");
        ini.close();
        SetDialogResponder([](DialogKind, const QString&, DialogButtons) { return DialogResult::Ok; });
        controller_.plug(fixture_);
        FormOptions options;
        options.controller = &controller_;
        options.exeDir = dir_.path();
        options.intervalMs = intervalMs;
        CreateForms(options);
        formMain->show();
        connected_ = QTest::qWaitFor([] { return formDebug->ConsoleLines().contains("Connection complete"); }, 10000);
    }
    ~AppBenchRig()
    {
        DestroyForms();
        SetDialogResponder({});
        QDir::setCurrent(previous_);
    }
    AppBenchRig(const AppBenchRig&) = delete;
    AppBenchRig& operator=(const AppBenchRig&) = delete;

    bool connected() const { return connected_; }
    SimFixture& fixture() { return *fixture_; }

private:
    QString previous_ = QDir::currentPath();
    QTemporaryDir dir_;
    SimHidController controller_;
    std::shared_ptr<SimFixture> fixture_;
    bool connected_ = false;
};

// main() of such a benchmark: a Qt application on the offscreen platform around the runner.
#define TB_APP_BENCHMARK_MAIN()                                                                   \
    int main(int argc, char** argv)                                                               \
    {                                                                                             \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                  \
        QApplication app(argc, argv);                                                             \
        benchmark::Initialize(&argc, argv);                                                       \
        benchmark::RunSpecifiedBenchmarks();                                                      \
        benchmark::Shutdown();                                                                    \
        return 0;                                                                                 \
    }
