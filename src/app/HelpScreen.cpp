#include "HelpScreen.h"

#include <QDir>
#include <QLabel>
#include <QShowEvent>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

TformHelp::TformHelp(const QString& exeDir, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), exeDir_(exeDir)
{
    setObjectName("formHelp");
    setWindowTitle("Help");
    resize(624, 442);
    QFont f("Source Sans Pro");
    f.setPixelSize(16);
    f.setBold(true);
    setFont(f);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* panel = new QWidget(this);
    panel->setObjectName("Panel1");
    panel->setFixedHeight(42);
    imageLogo = new QLabel(panel);
    imageLogo->setObjectName("imageLogo");
    imageLogo->setGeometry(8, 8, 225, 33);
    imageLogo->setText("<span style='font-size:22px; letter-spacing:3px; color:#4fa3e0'>TALLOWEN</span>");
    labelTitle = new QLabel("Tallowen Help", panel);
    labelTitle->setObjectName("labelTitle");
    QFont title = f;
    title.setPixelSize(32);
    labelTitle->setFont(title);
    labelTitle->setGeometry(248, 1, 280, 40);
    sbtnClose = new QToolButton(panel);
    sbtnClose->setObjectName("sbtnClose");
    sbtnClose->setText(QString::fromUtf8("\u2715"));
    sbtnClose->setToolTip("Close");
    sbtnClose->setGeometry(586, 8, 24, 24);
    connect(sbtnClose, &QToolButton::clicked, this, &TformHelp::sbtnCloseClick);
    layout->addWidget(panel);

    WebBrowser1 = new QTextBrowser(this);
    WebBrowser1->setObjectName("WebBrowser1");
    WebBrowser1->setOpenExternalLinks(true);
    layout->addWidget(WebBrowser1, 1);
}

void TformHelp::ShowHelp()
{
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    show();
}

void TformHelp::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (e->spontaneous())
        return;
    // A missing page shows as an empty browser; the window has no message of its own for it.
    ++pageLoads_;
    const QUrl page = QUrl::fromLocalFile(QDir(exeDir_).filePath("Help.html"));
    // The browser skips loading a source it already shows, a link followed inside the page
    // (with its #fragment) included: each showing reads the page afresh, from its top.
    if (WebBrowser1->source().adjusted(QUrl::RemoveFragment) == page) {
        WebBrowser1->setSource(page);
        WebBrowser1->reload();
    } else {
        WebBrowser1->setSource(page);
    }
}
