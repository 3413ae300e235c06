#pragma once
// The command window: the console that collects every status text and console line, and the
// calibration state the receive path reports into.

#include <QWidget>

#include "link/LinkTypes.h"

class QPlainTextEdit;

class TformDebug : public QWidget {
    Q_OBJECT
public:
    explicit TformDebug(QWidget* parent = nullptr);

    void AddConsoleLine(const QString& line);
    QStringList ConsoleLines() const;
    void UpdateCalData(const TCalData& data);
    const TCalData& CalData() const { return ActiveCalData; }

    bool FactoryCalibrationActive = false;
    bool WaitingCalConfirmation = false;
    bool WaitingCalData = false;

    QPlainTextEdit* memoConsole = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TCalData ActiveCalData{};
    int consoleLineCount_ = 0;
};
