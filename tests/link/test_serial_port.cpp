// The serial port on real pseudo-terminals: line settings, byte transparency, the open
// and close sequences, the error texts, and a far end that is gone or stops reading.

#include "child_process.h"
#include "link/serial_port.h"
#include "pty_pair.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using kzd::SerialPort;
using kzd::testing::PtyPair;

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a call that should return at once must not take anywhere near this.
constexpr auto kPrompt = 1s;

QByteArray Raw(const std::string& bytes) {
    return QByteArray::fromStdString(bytes);
}

// A second descriptor on the slave, as another program on the same device would hold.
class SlaveFd {
public:
    explicit SlaveFd(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    SlaveFd(const SlaveFd&) = delete;
    SlaveFd& operator=(const SlaveFd&) = delete;
    ~SlaveFd() {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
    }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

termios SettingsOf(const std::string& path) {
    const SlaveFd slave(path);
    termios tio{};
    if (slave.Fd() < 0 || ::tcgetattr(slave.Fd(), &tio) != 0) {
        throw std::runtime_error("cannot read the line settings");
    }
    return tio;
}

// Leaves the terminal the way another program might have: cooked, slow, 7 bits, with
// flow control, so that every raw setting has to be made by the open.
bool SpoilSettings(const std::string& path) {
    const SlaveFd slave(path);
    termios tio{};
    if (slave.Fd() < 0 || ::tcgetattr(slave.Fd(), &tio) != 0) {
        return false;
    }
    tio.c_iflag |= ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CLOCAL | HUPCL);
    tio.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS;
    tio.c_cc[VMIN] = 5;
    tio.c_cc[VTIME] = 3;
    return ::cfsetispeed(&tio, B9600) == 0 && ::cfsetospeed(&tio, B9600) == 0 &&
           ::tcsetattr(slave.Fd(), TCSANOW, &tio) == 0;
}

std::string ErrorOf(const std::function<void()>& action, std::string* reason = nullptr) {
    try {
        action();
    } catch (const kzd::SerialPortError& error) {
        if (reason != nullptr) {
            *reason = error.Reason();
        }
        return error.what();
    }
    return "(nothing thrown)";
}

template <typename F> std::chrono::milliseconds Timed(F&& action) {
    const auto start = Clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Every byte value once, in order.
std::string AllByteValues() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

enum Flags { IFlag, OFlag, CFlag, LFlag };

// What `action` says, run in a child process of its own: its SerialPortError's message
// and reason on two lines, or what else happened. The child may change its session,
// controlling terminal and standard streams without touching the test's own.
QString InChild(const std::function<std::string()>& action) {
    return QString::fromStdString(kzd::testing::RunInChild(action).Said);
}

std::string OpenOutcome(const std::string& name) {
    SerialPort port;
    port.SetDevice(name);
    std::string reason;
    const std::string message = ErrorOf([&] { port.Open(); }, &reason);
    return message + "\n" + reason;
}

// Kills the child (once) and waits for it.
void EndChild(pid_t& child) {
    if (child > 0) {
        (void)::kill(child, SIGKILL);
        (void)::waitpid(child, nullptr, 0);
        child = -1;
    }
}

// A child process that opens `device` through the layer and holds it until it is killed,
// which happens at the latest when this goes out of scope.
class HeldInChild {
public:
    explicit HeldInChild(const std::string& device) : id_(Hold(device)) {}
    HeldInChild(const HeldInChild&) = delete;
    HeldInChild& operator=(const HeldInChild&) = delete;
    ~HeldInChild() { EndChild(id_); }
    // The child's process id while it holds the port, else -1.
    pid_t Id() const { return id_; }
    void Kill() { EndChild(id_); }

private:
    static pid_t Hold(const std::string& device);
    pid_t id_ = -1;
};

pid_t HeldInChild::Hold(const std::string& device) {
    int ready[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        SerialPort port;
        port.SetDevice(device);
        try {
            port.Open();
        } catch (...) {
            ::_exit(1);
        }
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    (void)::close(ready[1]);
    char byte = 0;
    const bool opened = child > 0 && ::read(ready[0], &byte, 1) == 1;
    (void)::close(ready[0]);
    if (child > 0 && !opened) {
        (void)::waitpid(child, nullptr, 0);
    }
    return opened ? child : -1;
}

// This process's executable's name, as another program holding a port is named.
QString OwnProgramName() {
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).fileName();
}

} // namespace

class TestSerialPort : public QObject {
    Q_OBJECT

private slots:
    void resolveDevicePath_data();
    void resolveDevicePath();

