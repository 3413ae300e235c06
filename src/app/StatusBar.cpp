#include "StatusBar.h"

#include <QHBoxLayout>

#include <algorithm>

namespace {
// A panel of `width` pixels. The S/N panel never gets less than its whole text, and takes the
// room the first one leaves; the first one gives way and cuts its text, since what it says
// also stands in the command window's console.
class StatusPanel : public QLabel {
public:
    StatusPanel(int width, bool givesWay, QWidget* parent) : QLabel(parent), width_(width), givesWay_(givesWay)
    {
        setTextFormat(Qt::PlainText);
        setFrameShape(QFrame::StyledPanel);
    }
    QSize sizeHint() const override
    {
        QSize s = QLabel::sizeHint();
        s.setWidth(givesWay_ ? width_ : std::max(width_, s.width()));
        return s;
    }
    QSize minimumSizeHint() const override
    {
        QSize s = QLabel::minimumSizeHint();
        s.setWidth(givesWay_ ? 0 : std::max(width_, s.width()));
        return s;
    }

private:
    int width_;
    bool givesWay_;
};
} // namespace

TwoPanelStatusBar::TwoPanelStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    setFixedHeight(19);
    // The window's 16-pixel bold font would not fit a 19-pixel bar.
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
    stack_ = new QStackedWidget(this);
    // The fixture's texts are shown as they came, never read as markup.
    simpleLabel_ = new QLabel(stack_);
    simpleLabel_->setTextFormat(Qt::PlainText);
    auto* panelPage = new QWidget(stack_);
    auto* row = new QHBoxLayout(panelPage);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    const int widths[2] = {260, 50};
    for (int i = 0; i < 2; ++i) {
        panels_[i] = new StatusPanel(widths[i], i == 0, panelPage);
        row->addWidget(panels_[i], i == 1 ? 1 : 0);
    }
    stack_->addWidget(simpleLabel_);
    stack_->addWidget(panelPage);
    addWidget(stack_, 1);
    SetSimplePanel(true);
}

void TwoPanelStatusBar::SetSimplePanel(bool on)
{
    simple_ = on;
    stack_->setCurrentIndex(on ? 0 : 1);
}

QString TwoPanelStatusBar::PanelText(int panel) const
{
    return panel >= 0 && panel < 2 ? panels_[panel]->text() : QString();
}

void TwoPanelStatusBar::SetPanelText(int panel, const QString& text)
{
    if (panel >= 0 && panel < 2)
        panels_[panel]->setText(text);
}
