#pragma once
// Runs the real windows against a simulated fixture in a folder of their own, with the
// discovery tick and the handshake time-out shortened so a test runs in milliseconds.

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/DebugWindow.h"
#include "app/Forms.h"
#include "app/Main.h"
#include "app/StatusBar.h"
#include "platform/Dialogs.h"
#include "sim/SimFixture.h"
#include "sim/SimHidController.h"

struct DialogRecord {
    DialogKind kind;
    QString text;
};

class AppHarness {
public:
    static constexpr int IntervalMs = 20;
    static constexpr int TimeOutMs = 400; // well above a reply's round trip on a loaded sanitizer build

    AppHarness() : previousDir_(QDir::currentPath())
    {
        QDir::setCurrent(dir_.path());
        SetDialogResponder([this](DialogKind kind, const QString& text, DialogButtons buttons) {
            dialogs.push_back({kind, text});
            if (!answers.isEmpty())
                return answers.takeFirst();
            return buttons == DialogButtons::YesNo ? DialogResult::Yes : DialogResult::Ok;
        });
    }

    ~AppHarness()
    {
        DestroyForms();
        SetDialogResponder({});
        QDir::setCurrent(previousDir_);
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    void writeSettings(const QByteArray& text)
    {
        QFile f(path("TallowenX.INI"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // Settings that name the simulated fixture's IDs.
    void writeFixtureSettings(const QByteArray& extra = {})
    {
        writeSettings("[Setup]\r\nVendor ID=$1209\r\nUSB Tallowen PID=$5442\r\n" + extra);
    }

    // Creates and shows the windows; `fixture`, when given, is plugged in before start-up.
    void start(std::shared_ptr<SimFixture> fixture = {})
    {
        this->fixture = fixture;
        if (fixture)
            controller.plug(fixture);
        startOn(controller);
    }

    // Creates and shows the windows on another controller (a simulated workbench's, say).
    void startOn(HidController& on)
    {
        FormOptions options;
        options.controller = &on;
        options.exeDir = dir_.path();
        options.intervalMs = intervalMs;
        options.handshakeTimeOutMs = handshakeTimeOutMs;
        options.logSizeLimit = logSizeLimit;
        options.logFreeSpaceReserve = logFreeSpaceReserve;
        options.consoleLineLimit = consoleLineLimit;
        CreateForms(options);
        formMain->show();
    }

    // A fixture answering to the IDs of writeFixtureSettings, not streaming unless asked to.
    static SimFixture::Config fixtureConfig(bool rack = false)
    {
        SimFixture::Config config = rack ? SimFixture::Config::rack() : SimFixture::Config::combo();
        config.vendorId = 0x1209;
        config.productId = 0x5442;
        config.streaming = false;
        return config;
    }

    static std::shared_ptr<SimFixture> makeFixture(bool rack = false)
    {
        return std::make_shared<SimFixture>(fixtureConfig(rack));
    }

    // A device that only looks like the bootloader: the device table always accepts 04D8:003C.
    static std::shared_ptr<SimFixture> makeBootloaderStandIn()
    {
        SimFixture::Config c = fixtureConfig();
        c.vendorId = 0x04D8;
        c.productId = 0x003C;
        return std::make_shared<SimFixture>(c);
    }

    QStringList console() const { return formDebug->ConsoleLines(); }
    bool consoleHas(const QString& line) const { return console().contains(line); }
    QString simpleText() const { return formMain->sbarInfo->SimpleText(); }
    QString panel(int i) const { return formMain->sbarInfo->PanelText(i); }

    // Request types the fixture received, in order.
    QList<int> requestTypes() const
    {
        QList<int> types;
        for (const SimFrame& f : fixture->requests())
            types << f.type;
        return types;
    }

    // Starts with `fixture` plugged in and waits until the handshake has completed.
    bool startConnected(std::shared_ptr<SimFixture> fixture, int timeoutMs = 5000)
    {
        writeFixtureSettings();
        start(std::move(fixture));
        return QTest::qWaitFor([this] { return consoleHas("Connection complete"); }, timeoutMs);
    }

    // The fixture sends `frames` (each in a report of its own), then a text line; returns once
    // that line has reached the console, so the program has handled every frame before it.
    bool fixtureSends(const QList<QByteArray>& frames, int timeoutMs = 5000)
    {
        const QString marker = QStringLiteral("sync %1").arg(++syncCount_);
        QList<SimOutItem> items;
        for (const QByteArray& frame : frames)
            items.append({frame, true});
        items.append({marker.toLatin1() + "\r\n", false});
        fixture->sendItems(items);
        return QTest::qWaitFor([&] { return consoleHas(marker); }, timeoutMs);
    }

    QByteArray readFile(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    SimHidController controller;
    std::shared_ptr<SimFixture> fixture;
    QList<DialogRecord> dialogs;
    QList<DialogResult> answers;
    // Short, so that a handshake test runs in milliseconds; a test of the program's own
    // timings sets FormOptions' values.
    int intervalMs = IntervalMs;
    int handshakeTimeOutMs = TimeOutMs;
    std::uint64_t logSizeLimit = FormOptions().logSizeLimit;
    std::uint64_t logFreeSpaceReserve = FormOptions().logFreeSpaceReserve;
    int consoleLineLimit = FormOptions().consoleLineLimit;

private:
    QTemporaryDir dir_;
    QString previousDir_;
    int syncCount_ = 0;
};
