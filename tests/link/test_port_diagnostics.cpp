// What the operator reads when a port cannot be had: the reason for a failed open, the
// holder of a held port as /proc/locks names it, shown so that it moves no terminal.

#include "link/port_diagnostics.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The text of /proc/locks now.
std::string ProcLocks() {
    std::ifstream file("/proc/locks");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A file of its own in `dir`, open for reading and writing; -1 on failure.
int MakeFile(const QTemporaryDir& dir, const QString& name, struct stat& status) {
    const int fd = ::open(dir.filePath(name).toLocal8Bit().constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 && ::fstat(fd, &status) != 0) {
        (void)::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class TestPortDiagnostics : public QObject {
    Q_OBJECT

private slots:
    void openFailureReason_data();
    void openFailureReason();
    void holderNameShownEscaped_data();
    void holderNameShownEscaped();
    void flockHolderInLocksText_data();
    void flockHolderInLocksText();
    void flockHolderOfALockHeldNow();
};

void TestPortDiagnostics::openFailureReason_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");

    const QString absent = "There is no such device. Is the adapter plugged in? The serial "
                           "devices present are listed by: ls /dev/serial/by-id /dev/ttyUSB* "
                           "/dev/ttyACM*";
    const QString denied = "Permission denied. Add your user to the dialout group: sudo "
                           "adduser $USER dialout, then log out and in again.";
    QTest::newRow("no such file") << ENOENT << absent;
    QTest::newRow("no such device") << ENODEV << absent;
    QTest::newRow("no such device or address") << ENXIO << absent;
    QTest::newRow("permission denied") << EACCES << denied;
    QTest::newRow("operation not permitted") << EPERM << denied;
    QTest::newRow("busy") << EBUSY
                          << "The device is busy: another program holds it. Close that program "
                             "(fuser -v /dev/ttyUSB0 names it), then try again.";
    QTest::newRow("no character device") << 0 << "/dev/ttyUSB0 is not a serial device.";
    QTest::newRow("no terminal") << ENOTTY << "/dev/ttyUSB0 is not a serial line.";
    QTest::newRow("anything else") << EIO << "The system says: Input/output error.";
}

// What the operator reads under "Could not open device": the cause and what to do.
void TestPortDiagnostics::openFailureReason() {
    QFETCH(int, error);
    QFETCH(QString, reason);
    QCOMPARE(QString::fromStdString(kzd::OpenFailureReason(error, "/dev/ttyUSB0")), reason);
}

// Another program's name is whatever its maker chose: in the reason it moves no terminal,
// splits no line and stays short enough to read.
void TestPortDiagnostics::holderNameShownEscaped_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain") << QByteArray("kzd-check") << QByteArray("kzd-check");
    QTest::newRow("escape sequences")
        << QByteArray("\x1b]0;owned\x07\x1b[2J") << QByteArray("\\033]0;owned\\007\\033[2J");
    QTest::newRow("C1 control") << QByteArray("a\xC2\x9B"
                                              "31mb")
                                << QByteArray("a\\302\\233"
                                              "31mb");
    QTest::newRow("line break") << QByteArray("x\ny") << QByteArray("x\\ny");
    QTest::newRow("long") << QByteArray(300, 'a') << QByteArray(64, 'a') + "...";
    // Cut between escapes and characters, never inside one.
    QTest::newRow("long, escapes")
        << QByteArray(100, '\x1b') << QByteArray("\\033").repeated(16) + "...";
    QTest::newRow("long, UTF-8") << QByteArray("a") + QByteArray("ü").repeated(40)
                                 << QByteArray("a") + QByteArray("ü").repeated(31) + "...";
}

void TestPortDiagnostics::holderNameShownEscaped() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    QCOMPARE(
        QByteArray::fromStdString(kzd::PortInUseReason("/dev/ttyUSB0", name.toStdString(), 42)),
        "/dev/ttyUSB0 is in use by " + shown +
            ", process 42. One program at a time can use a port: close that one, then try "
            "again.");
}