    void lineSettings_data();
    void lineSettings();
    void lineSpeedAndTiming();

    void bytesPassUnaltered_data();
    void bytesPassUnaltered();
    void emptyReadReturnsAtOnce();
    void bytesQueuedBeforeOpenAreDiscarded();
    void bytesArrivingDuringOpenAreRaw();
    void openWhileOpenChangesNothing();

    void failedOpen_data();
    void failedOpen();
    void closedPort();
    void closeIsIdempotentAndReopenWorks();
    void onlyTerminalDevicesOpen_data();
    void onlyTerminalDevicesOpen();

    void portHeldByAnotherOpen_data();
    void portHeldByAnotherOpen();
    void ownTerminalIsRefused_data();
    void ownTerminalIsRefused();

    void floodIsBoundedAndDiscarded();
    void readTakesNoMoreThanIsLeft_data();
    void readTakesNoMoreThanIsLeft();
    void endlessDeviceIsBounded();

    void farEndClosed();
    void waitForBytes_data();
    void waitForBytes();
    void writeToStalledLineGivesUp();
};

void TestSerialPort::resolveDevicePath_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");

    QTest::newRow("COM1") << "COM1"
                          << "/dev/ttyS0";
    QTest::newRow("com12") << "com12"
                           << "/dev/ttyS11";
    QTest::newRow("Com3") << "Com3"
                          << "/dev/ttyS2";
    QTest::newRow("cOM2") << "cOM2"
                          << "/dev/ttyS1";
    QTest::newRow("COM100") << "COM100"
                            << "/dev/ttyS99";
    QTest::newRow("COM0 is no port number") << "COM0"
                                            << "COM0";
    QTest::newRow("COM alone") << "COM"
                               << "COM";
    QTest::newRow("COMx") << "COMx"
                          << "COMx";
    QTest::newRow("COM-1") << "COM-1"
                           << "COM-1";
    QTest::newRow("COM1x") << "COM1x"
                           << "COM1x";
    QTest::newRow("COM 1") << "COM 1"
                           << "COM 1";
    QTest::newRow("usb adapter") << "/dev/ttyUSB0"
                                 << "/dev/ttyUSB0";
    QTest::newRow("relative ./") << "./rel"
                                 << "./rel";
    QTest::newRow("relative") << "rel/x"
                              << "rel/x";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks kept") << " /dev/ttyUSB0 "
                                 << " /dev/ttyUSB0 ";
}

void TestSerialPort::resolveDevicePath() {
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(QString::fromStdString(SerialPort::ResolveDevicePath(name.toStdString())), path);
}

void TestSerialPort::lineSettings_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("expected"); // the bits of mask that must be set

    QTest::newRow("CS8") << int(CFlag) << uint(CSIZE) << uint(CS8);
    QTest::newRow("no PARENB") << int(CFlag) << uint(PARENB) << 0U;
    QTest::newRow("no CSTOPB") << int(CFlag) << uint(CSTOPB) << 0U;
    QTest::newRow("no CRTSCTS") << int(CFlag) << uint(CRTSCTS) << 0U;
    QTest::newRow("CLOCAL") << int(CFlag) << uint(CLOCAL) << uint(CLOCAL);
    QTest::newRow("CREAD") << int(CFlag) << uint(CREAD) << uint(CREAD);
    QTest::newRow("HUPCL") << int(CFlag) << uint(HUPCL) << uint(HUPCL);
    QTest::newRow("no ICANON") << int(LFlag) << uint(ICANON) << 0U;
    QTest::newRow("no ECHO") << int(LFlag) << uint(ECHO) << 0U;
    QTest::newRow("no ISIG") << int(LFlag) << uint(ISIG) << 0U;
    QTest::newRow("no IEXTEN") << int(LFlag) << uint(IEXTEN) << 0U;
    QTest::newRow("no OPOST") << int(OFlag) << uint(OPOST) << 0U;
    QTest::newRow("no ICRNL") << int(IFlag) << uint(ICRNL) << 0U;
    QTest::newRow("no INLCR") << int(IFlag) << uint(INLCR) << 0U;
    QTest::newRow("no IGNCR") << int(IFlag) << uint(IGNCR) << 0U;
    QTest::newRow("no ISTRIP") << int(IFlag) << uint(ISTRIP) << 0U;
    QTest::newRow("no IXON") << int(IFlag) << uint(IXON) << 0U;
    QTest::newRow("no IXOFF") << int(IFlag) << uint(IXOFF) << 0U;
}

