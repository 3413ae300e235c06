#pragma once
// The help window: "Help.html" from the program's folder in a browser control.

#include <QWidget>

class QLabel;
class QTextBrowser;
class QToolButton;

class TformHelp : public QWidget {
    Q_OBJECT
public:
    explicit TformHelp(const QString& exeDir, QWidget* parent = nullptr);

    // F1: shows the window, or brings it to the front when it is shown already.
    void ShowHelp();
    void sbtnCloseClick() { close(); }
    int PageLoads() const { return pageLoads_; }

    QLabel* imageLogo = nullptr;
    QLabel* labelTitle = nullptr;
    QToolButton* sbtnClose = nullptr;
    QTextBrowser* WebBrowser1 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QString exeDir_;
    int pageLoads_ = 0;
};
