#include "PlatformTests.h"

#include "platform/RetryOnEintr.h"

#include <QList>
#include <QTest>

#include <cerrno>

class TestRetryOnEintr : public QObject {
    Q_OBJECT
private slots:
    // A call scripted as a row of results, each with the errno it leaves; the helper must make
    // it again only after an interruption, and hand back the first other result as it came.
    void retriesOnlyAnInterruption_data()
    {
        QTest::addColumn<QList<long>>("results");
        QTest::addColumn<QList<int>>("errnos");
        QTest::addColumn<int>("calls");
        QTest::addColumn<long>("result");
        QTest::addColumn<int>("err");
        QTest::newRow("interrupted twice, then done") << QList<long> {-1, -1, 0} << QList<int> {EINTR, EINTR, 0} << 3 << 0L << 0;
        QTest::newRow("a byte count after an interruption") << QList<long> {-1, 7} << QList<int> {EINTR, 0} << 2 << 7L << 0;
        QTest::newRow("another failure ends at once") << QList<long> {-1, 0} << QList<int> {EAGAIN, 0} << 1 << -1L << EAGAIN;
        // A stale EINTR left in errno by something earlier does not make a success run again.
        QTest::newRow("success with EINTR left in errno") << QList<long> {0, -1} << QList<int> {EINTR, 0} << 1 << 0L << EINTR;
        QTest::newRow("interrupted, then another failure") << QList<long> {-1, -1, 0} << QList<int> {EINTR, EIO, 0} << 2 << -1L << EIO;
    }
    void retriesOnlyAnInterruption()
    {
        QFETCH(QList<long>, results);
        QFETCH(QList<int>, errnos);
        QFETCH(int, calls);
        QFETCH(long, result);
        QFETCH(int, err);
        int made = 0;
        const long got = RetryOnEintr([&] {
            const int i = made++;
            errno = errnos.value(i);
            return results.value(i, -2);
        });
        QCOMPARE(made, calls);
        QCOMPARE(got, result);
        QCOMPARE(errno, err);
    }
};

int runRetryOnEintrTests(int argc, char** argv)
{
    TestRetryOnEintr t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_RetryOnEintr.moc"