void TestSerialPort::lineSettings() {
    QFETCH(int, field);
    QFETCH(uint, mask);
    QFETCH(uint, expected);

    PtyPair pty;
    QVERIFY(SpoilSettings(pty.SlavePath()));
    SerialPort port;
    port.SetDevice(pty.SlavePath());
    port.SetBaudRate(19200);
    port.Open();
    const termios tio = SettingsOf(pty.SlavePath());
    const tcflag_t flags[] = {tio.c_iflag, tio.c_oflag, tio.c_cflag, tio.c_lflag};
    QCOMPARE(uint(flags[field] & mask), expected);
}

void TestSerialPort::lineSpeedAndTiming() {
    PtyPair pty;
    QVERIFY(SpoilSettings(pty.SlavePath()));
    SerialPort port; // 19200 unless told otherwise
    QCOMPARE(port.BaudRate(), 19200);
    port.SetDevice(pty.SlavePath());
    port.Open();
    const termios tio = SettingsOf(pty.SlavePath());
    QCOMPARE(::cfgetispeed(&tio), speed_t(B19200));
    QCOMPARE(::cfgetospeed(&tio), speed_t(B19200));
    QCOMPARE(int(tio.c_cc[VMIN]), 0);
    QCOMPARE(int(tio.c_cc[VTIME]), 0);
}

void TestSerialPort::bytesPassUnaltered_data() {
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("line ends") << QByteArray("\r\n\r\r\n\n", 6);
    QTest::newRow("flow and signal characters")
        << QByteArray("\x11\x13\x03\x1A\x1C\x04\x7F\x15\x17\x12\x16\x0F\x08\x00\xFF", 15);
    QTest::newRow("status frame") << QByteArray::fromHex("0100 0250 C3E0 2E88 1378 EC03 00");
    QTest::newRow("every byte value") << Raw(AllByteValues());
    QTest::newRow("high bytes") << QByteArray("\x80\x8D\x8A\x91\x93\xFF\xFE", 7);
}

void TestSerialPort::bytesPassUnaltered() {
    QFETCH(QByteArray, bytes);
    const std::string sent = bytes.toStdString();

    PtyPair pty;
    QVERIFY(SpoilSettings(pty.SlavePath()));
    SerialPort port;
    port.SetDevice(pty.SlavePath());
    port.Open();

    // Board to panel.
    pty.Send(sent);
    std::string received;
    const auto deadline = Clock::now() + 2s;
    while (received.size() < sent.size() && Clock::now() < deadline) {
        received += port.ReadAvailable();
    }
    QCOMPARE(Raw(received), bytes);

    // Panel to board; nothing is echoed back either.
    port.WriteBytes(sent);
    QCOMPARE(Raw(pty.Receive(sent.size())), bytes);
    QCOMPARE(Raw(port.ReadAvailable()), QByteArray());
}

void TestSerialPort::emptyReadReturnsAtOnce() {
    PtyPair pty;
    SerialPort port;
    port.SetDevice(pty.SlavePath());
    port.Open();
    for (int i = 0; i < 5; ++i) {
        std::string bytes = "not read";
        QVERIFY(Timed([&] { bytes = port.ReadAvailable(); }) < kPrompt);
        QCOMPARE(Raw(bytes), QByteArray());
    }
}

