#pragma once
// The main window's status bar: one simple text across the bar, or two panels (260 and 50
// pixels wide, the second taking the rest of the bar). The second, the S/N panel, always shows
// its whole text; the first gives way to it and cuts a long message. The panels keep their
// texts while the simple text is shown.

#include <QLabel>
#include <QStackedWidget>
#include <QStatusBar>

class TwoPanelStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TwoPanelStatusBar(QWidget* parent = nullptr);

    bool SimplePanel() const { return simple_; }
    void SetSimplePanel(bool on);
    QString SimpleText() const { return simpleLabel_->text(); }
    void SetSimpleText(const QString& text) { simpleLabel_->setText(text); }
    QString PanelText(int panel) const;
    void SetPanelText(int panel, const QString& text);

private:
    bool simple_ = true;
    QStackedWidget* stack_;
    QLabel* simpleLabel_;
    QLabel* panels_[2];
};
