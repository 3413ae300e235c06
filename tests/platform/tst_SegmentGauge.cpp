/*
 * Data-driven tests of the text a SegmentGauge shows. Each row of text() sets a fixed decimal
 * count (or -1), the top of a range starting at 0, and a value. It then checks three things: the
 * text shown, that value() returns the input unclamped, and that digitCount() is 5.
 * settingsShowAtOnce checks that changing the range or the decimal count re-shows the held value
 * without another setValue. segmentColour checks that the segment colour also sets the palette's
 * Light and Dark roles. runSegmentGaugeTests runs the class through QTest::qExec.
 */
#include "PlatformTests.h"

#include "platform/SegmentGauge.h"

#include <QTest>

class TestSegmentGauge : public QObject {
    Q_OBJECT
private slots:
    void text_data()
    {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        // Volts: three decimals always, range 0 to 100.
        QTest::newRow("volts 0") << 3 << 100.0 << 0.0 << "0.000";
        QTest::newRow("volts 28.65") << 3 << 100.0 << 28.65 << "28.650";
        QTest::newRow("volts 57.286") << 3 << 100.0 << 57.286 << "57.286";
        QTest::newRow("volts below range") << 3 << 100.0 << -4.0 << "0.000";
        // 99.9996 at three decimals rounds to 100.000, which is six digits. With five digits
        // available, the text keeps only two decimals.
        QTest::newRow("volts rounding up past five digits") << 3 << 100.0 << 99.9996 << "100.00";
        // Milliamperes: decimals from the integer part, range 0 to 1100.
        QTest::newRow("mA 0") << -1 << 1100.0 << 0.0 << "0.0000";
        // With -1, the decimals are whatever the five digits leave after the integer part. For
        // example, 550 has three integer digits, leaving two decimals; 1100 leaves one; 5.7 leaves
        // four.
        QTest::newRow("mA 550") << -1 << 1100.0 << 550.0 << "550.00";
        QTest::newRow("mA 1100") << -1 << 1100.0 << 1100.0 << "1100.0";
        // The shown value is clamped to the top of the range, while value() still returns 8798.
        QTest::newRow("mA above range") << -1 << 1100.0 << 8798.0 << "1100.0";
        QTest::newRow("mA 5.7") << -1 << 1100.0 << 5.7 << "5.7000";
        QTest::newRow("mA 12.5") << -1 << 1100.0 << 12.5 << "12.500";
        QTest::newRow("mA 9.99996 carries") << -1 << 1100.0 << 9.99996 << "10.000";
        // Negative zero is shown without a sign.
        QTest::newRow("mA negative zero") << -1 << 1100.0 << -0.0 << "0.0000";
    }
    void text()
    {
        QFETCH(int, decimals);
        QFETCH(double, max);
        QFETCH(double, value);
        QFETCH(QString, expected);
        SegmentGauge g;
        g.setFixedDecimals(decimals);
        g.setRange(0.0, max);
        g.setValue(value);
        QCOMPARE(g.text(), expected);
        QCOMPARE(g.value(), value); // the true value, not the one shown
        QCOMPARE(g.digitCount(), 5);
    }

    void settingsShowAtOnce()
    {
        SegmentGauge g;
        // A gauge with no settings shows 0 with automatic decimals.
        QCOMPARE(g.text(), QString("0.0000"));
        g.setRange(0, 1100);
        g.setValue(2000);
        QCOMPARE(g.text(), QString("1100.0"));
        g.setRange(0, 100000);
        // 2000 was kept unclamped, so widening the range shows it in full.
        QCOMPARE(g.text(), QString("2000.0"));
        g.setFixedDecimals(3);
        QCOMPARE(g.text(), QString("2000.0")); // four integer digits leave room for one
    }

    void segmentColour()
    {
        SegmentGauge g;
        g.setSegmentColor(QColor(0xF0, 0xF8, 0xFF));
        QCOMPARE(g.segmentColor(), QColor(QStringLiteral("#F0F8FF")));
        // The flat segments are drawn in the light and dark roles of the palette.
        QCOMPARE(g.palette().color(QPalette::Light), QColor(QStringLiteral("#F0F8FF")));
        QCOMPARE(g.palette().color(QPalette::Dark), QColor(QStringLiteral("#F0F8FF")).darker());
    }
};

int runSegmentGaugeTests(int argc, char** argv)
{
    TestSegmentGauge t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_SegmentGauge.moc"