void TestSerialPort::bytesQueuedBeforeOpenAreDiscarded() {
    PtyPair pty;
    SerialPort port;
    port.SetDevice(pty.SlavePath());
    pty.Send(QByteArray::fromHex("0100 0250 C3E0 2E88 1378 EC03 00").toStdString());
    pty.Send("stale bytes\r\n");
    port.Open();
    QCOMPARE(Raw(port.ReadAvailable()), QByteArray());

    pty.Send("\x01\x02\x03");
    QCOMPARE(Raw(port.ReadAvailable()), QByteArray("\x01\x02\x03"));
}

// The board may be sending while the port opens. Whatever the open lets through must
// already be received under the raw settings: a stretch of what was sent, unaltered (no
// line-end translation, no erase or kill characters at work). The window is short, so the
// check runs over many fresh terminals, each starting with a terminal's cooked defaults.
void TestSerialPort::bytesArrivingDuringOpenAreRaw() {
    const std::string pattern("\r\x7F\x15\x17\x04\r\nAB\x12\x16", 11);

    int roundsWithBytes = 0;
    for (int round = 0; round < 200; ++round) {
        PtyPair pty;
        std::atomic<bool> stop = false;
        std::atomic<int> sends = 0;
        std::thread board([&] {
            std::size_t offset = 0; // keeps the stream contiguous across short writes
            while (!stop) {
                const std::string_view chunk(pattern.data() + offset, pattern.size() - offset);
                const ssize_t count = ::write(pty.Master(), chunk.data(), chunk.size());
                if (count > 0) {
                    offset = (offset + static_cast<std::size_t>(count)) % pattern.size();
                    ++sends;
                } else {
                    std::this_thread::yield();
                }
            }
        });
        while (sends < 10) {
            std::this_thread::yield();
        }
        SerialPort port;
        port.SetDevice(pty.SlavePath());
        port.Open();
        stop = true;
        board.join();

        const std::string received = port.ReadAvailable();
        if (received.empty()) {
            continue;
        }
        ++roundsWithBytes;
        std::string repeated;
        while (repeated.size() < received.size() + pattern.size()) {
            repeated += pattern;
        }
        if (repeated.find(received) >= pattern.size()) {
            QFAIL(qPrintable(QStringLiteral("round %1 read an altered stream: %2")
                                 .arg(round)
                                 .arg(QString::fromLatin1(Raw(received).toHex(' ').left(120)))));
        }
    }
    QVERIFY2(roundsWithBytes > 0, "the board's bytes never reached the port");
}

void TestSerialPort::openWhileOpenChangesNothing() {
    PtyPair pty;
    PtyPair other;
    SerialPort port;
    port.SetDevice(pty.SlavePath());
    port.Open();
    pty.Send("kept");
    port.SetDevice(other.SlavePath());
    port.Open(); // already open: no second open, no discard
    QVERIFY(port.IsOpen());
    QCOMPARE(Raw(port.ReadAvailable()), QByteArray("kept"));
    port.WriteBytes("abc");
    QCOMPARE(Raw(pty.Receive(3)), QByteArray("abc"));
    QCOMPARE(Raw(other.Drain()), QByteArray());
}

void TestSerialPort::failedOpen_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");

    const QString absent = "There is no such device. Is the adapter plugged in?";
    QTest::newRow("COM with a huge index") << "COM99999"
                                           << "Could not open device /dev/ttyS99998" << absent;
    QTest::newRow("empty name") << ""
                                << "Could not open device " << absent;
    QTest::newRow("missing directory")
        << "/nonexistent-kzd-dir/ttyUSB0"
        << "Could not open device /nonexistent-kzd-dir/ttyUSB0" << absent;
    QTest::newRow("a directory") << "/"
                                 << "Could not open device /"
                                 << "/ is not a serial device.";
    QTest::newRow("blanks kept") << " /dev/ttyUSB99 "
                                 << "Could not open device  /dev/ttyUSB99 " << absent;
}

void TestSerialPort::failedOpen() {
    QFETCH(QString, name);
    QFETCH(QString, message);

    QFETCH(QString, reason);

    SerialPort port;
    port.SetDevice(name.toStdString());
    std::string said;
    QCOMPARE(QString::fromStdString(ErrorOf([&] { port.Open(); }, &said)), message);
    QVERIFY2(QString::fromStdString(said).startsWith(reason), said.c_str());
    QVERIFY(!port.IsOpen());
    QCOMPARE(QString::fromStdString(ErrorOf([&] { (void)port.ReadAvailable(); })),
             "ComPort error: can not read from a closed port.");

    // The port is not stuck: the next open of a good device works.
    PtyPair pty;
    port.SetDevice(pty.SlavePath());
    port.Open();
    QVERIFY(port.IsOpen());
    pty.Send("ok");
    QCOMPARE(Raw(port.ReadAvailable()), QByteArray("ok"));
}

