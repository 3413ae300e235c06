#pragma once
// A five-digit segment display for one reading. It shows a value outside its range at the
// nearest bound, while value() keeps the value given.

#include <QColor>
#include <QLCDNumber>
#include <QString>

class SegmentGauge : public QLCDNumber {
    Q_OBJECT
public:
    static constexpr int Digits = 5;

    explicit SegmentGauge(QWidget* parent = nullptr);

    // A fixed number of decimals, or -1: as many as the five digits leave after the
    // integer part (550.00, 1100.0, 0.0000).
    void setFixedDecimals(int decimals);
    int fixedDecimals() const { return decimals_; }

    void setRange(double min, double max);
    double minimum() const { return min_; }
    double maximum() const { return max_; }

    void setValue(double value);
    double value() const { return value_; }
    // The text on the display.
    QString text() const { return text_; }

    void setSegmentColor(const QColor& color);
    QColor segmentColor() const;

    // The text a gauge with these settings shows for `value`.
    static QString format(double value, int decimals, double min, double max);

private:
    void refresh();

    int decimals_ = -1;
    double min_ = 0.0;
    double max_ = 100.0;
    double value_ = 0.0;
    QString text_;
};
