#include "SegmentGauge.h"

#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {
int digitsUsed(const QString& text)
{
    return int(std::count_if(text.begin(), text.end(), [](QChar c) { return c != u'.'; }));
}
} // namespace

SegmentGauge::SegmentGauge(QWidget* parent) : QLCDNumber(parent)
{
    setDigitCount(Digits);
    // The point sits between two digits instead of taking a digit of its own.
    setSmallDecimalPoint(true);
    setSegmentStyle(QLCDNumber::Flat);
    // An opaque gauge repaints only itself, not the group box and window behind it: the
    // readings change several times a second.
    setAutoFillBackground(true);
    refresh();
}

void SegmentGauge::setFixedDecimals(int decimals)
{
    decimals_ = std::clamp(decimals, -1, Digits - 1);
    refresh();
}

void SegmentGauge::setRange(double min, double max)
{
    if (max < min)
        std::swap(min, max);
    min_ = min;
    max_ = max;
    refresh();
}

void SegmentGauge::setValue(double value)
{
    value_ = value;
    refresh();
}

void SegmentGauge::setSegmentColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Light, color);
    p.setColor(QPalette::Dark, color.darker());
    setPalette(p);
}

QColor SegmentGauge::segmentColor() const
{
    return palette().color(QPalette::WindowText);
}

QString SegmentGauge::format(double value, int decimals, double min, double max)
{
    double v = std::isnan(value) ? min : std::clamp(value, min, max);
    if (v == 0.0)
        v = 0.0; // no "-0.000"

    const double magnitude = std::floor(std::fabs(v));
    int intDigits = magnitude < 1.0 ? 1 : int(std::floor(std::log10(magnitude))) + 1;
    if (v < 0)
        ++intDigits; // the sign takes a digit
    int places = decimals >= 0 ? decimals : std::max(0, Digits - intDigits);

    // Rounding may carry into a new integer digit (99.9996 -> 100.000); give up decimals
    // rather than show more digits than the display has.
    QString text = QString::number(v, 'f', places);
    while (digitsUsed(text) > Digits && places > 0)
        text = QString::number(v, 'f', --places);
    if (text.startsWith(u'-') && text.count(u'0') + text.count(u'.') == text.size() - 1)
        text.remove(0, 1);
    return text;
}

void SegmentGauge::refresh()
{
    // Repainting costs far more than formatting; a reading that shows the same is left alone.
    const QString text = format(value_, decimals_, min_, max_);
    if (text == text_ && !text_.isEmpty())
        return;
    text_ = text;
    display(text_);
}