void TestSerialPort::closedPort() {
    const QString closedMessage = "ComPort error: can not read from a closed port.";
    SerialPort never;
    QCOMPARE(QString::fromStdString(ErrorOf([&] { (void)never.ReadAvailable(); })), closedMessage);
    never.WriteBytes("abc"); // nothing to send to, nothing thrown

    PtyPair pty;
    SerialPort port;
    port.SetDevice(pty.SlavePath());
    port.Open();
    port.Close();
    QCOMPARE(QString::fromStdString(ErrorOf([&] { (void)port.ReadAvailable(); })), closedMessage);

    // Another holder of the device (likely under the old descriptor number) must not get
    // the closed port's writes.
    const SlaveFd reopened(pty.SlavePath());
    QVERIFY(reopened.Fd() >= 0);
    port.WriteBytes("abc");
    QCOMPARE(Raw(pty.Receive(3, 200ms)), QByteArray());
}

void TestSerialPort::closeIsIdempotentAndReopenWorks() {
    PtyPair pty;
    SerialPort port;
    port.Close(); // never opened
    port.SetDevice(pty.SlavePath());
    port.Open();
    port.Close();
    port.Close();
    QVERIFY(!port.IsOpen());

    port.Open();
    QVERIFY(port.IsOpen());
    pty.Send("\x01\x02");
    QCOMPARE(Raw(port.ReadAvailable()), QByteArray("\x01\x02"));
    port.WriteBytes("\x80\xC0\xC0");
    QCOMPARE(Raw(pty.Receive(3)), QByteArray("\x80\xC0\xC0"));
}

void TestSerialPort::onlyTerminalDevicesOpen_data() {
    QTest::addColumn<QString>("kind");   // a device's path, or what to make
    QTest::addColumn<QString>("reason"); // after the path
    const QString noDevice = " is not a serial device.";
    const QString noLine = " is not a serial line.";
    QTest::newRow("regular file") << "file" << noDevice;
    QTest::newRow("link to a regular file") << "link" << noDevice;
    QTest::newRow("FIFO") << "fifo" << noDevice;
    QTest::newRow("socket") << "socket" << noDevice;
    // Character devices that are no terminal: frames would vanish into them, or an endless
    // source would be read as the board.
    QTest::newRow("/dev/null") << "/dev/null" << noLine;
    QTest::newRow("/dev/zero") << "/dev/zero" << noLine;
    QTest::newRow("/dev/full") << "/dev/full" << noLine;
}

// A mistyped port name must not turn the poll into a writer of some other file, nor of a
// device that is no line to a board.
void TestSerialPort::onlyTerminalDevicesOpen() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string file = dir.filePath("Settings.txt").toStdString();
    const std::string content = "/dev/ttyUSB0\n1\n2\n";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.data(), content.size()), ssize_t(content.size()));
        ::close(fd);
    }
    std::string path = file;
    int listener = -1;
    if (kind.startsWith('/')) {
        path = kind.toStdString();
    } else if (kind == "link") {
        path = dir.filePath("port").toStdString();
        QCOMPARE(::symlink(file.c_str(), path.c_str()), 0);
    } else if (kind == "fifo") {
        path = dir.filePath("fifo").toStdString();
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "socket") {
        path = dir.filePath("socket").toStdString();
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    }

    SerialPort port;
    port.SetDevice(path);
    QString error;
    std::string said;
    QVERIFY(Timed([&] { error = QString::fromStdString(ErrorOf([&] { port.Open(); }, &said)); }) <
            kPrompt);
    if (listener >= 0) {
        ::close(listener);
    }
    QCOMPARE(error, QString::fromStdString("Could not open device " + path));
    QCOMPARE(QString::fromStdString(said), QString::fromStdString(path) + reason);
    QVERIFY(!port.IsOpen());
    port.WriteBytes("\x80\xC0\xC0");
    struct stat status {};
    QCOMPARE(::stat(file.c_str(), &status), 0);
    QCOMPARE(std::size_t(status.st_size), content.size());
}