// /proc/locks as the kernel writes it: "ordinal: type mode access pid major:minor:inode
// start end", the device numbers in hex ("%02x") and the inode in decimal. The file asked
// about is on device 253:16 ("fd:10") with inode 7864554 unless a row says otherwise, so a
// parser that reads the device numbers as decimal, or the inode as hex, finds nothing; the
// process id (4242) differs from every other number on its line.
void TestPortDiagnostics::flockHolderInLocksText_data() {
    QTest::addColumn<QByteArray>("locks");
    QTest::addColumn<uint>("major");
    QTest::addColumn<uint>("minor");
    QTest::addColumn<qulonglong>("inode");
    QTest::addColumn<qlonglong>("holder"); // 0: none

    const uint major = 253;
    const uint minor = 16;
    const qulonglong inode = 7864554;
    QTest::newRow("an exclusive flock")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 fd:10:7864554 0 EOF\n") << major << minor
        << inode << qlonglong(4242);
    QTest::newRow("a shared flock") << QByteArray("1: FLOCK  ADVISORY  READ  4242 fd:10:7864554 "
                                                  "0 EOF\n")
                                    << major << minor << inode << qlonglong(4242);
    QTest::newRow("a mandatory one") << QByteArray("1: FLOCK  MANDATORY WRITE 4242 fd:10:7864554 "
                                                   "0 EOF\n")
                                     << major << minor << inode << qlonglong(4242);
    // The example of the manual page; the third line is the file's.
    QTest::newRow("among other files' locks")
        << QByteArray("1: POSIX  ADVISORY  READ  5433 08:01:7864448 128 128\n"
                      "2: FLOCK  ADVISORY  WRITE 2001 08:01:7864554 0 EOF\n"
                      "3: FLOCK  ADVISORY  WRITE 1568 00:2f:32388 0 EOF\n"
                      "4: POSIX  ADVISORY  WRITE 699 00:16:28457 0 EOF\n"
                      "8: OFDLCK ADVISORY  WRITE -1 08:01:8713209 128 191\n")
        << 0u << 47u << qulonglong(32388) << qlonglong(1568);
    QTest::newRow("the first of two holders")
        << QByteArray("1: FLOCK  ADVISORY  READ  4242 fd:10:7864554 0 EOF\n"
                      "2: FLOCK  ADVISORY  READ  4343 fd:10:7864554 0 EOF\n")
        << major << minor << inode << qlonglong(4242);
    QTest::newRow("the last line without a line break")
        << QByteArray("1: POSIX  ADVISORY  WRITE 699 00:16:28457 0 EOF\n"
                      "2: FLOCK  ADVISORY  WRITE 4242 fd:10:7864554 0 EOF")
        << major << minor << inode << qlonglong(4242);

    // An flock() meets only flock() locks.
    QTest::newRow("a POSIX lock on the file")
        << QByteArray("1: POSIX  ADVISORY  WRITE 4242 fd:10:7864554 0 EOF\n") << major << minor
        << inode << qlonglong(0);
    QTest::newRow("an OFD lock on the file")
        << QByteArray("1: OFDLCK ADVISORY  WRITE -1 fd:10:7864554 0 EOF\n") << major << minor
        << inode << qlonglong(0);
    // Before Linux 4.14 an OFD lock showed the process that took it.
    QTest::newRow("an OFD lock with a process id")
        << QByteArray("1: OFDLCK ADVISORY  WRITE 4242 fd:10:7864554 0 EOF\n") << major << minor
        << inode << qlonglong(0);
    // A process waiting for the lock holds nothing; its holder may be listed after it, or
    // not at all (a process of another PID namespace is left out of the list).
    QTest::newRow("a waiter, then the holder")
        << QByteArray("1: -> FLOCK  ADVISORY  WRITE 4343 fd:10:7864554 0 EOF\n"
                      "2: FLOCK  ADVISORY  WRITE 4242 fd:10:7864554 0 EOF\n")
        << major << minor << inode << qlonglong(4242);
    QTest::newRow("a waiter alone")
        << QByteArray("1: -> FLOCK  ADVISORY  WRITE 4343 fd:10:7864554 0 EOF\n") << major << minor
        << inode << qlonglong(0);

    QTest::newRow("another inode on the device")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 fd:10:7864555 0 EOF\n") << major << minor
        << inode << qlonglong(0);
    QTest::newRow("the inode on another device")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 fd:11:7864554 0 EOF\n") << major << minor
        << inode << qlonglong(0);
    QTest::newRow("the device's numbers in decimal are another device")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 253:16:7864554 0 EOF\n") << major << minor
        << inode << qlonglong(0);
    QTest::newRow("the inode in hex is another inode")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 fd:10:7801ea 0 EOF\n") << major << minor
        << inode << qlonglong(0);
    QTest::newRow("a major number in hex")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 0a:00:99 0 EOF\n") << 10u << 0u
        << qulonglong(99) << qlonglong(4242);

    QTest::newRow("a line cut short") << QByteArray("1: FLOCK  ADVISORY  WRITE 4242\n") << major
                                      << minor << inode << qlonglong(0);
    QTest::newRow("a file without device numbers")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 <none>:0 0 EOF\n") << major << minor << inode
        << qlonglong(0);
    QTest::newRow("a process id that is no number")
        << QByteArray("1: FLOCK  ADVISORY  WRITE x fd:10:7864554 0 EOF\n") << major << minor
        << inode << qlonglong(0);
    QTest::newRow("a broken line, then the holder")
        << QByteArray("1: FLOCK  ADVISORY\n"
                      "2: FLOCK  ADVISORY  WRITE 4242 fd:10:7864554 0 EOF\n")
        << major << minor << inode << qlonglong(4242);
    QTest::newRow("an empty list") << QByteArray() << major << minor << inode << qlonglong(0);
}

