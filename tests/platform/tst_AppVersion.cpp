/*
 * Checks the version string. GetAppVersion must give four dot-separated numbers without leading
 * zeros that equal TB_EXPECTED_VERSION from the build. FormatAppVersion strips leading zeros, pads
 * two parts to four with zeros and accepts parts up to 65535, and it throws std::runtime_error for
 * five parts, letters, signs, empty parts, 65536 or an empty string.
 */
#include "PlatformTests.h"

#include "platform/AppVersion.h"

#include <QRegularExpression>
#include <QTest>

class TestAppVersion : public QObject {
    Q_OBJECT
private slots:
    void fromTheBuild()
    {
        const QString v = GetAppVersion();
        QVERIFY2(QRegularExpression("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*)){3}$").match(v).hasMatch(), qPrintable(v));
        QCOMPARE(v, QStringLiteral(TB_EXPECTED_VERSION));
    }

    void format_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        QTest::newRow("four parts") << "1.0.0.1" << "1.0.0.1";
        QTest::newRow("leading zeros") << "01.002.0.10" << "1.2.0.10";
        QTest::newRow("two parts") << "3.14" << "3.14.0.0";
        QTest::newRow("largest") << "65535.0.0.65535" << "65535.0.0.65535";
        QTest::newRow("five parts") << "1.2.3.4.5" << "";
        QTest::newRow("not a number") << "1.x.0.0" << "";
        QTest::newRow("empty part") << "1..0.0" << "";
        QTest::newRow("sign") << "1.+2.0.0" << "";
        QTest::newRow("too large") << "65536.0.0.0" << "";
        QTest::newRow("empty") << "" << "";
    }
    void format()
    {
        QFETCH(QString, version);
        QFETCH(QString, expected);
        // An empty expected value marks input that must throw.
        if (expected.isEmpty())
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, FormatAppVersion(version));
        else
            QCOMPARE(FormatAppVersion(version), expected);
    }
};

int runAppVersionTests(int argc, char** argv)
{
    TestAppVersion t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_AppVersion.moc"