void TestSerialPort::portHeldByAnotherOpen_data() {
    QTest::addColumn<bool>("fromAnotherProcess");
    QTest::newRow("another port of this process") << false;
    QTest::newRow("another process") << true;
}

// One program at a time on a line: the second open fails with the usual text and names
// the holder; once the holder is gone, even killed, the port opens again.
void TestSerialPort::portHeldByAnotherOpen() {
    QFETCH(bool, fromAnotherProcess);
    PtyPair pty;
    SerialPort holder;
    std::unique_ptr<HeldInChild> child;
    pid_t holderId = ::getpid();
    if (fromAnotherProcess) {
        child = std::make_unique<HeldInChild>(pty.SlavePath());
        holderId = child->Id();
        QVERIFY(holderId > 0);
    } else {
        holder.SetDevice(pty.SlavePath());
        holder.Open();
    }

    SerialPort second;
    second.SetDevice(pty.SlavePath());
    std::string reason;
    QCOMPARE(QString::fromStdString(ErrorOf([&] { second.Open(); }, &reason)),
             QString::fromStdString("Could not open device " + pty.SlavePath()));
    QCOMPARE(QString::fromStdString(reason),
             QString::fromStdString(pty.SlavePath()) + " is in use by " + OwnProgramName() +
                 ", process " + QString::number(holderId) +
                 ". One program at a time can use a port: close that one, then try again.");
    QVERIFY(!second.IsOpen());
    if (!fromAnotherProcess) {
        // The refused open touched nothing of the holder's line.
        pty.Send("still there");
        QCOMPARE(Raw(holder.ReadAvailable()), QByteArray("still there"));
    }

    if (child) {
        child->Kill(); // a crash leaves no stale lock
    } else {
        holder.Close();
    }
    second.Open();
    QVERIFY(second.IsOpen());
}

void TestSerialPort::ownTerminalIsRefused_data() {
    QTest::addColumn<QString>("name");       // "SLAVE" for the terminal's own path
    QTest::addColumn<bool>("controlling");   // the terminal controls the program's session
    QTest::addColumn<int>("stream");         // the standard stream on it, or -1
    QTest::addColumn<QString>("reasonTail"); // after the path; empty: the open succeeds
    const QString controlling = " is this program's controlling terminal, not a line to a board.";
    QTest::newRow("controlling terminal as /dev/tty") << "/dev/tty" << true << -1 << controlling;
    QTest::newRow("controlling terminal by its name") << "SLAVE" << true << -1 << controlling;
    QTest::newRow("standard input") << "SLAVE" << false << 0
                                    << " is the terminal on this program's standard input, not "
                                       "a line to a board.";
    QTest::newRow("standard output") << "SLAVE" << false << 1
                                     << " is the terminal on this program's standard output, "
                                        "not a line to a board.";
    QTest::newRow("standard error") << "SLAVE" << false << 2
                                    << " is the terminal on this program's standard error, not "
                                       "a line to a board.";
    QTest::newRow("a terminal of no standard stream") << "SLAVE" << false << -1 << "";
}

// The program's own terminal is never taken for the line: frames would go to the screen,
// the keyboard's bytes would be read as the board's, and the terminal would be left raw.
void TestSerialPort::ownTerminalIsRefused() {
    QFETCH(QString, name);
    QFETCH(bool, controlling);
    QFETCH(int, stream);
    QFETCH(QString, reasonTail);
    PtyPair pty;
    const std::string device = name == "SLAVE" ? pty.SlavePath() : name.toStdString();
    const QString said = InChild([&]() -> std::string {
        if (::setsid() < 0) {
            return "no new session";
        }
        const int terminal = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        if (terminal < 0 || (controlling && ::ioctl(terminal, TIOCSCTTY, 0) != 0)) {
            return "cannot take the terminal";
        }
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) {
            (void)::dup2(fd == stream ? terminal : null, fd);
        }
        const std::string outcome = OpenOutcome(device);
        termios tio{};
        // A refused open leaves the terminal's settings alone.
        return outcome + ((::tcgetattr(terminal, &tio) == 0 && (tio.c_lflag & ICANON) != 0)
                              ? "\ncooked"
                              : "\nraw");
    });
    if (reasonTail.isEmpty()) {
        QCOMPARE(said, QStringLiteral("(nothing thrown)\n\nraw"));
    } else {
        QCOMPARE(said, QString::fromStdString("Could not open device " + device + "\n" + device) +
                           reasonTail + "\ncooked");
    }
}

