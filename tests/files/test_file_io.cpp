// The descriptor and write primitives the settings save and the record share: the error
// a caller reports is the one the failing write gave, never a guess.

#include "files/file_io.h"

#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TestFileIo : public QObject {
    Q_OBJECT

private slots:
    void writeAllReportsTheFailingWrite_data();
    void writeAllReportsTheFailingWrite();
    void uniqueFdClosesOnce();
};

void TestFileIo::writeAllReportsTheFailingWrite_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("error");
    QTest::addColumn<qint64>("written"); // what reached the target before the failure
    QTest::newRow("everything taken") << "file" << 0 << qint64(100000);
    QTest::newRow("a full device") << "/dev/full" << ENOSPC << qint64(-1);
    // The write crossing the limit takes what fits; the next one fails with the limit.
    QTest::newRow("past the file size limit") << "limited file" << EFBIG << qint64(1000);
    // A pipe nobody drains takes part, then would have to wait.
    QTest::newRow("a full pipe") << "pipe" << EAGAIN << qint64(65536);
}

// Goes on after a short write; the error returned is the failing write's own.
void TestFileIo::writeAllReportsTheFailingWrite() {
    QFETCH(QString, target);
    QFETCH(int, error);
    QFETCH(qint64, written);
    int fds[2];
    QCOMPARE(::pipe(fds), 0); // the child's answer
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        (void)std::signal(SIGXFSZ, SIG_IGN);
        int fd = -1;
        int pipeEnds[2] = {-1, -1};
        if (target == "pipe") {
            (void)::pipe2(pipeEnds, O_NONBLOCK);
            fd = pipeEnds[1];
        } else if (target == "/dev/full") {
            fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        } else {
            char name[] = "/tmp/record-file-io-XXXXXX";
            fd = ::mkstemp(name);
            (void)::unlink(name);
            if (target == "limited file") {
                const rlimit limit{1000, 1000};
                (void)::setrlimit(RLIMIT_FSIZE, &limit);
            }
        }
        const int result = kzd::WriteAll(fd, std::string(100000, 'x'));
        qint64 size = -1;
        struct stat status {};
        if (int queued = 0; target == "pipe" && ::ioctl(pipeEnds[0], FIONREAD, &queued) == 0) {
            size = queued;
        } else if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            size = status.st_size;
        }
        const qint64 answer[2] = {result, size};
        (void)!::write(fds[1], answer, sizeof answer);
        ::_exit(0);
    }
    ::close(fds[1]);
    qint64 answer[2] = {-1, -1};
    QCOMPARE(::read(fds[0], answer, sizeof answer), ssize_t(sizeof answer));
    ::close(fds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(int(answer[0]), error);
    QCOMPARE(answer[1], written);
}

// Owned once: a moved-from owner closes nothing, and a close reports what close said.
void TestFileIo::uniqueFdClosesOnce() {
    const int raw = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    QVERIFY(raw >= 0);
    kzd::UniqueFd first(raw);
    kzd::UniqueFd second(std::move(first));
    QVERIFY(!first.IsOpen());
    QCOMPARE(first.Close(), 0);
    QCOMPARE(second.Get(), raw);
    QCOMPARE(::fcntl(raw, F_GETFD) >= 0, true); // still open after the move
    QCOMPARE(second.Close(), 0);
    QCOMPARE(::fcntl(raw, F_GETFD), -1); // closed by its owner
    QVERIFY(!second.IsOpen());
    {
        kzd::UniqueFd third(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        const int number = third.Get();
        QVERIFY(number >= 0);
        QCOMPARE(::close(number), 0); // closed behind the owner's back
        QCOMPARE(third.Close(), EBADF);
    }
}

QTEST_APPLESS_MAIN(TestFileIo)
#include "test_file_io.moc"