void TestPortDiagnostics::flockHolderInLocksText() {
    QFETCH(QByteArray, locks);
    QFETCH(uint, major);
    QFETCH(uint, minor);
    QFETCH(qulonglong, inode);
    QFETCH(qlonglong, holder);
    QCOMPARE(qlonglong(kzd::FlockHolderId(locks.toStdString(), ::makedev(major, minor),
                                          static_cast<ino_t>(inode))),
             holder);
}

// The kernel's own list: a file this process holds with flock() is found, named by this
// program; one it holds with a POSIX lock is not.
void TestPortDiagnostics::flockHolderOfALockHeldNow() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    struct stat flocked {};
    struct stat posixLocked {};
    const int flockFd = MakeFile(dir, "flocked", flocked);
    const int posixFd = MakeFile(dir, "posix", posixLocked);
    QVERIFY(flockFd >= 0 && posixFd >= 0);
    QCOMPARE(::flock(flockFd, LOCK_EX | LOCK_NB), 0);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    QCOMPARE(::fcntl(posixFd, F_SETLK, &range), 0);

    const std::string locks = ProcLocks();
    QCOMPARE(kzd::FlockHolderId(locks, flocked.st_dev, flocked.st_ino), long(::getpid()));
    QCOMPARE(kzd::FlockHolderId(locks, posixLocked.st_dev, posixLocked.st_ino), 0L);
    const auto [name, id] = kzd::FlockHolder(flocked);
    QCOMPARE(QString::fromStdString(name),
             QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).fileName());
    QCOMPARE(id, long(::getpid()));
    QCOMPARE(kzd::FlockHolder(posixLocked), (std::pair<std::string, long>()));

    (void)::close(flockFd);
    (void)::close(posixFd);
    QCOMPARE(kzd::FlockHolderId(ProcLocks(), flocked.st_dev, flocked.st_ino), 0L);
}

QTEST_APPLESS_MAIN(TestPortDiagnostics)
#include "test_port_diagnostics.moc"