// More than a line could bring in between two polls: one read takes a bounded amount and
// the rest is gone, so the next poll sees only what arrives after it.
void TestSerialPort::floodIsBoundedAndDiscarded() {
    PtyPair pty;
    SerialPort port;
    port.SetDevice(pty.SlavePath());
    port.Open();
    // As much as the terminal takes: well beyond what one read keeps.
    std::size_t queued = 0;
    for (pollfd watch{pty.Master(), POLLOUT, 0}; ::poll(&watch, 1, 100) == 1 && queued < (1U << 20);
         watch.revents = 0) {
        pty.Send(std::string(256, 'f'));
        queued += 256;
    }
    QVERIFY2(queued > 8192, qPrintable(QString("only %1 bytes queued").arg(queued)));
    const std::string first = port.ReadAvailable();
    QVERIFY2(first.size() >= 255 && first.size() <= SerialPort::kMaxReadPerCall,
             qPrintable(QString("read %1 bytes").arg(first.size())));
    QCOMPARE(Raw(first), QByteArray(qsizetype(first.size()), 'f'));
    pty.Send("next");
    std::this_thread::sleep_for(50ms);
    QCOMPARE(Raw(port.ReadAvailable()), QByteArray("next"));
}

void TestSerialPort::readTakesNoMoreThanIsLeft_data() {
    QTest::addColumn<int>("pieceSize"); // each read gives at most one piece
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("taken");
    QTest::newRow("less than the bound") << 1000 << 3 << 3000;
    QTest::newRow("pieces that do not add up to the bound") << 1000 << 6 << 4096;
    QTest::newRow("pieces of a whole read") << 1024 << 5 << 4096;
    QTest::newRow("small pieces") << 100 << 50 << 4096;
}

