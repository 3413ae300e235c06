// The program binary itself, started as a user starts it.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>

namespace {
const QString Program = QStringLiteral(TB_PROGRAM);
} // namespace

class ProgramTest : public QObject {
    Q_OBJECT
private slots:
    void writePastTheFileSizeLimitDoesNotKillIt();
};

// Under a file-size limit (ulimit -f) a write past it raises SIGXFSZ, which kills a process
// that does not ignore the signal. The program must ignore it from its first line, so that
// such a write fails like one to a full disk. Its help, written into a file under a limit
// smaller than the help, is such a write.
void ProgramTest::writePastTheFileSizeLimitDoesNotKillIt()
{
    constexpr rlim_t Limit = 16;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath("help.txt");
    QProcess p;
    p.setProgram(Program);
    p.setArguments({"--help"});
    p.setWorkingDirectory(dir.path());
    p.setStandardOutputFile(out);
    p.setChildProcessModifier([] {
        // As a shell leaves it after `ulimit -f`, whatever this test's runner does with the signal.
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit noCore {0, 0}, small {Limit, Limit};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    p.start();
    QVERIFY2(p.waitForFinished(30000), qPrintable(p.errorString()));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QFile written(out);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray help = written.readAll();
    QCOMPARE(help.size(), qsizetype(Limit));
    QVERIFY2(help.startsWith("Usage: "), help.constData());
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