// The bound holds however the driver splits what it holds: the last read asks only for
// what is left of it. Datagrams make the split exact: each read takes one, cut to what it
// asks for.
void TestSerialPort::readTakesNoMoreThanIsLeft() {
    QFETCH(int, pieceSize);
    QFETCH(int, pieces);
    QFETCH(int, taken);
    int pair[2] = {-1, -1};
    QCOMPARE(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    for (int piece = 0; piece < pieces; ++piece) {
        const std::string bytes(static_cast<std::size_t>(pieceSize),
                                static_cast<char>('a' + piece % 26));
        QCOMPARE(::send(pair[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    std::string read;
    QVERIFY(Timed([&] { read = kzd::ReadQueuedBytes(pair[0], SerialPort::kMaxReadPerCall); }) <
            kPrompt);
    ::close(pair[0]);
    ::close(pair[1]);
    QCOMPARE(int(read.size()), taken);
    QCOMPARE(read[0], 'a');
}

// A source that never runs dry costs one bounded read. (/dev/zero no longer opens as a
// port; the read is the one a port makes.)
void TestSerialPort::endlessDeviceIsBounded() {
    const int fd = ::open("/dev/zero", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    for (int poll = 0; poll < 3; ++poll) {
        std::string bytes;
        QVERIFY(Timed([&] { bytes = kzd::ReadQueuedBytes(fd, SerialPort::kMaxReadPerCall); }) <
                kPrompt);
        QCOMPARE(bytes.size(), SerialPort::kMaxReadPerCall);
    }
}

// An unplugged adapter: reads and writes report nothing and never wait; HungUp() tells.
void TestSerialPort::farEndClosed() {
    PtyPair pty;
    SerialPort port;
    port.SetDevice(pty.SlavePath());
    port.Open();
    pty.Send("\x01");
    QVERIFY(!port.HungUp()); // bytes waiting are no hang-up
    QCOMPARE(Raw(port.ReadAvailable()), QByteArray("\x01"));
    QVERIFY(!port.HungUp()); // nor is a quiet line
    pty.CloseMaster();
    QVERIFY(port.HungUp()); // what a watcher asks to tell it from a quiet line

    for (int i = 0; i < 3; ++i) {
        std::string bytes = "not read";
        QVERIFY(Timed([&] { bytes = port.ReadAvailable(); }) < kPrompt);
        QCOMPARE(Raw(bytes), QByteArray());
        QVERIFY(Timed([&] { port.WriteBytes("\x80\xC0\xC0"); }) < kPrompt);
    }
    QVERIFY(port.IsOpen()); // the poll goes on, as on the real line
    QVERIFY(Timed([&] { port.Close(); }) < kPrompt);
    QVERIFY(!port.IsOpen());
    QVERIFY(!port.HungUp());
}

void TestSerialPort::waitForBytes_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("bytes"); // whether the wait ends with bytes to read
    QTest::newRow("bytes waiting") << "waiting" << true;
    QTest::newRow("bytes arriving during the wait") << "arriving" << true;
    QTest::newRow("a quiet line") << "quiet" << false;
    // Readable for good, so a wait that took that for bytes would spin.
    QTest::newRow("the far end closed") << "hung up" << false;
    QTest::newRow("a closed port") << "closed" << false;
}

// A wait for bytes ends as soon as some come, and otherwise lasts its whole time, also on a
// line that hung up.
void TestSerialPort::waitForBytes() {
    QFETCH(QString, line);
    QFETCH(bool, bytes);
    constexpr auto kWait = 300ms;
    PtyPair pty;
    SerialPort port;
    port.SetDevice(pty.SlavePath());
    if (line != "closed") {
        port.Open();
    }
    if (line == "waiting") {
        pty.Send("\x01");
    } else if (line == "hung up") {
        pty.CloseMaster();
    }
    std::future<void> sender;
    if (line == "arriving") {
        sender = std::async(std::launch::async, [&pty] {
            std::this_thread::sleep_for(50ms);
            pty.Send("\x01");
        });
    }
    bool got = !bytes;
    const auto took = Timed([&] { got = port.WaitForBytes(bytes ? 10s : kWait); });
    QCOMPARE(got, bytes);
    if (bytes) {
        QVERIFY(took < 10s);
        QCOMPARE(Raw(port.ReadAvailable()), QByteArray("\x01"));
    } else {
        QVERIFY2(took >= kWait, qPrintable(QString("%1 ms").arg(took.count())));
    }
}

// A far end that stops reading fills the queue; a write then gives up after about one
// poll period instead of freezing the caller, and the line works again once the far end
// reads.
void TestSerialPort::writeToStalledLineGivesUp() {
    PtyPair pty;
    SerialPort port;
    port.SetDevice(pty.SlavePath());
    port.Open();

    {
        const SlaveFd filler(pty.SlavePath());
        QVERIFY(filler.Fd() >= 0);
        const std::string block(4096, 'x');
        std::size_t queued = 0;
        while (::write(filler.Fd(), block.data(), block.size()) > 0 && queued < (64U << 20)) {
            queued += block.size();
        }
        QVERIFY2(errno == EAGAIN || errno == EWOULDBLOCK, "the queue never filled");
    }

    const auto start = Clock::now();
    auto pending = std::async(std::launch::async, [&] { port.WriteBytes("\x80\xC0\xC0"); });
    if (pending.wait_for(3s) != std::future_status::ready) {
        (void)pty.Receive(SIZE_MAX, 500ms); // let the stuck write finish before failing
        pending.get();
        QFAIL("WriteBytes blocked on a line whose far end stopped reading");
    }
    pending.get();
    QVERIFY(Clock::now() - start < kPrompt);

    (void)pty.Receive(SIZE_MAX, 300ms); // the far end reads again
    port.WriteBytes("\x80\xC0\xC0");
    QCOMPARE(Raw(pty.Receive(3)), QByteArray("\x80\xC0\xC0"));
}

QTEST_APPLESS_MAIN(TestSerialPort)
#include "test_serial_port.moc"
