// The panel as a process, started the way a user or a desktop starts it, in the
// situations that used to lose its settings or hang it: no display, a display that never
// answers, nohup, a file size limit, a settings file that is a FIFO, a directory it
// cannot write.

#include "caught_signals.h"
#include "child_process.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <functional>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using kzd::testing::DropRootInChild;
using kzd::testing::kNobodyId;

namespace {

// Generous: the sanitizer build starts slowly, and the machine is shared.
constexpr int kPatienceMs = 30000;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool IsFifo(const QString& path) {
    struct stat status {};
    return ::lstat(path.toLocal8Bit().constData(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// A listening TCP socket on the loopback that accepts connections and never answers: an
// X server that hangs. Its display is 127.0.0.1:<port - 6000>.
class SilentDisplay {
public:
    SilentDisplay() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int display = 50; fd_ >= 0 && display < 150; ++display) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                ::listen(fd_, 8) == 0) {
                name_ = QStringLiteral("127.0.0.1:%1").arg(display);
                return;
            }
        }
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;
    ~SilentDisplay() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    const QString& Name() const { return name_; }

private:
    int fd_ = -1;
    QString name_;
};

// Tells when a file has been read: opened and closed again without a write, as the panel
// loads its settings. Set up before the panel starts, so no read goes unseen.
class ReadWatch {
public:
    explicit ReadWatch(const QString& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 &&
            ::inotify_add_watch(fd_, path.toLocal8Bit().constData(), IN_CLOSE_NOWRITE) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;
    ~ReadWatch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool Read(int withinMs) const {
        pollfd ready{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&ready, 1, withinMs) == 1;
    }

private:
    int fd_ = -1;
};

} // namespace

class TestPanelProcess : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString app_;      // the directory the copy of the panel lives in
    QString settings_; // app_ + "/Settings.txt"
    QProcess panel_;
    QString errors_; // what ErrorOutput has read of this run's standard error

    // A fresh copy of the panel in a directory of its own, so its settings file is ours.
    void CopyPanel(const QString& name = QStringLiteral("app"));
    // Starts the copy with `environment` changes applied; `childSetup` runs in the child
    // before the program (limits, signal dispositions, another user).
    void Start(const QStringList& unset, const QStringList& set,
               const std::function<void()>& childSetup = {});
    void Signal(int signal);
    // Waits until the panel catches SIGTERM: its quit signals are in place, so a signal
    // from now on is the panel's to handle, however far its start has come.
    bool CatchesQuitSignals();
    bool Ended(int withinMs = kPatienceMs);
    // Everything the panel has written to standard error since it was started.
    QString ErrorOutput() {
        errors_ += QString::fromLocal8Bit(panel_.readAllStandardError());
        return errors_;
    }
    // Waits until the panel has written `text` to standard error: a step of its start that
    // a test must not overtake with a signal.
    bool Said(const QString& text);

private slots:
    void init();
    void cleanup();

    void noDisplay_data();
    void noDisplay();
    void quitWhileTheDisplayHangs();
    void ignoredHangupStaysIgnored();
    void fileSizeLimitReportsDiskFull();
    void fifoAsSettingsFile_data();
    void fifoAsSettingsFile();
    void unwritableDirectoryUsesTheConfigFolder();
    void longDirectoryKeepsItsOwnSettings();
    void noUsableHome_data();
    void noUsableHome();
};

void TestPanelProcess::init() {
    QVERIFY(dir_.isValid());
    CopyPanel();
}

void TestPanelProcess::cleanup() {
    if (panel_.state() != QProcess::NotRunning) {
        panel_.kill();
        panel_.waitForFinished(5000);
    }
}

void TestPanelProcess::CopyPanel(const QString& name) {
    app_ = dir_.filePath(name + QString::number(QDateTime::currentMSecsSinceEpoch()));
    QVERIFY(QDir().mkpath(app_));
    QVERIFY(QFile::copy(QStringLiteral(KZD_PANEL_PATH), app_ + "/kzd-panel"));
    settings_ = app_ + "/Settings.txt";
}

void TestPanelProcess::Start(const QStringList& unset, const QStringList& set,
                             const std::function<void()>& childSetup) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    for (const QString& name : unset) {
        environment.remove(name);
    }
    for (const QString& pair : set) {
        environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
    }
    panel_.setProcessEnvironment(environment);
    panel_.setWorkingDirectory(dir_.path());
    panel_.setStandardInputFile(QProcess::nullDevice());
    // Set every time: the process object serves every test, and an earlier test's setup
    // (running as another user, say) must not carry over.
    panel_.setChildProcessModifier(childSetup ? childSetup : [] {});
    errors_.clear();
    panel_.start(app_ + "/kzd-panel", {});
    QVERIFY(panel_.waitForStarted(kPatienceMs));
}

void TestPanelProcess::Signal(int signal) {
    ::kill(static_cast<pid_t>(panel_.processId()), signal);
}

bool TestPanelProcess::CatchesQuitSignals() {
    return kzd::test::WaitUntilCatches(panel_.processId(), SIGTERM, kPatienceMs);
}

bool TestPanelProcess::Said(const QString& text) {
    QDeadlineTimer deadline(kPatienceMs);
    while (!ErrorOutput().contains(text)) {
        if (deadline.hasExpired() || panel_.state() == QProcess::NotRunning) {
            return ErrorOutput().contains(text);
        }
        panel_.waitForReadyRead(50);
    }
    return true;
}

bool TestPanelProcess::Ended(int withinMs) {
    return panel_.waitForFinished(withinMs);
}

void TestPanelProcess::noDisplay_data() {
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<QStringList>("set");
    QTest::newRow("no display named")
        << QStringList{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"} << QStringList{};
    QTest::newRow("a display with no server")
        << QStringList{"WAYLAND_DISPLAY"} << QStringList{"QT_QPA_PLATFORM=xcb", "DISPLAY=:64999"};
}

// One clear line and status 1, not the toolkit's abort; the settings file is untouched.
void TestPanelProcess::noDisplay() {
    QFETCH(QStringList, unset);
    QFETCH(QStringList, set);
    const QByteArray before = "/dev/ttyUSB0\n200\n180\n";
    QVERIFY(WriteAll(settings_, before));
    Start(unset, set);
    QVERIFY(Ended());
    QCOMPARE(panel_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel_.exitCode(), 1);
    const QString errors = ErrorOutput();
    QCOMPARE(errors.count('\n'), 1);
    QVERIFY2(errors.startsWith("kzd-panel: needs a graphical display"), qPrintable(errors));
    QCOMPARE(ReadAll(settings_), before);
    QCOMPARE(QDir(app_).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{"Settings.txt", "kzd-panel"}));
}

// A quit signal ends the program within about a second even while it waits for a
// display that never answers.
void TestPanelProcess::quitWhileTheDisplayHangs() {
    const SilentDisplay display;
    if (display.Name().isEmpty()) {
        QSKIP("no loopback port for the silent display");
    }
    Start({"WAYLAND_DISPLAY"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Name()});
    QVERIFY2(CatchesQuitSignals(), qPrintable(ErrorOutput()));
    QTest::qWait(200); // well into the connection to the display
    QElapsedTimer clock;
    clock.start();
    Signal(SIGTERM);
    QVERIFY2(Ended(10000), "the panel did not end after SIGTERM");
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString("ended after %1 ms").arg(clock.elapsed())));
    QCOMPARE(panel_.exitStatus(), QProcess::NormalExit);
}

// Started under nohup, a hang-up leaves the panel running; other quit signals still end
// it as closing the window does.
void TestPanelProcess::ignoredHangupStaysIgnored() {
    QVERIFY(WriteAll(settings_, "/dev/kept\n7\n9\n"));
    Start({}, {}, [] { (void)std::signal(SIGHUP, SIG_IGN); });
    QVERIFY(CatchesQuitSignals());
    Signal(SIGHUP);
    QVERIFY2(!Ended(1500), "SIGHUP ended a panel that started with it ignored");
    Signal(SIGTERM);
    QVERIFY(Ended());
    QCOMPARE(panel_.exitCode(), 0);
    QCOMPARE(ReadAll(settings_), QByteArray("/dev/kept\n7\n9\n"));
}

// With no room to write (ulimit -f 0) the save fails and says so, the old file stays and
// no temporary file is left behind.
void TestPanelProcess::fileSizeLimitReportsDiskFull() {
    QVERIFY(WriteAll(settings_, "/dev/kept\n7\n9\n"));
    const ReadWatch loaded(settings_);
    Start({}, {}, [] {
        const rlimit none{0, 0};
        (void)::setrlimit(RLIMIT_FSIZE, &none);
    });
    // A stop before the panel has loaded its settings leaves them as they were, with
    // nothing to save; after it, the save must say the disk is full.
    QVERIFY(loaded.Read(kPatienceMs));
    Signal(SIGTERM);
    QVERIFY(Ended());
    QCOMPARE(panel_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel_.exitCode(), 1);
    const QString errors = ErrorOutput();
    QVERIFY2(errors.contains("kzd-panel: Disk Full\n"), qPrintable(errors));
    QVERIFY2(errors.contains("kzd-panel: the settings could not be saved to " + settings_ + "\n"),
             qPrintable(errors));
    QCOMPARE(ReadAll(settings_), QByteArray("/dev/kept\n7\n9\n"));
    QCOMPARE(QDir(app_).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{"Settings.txt", "kzd-panel"}));
}

void TestPanelProcess::fifoAsSettingsFile_data() {
    QTest::addColumn<bool>("fromTheStart");
    QTest::newRow("at start-up") << true;
    QTest::newRow("put there while running") << false;
}

// A FIFO is no settings file: neither the load nor the save waits on it, and a quit
// signal ends the program at once.
void TestPanelProcess::fifoAsSettingsFile() {
    QFETCH(bool, fromTheStart);
    const QByteArray path = settings_.toLocal8Bit();
    if (fromTheStart) {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    }
    Start({}, {});
    QVERIFY(CatchesQuitSignals());
    if (!fromTheStart) {
        QTest::qWait(300); // the load has looked at the name by now
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    }
    QElapsedTimer clock;
    clock.start();
    Signal(SIGTERM);
    QVERIFY2(Ended(10000), "the panel did not end after SIGTERM");
    QVERIFY(clock.elapsed() < 3000);
    QCOMPARE(panel_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel_.exitCode(), 1);
    QVERIFY2(ErrorOutput().contains("kzd-panel: Access denied"), "no \"Access denied\" reported");
    QVERIFY(IsFifo(settings_));
}

// Installed where the user cannot write, the panel keeps its settings in the user's
// config folder, says so once, and finds them there next time.
void TestPanelProcess::unwritableDirectoryUsesTheConfigFolder() {
    if (::geteuid() != 0) {
        QSKIP("needs root to run the panel as another user");
    }
    const QString config = dir_.filePath("home/config");
    QVERIFY(QDir().mkpath(config));
    QCOMPARE(::chown(dir_.filePath("home").toLocal8Bit().constData(), kNobodyId, kNobodyId), 0);
    QCOMPARE(::chown(config.toLocal8Bit().constData(), kNobodyId, kNobodyId), 0);
    QCOMPARE(::chmod(dir_.path().toLocal8Bit().constData(), 0755), 0);
    const auto asNobody = [] {
        if (!DropRootInChild()) {
            ::_exit(99);
        }
    };
    const QString kept = config + "/kzd-panel/Settings.txt";
    // The first run creates the file; the second loads what is there and saves it back.
    for (const QByteArray& expected :
         {QByteArray("Serial Port Name\n192\n192\n"), QByteArray("/dev/ttyACM0\n200\n180\n")}) {
        Start({},
              {"HOME=" + dir_.filePath("home"), "XDG_CONFIG_HOME=" + config,
               "XDG_RUNTIME_DIR=" + dir_.filePath("home")},
              asNobody);
        // A stop before the window has chosen its settings file ends the panel before
        // it has anything to keep; the note says the choice is made.
        QVERIFY2(Said("kept in " + kept), qPrintable(ErrorOutput()));
        Signal(SIGTERM);
        QVERIFY(Ended());
        const QString errors = ErrorOutput();
        QCOMPARE(panel_.exitCode(), 0);
        QVERIFY2(errors.contains("kept in " + kept), qPrintable(errors));
        QCOMPARE(errors.count("kept in"), 1);
        QCOMPARE(ReadAll(kept), expected);
        QVERIFY(!QFile::exists(settings_));
        QVERIFY(WriteAll(kept, "/dev/ttyACM0\n200\n180\n"));
    }
    QCOMPARE(QFileInfo(config + "/kzd-panel").permissions() & QFileDevice::ReadOther,
             QFileDevice::Permissions());
}

// However long the program's directory, its settings are the file in it: a name cut
// short named a file in the parent directory, which was replaced.
void TestPanelProcess::longDirectoryKeepsItsOwnSettings() {
    CopyPanel(QString(240, 'a'));
    QVERIFY(app_.toLocal8Bit().size() > 255);
    const QString cutName = QString::fromLocal8Bit(settings_.toLocal8Bit().left(255));
    QVERIFY(QFileInfo(cutName).dir() == QFileInfo(app_).dir()); // beside the program's folder
    const QByteArray unrelated = "not the panel's\n";
    QVERIFY(WriteAll(cutName, unrelated));
    QVERIFY(WriteAll(settings_, "/dev/ttyACM0\n200\n180\n"));
    Start({}, {});
    QVERIFY(CatchesQuitSignals());
    Signal(SIGTERM);
    QVERIFY(Ended());
    QVERIFY2(panel_.exitCode() == 0, qPrintable(ErrorOutput()));
    QCOMPARE(ReadAll(cutName), unrelated);
    QCOMPARE(ReadAll(settings_), QByteArray("/dev/ttyACM0\n200\n180\n"));
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(cutName).fileName()});
}

void TestPanelProcess::noUsableHome_data() {
    QTest::addColumn<QStringList>("unset");
    QTest::addColumn<QStringList>("set");
    QTest::newRow("HOME not set") << QStringList{"HOME", "XDG_CONFIG_HOME"} << QStringList{};
    QTest::newRow("HOME relative") << QStringList{"XDG_CONFIG_HOME"} << QStringList{"HOME=op"};
}

// Without a usable HOME and with a program directory it may not write, the panel keeps
// its settings under the home directory the password database gives the user, and a
// save that fails there says which file it was.
void TestPanelProcess::noUsableHome() {
    QFETCH(QStringList, unset);
    QFETCH(QStringList, set);
    if (::geteuid() != 0) {
        QSKIP("needs root to run the panel as another user");
    }
    const passwd* nobody = ::getpwuid(kNobodyId);
    if (nobody == nullptr || nobody->pw_dir == nullptr || nobody->pw_dir[0] != '/') {
        QSKIP("the password database gives this user no home directory");
    }
    const QString kept = QString::fromLocal8Bit(nobody->pw_dir) + "/.config/kzd-panel/Settings.txt";
    QCOMPARE(::chmod(dir_.path().toLocal8Bit().constData(), 0755), 0);
    Start(unset, set + QStringList{"XDG_RUNTIME_DIR=" + dir_.path()}, [] {
        if (!DropRootInChild()) {
            ::_exit(99);
        }
    });
    QVERIFY(CatchesQuitSignals());
    Signal(SIGTERM);
    QVERIFY(Ended());
    const QString errors = ErrorOutput();
    QVERIFY2(errors.contains("kept in " + kept + "\n"), qPrintable(errors));
    if (panel_.exitCode() != 0) { // that home may well be no directory the user can write
        QVERIFY2(errors.contains("kzd-panel: the settings could not be saved to " + kept + "\n"),
                 qPrintable(errors));
    }
    QVERIFY(!QFile::exists(settings_));
}

QTEST_GUILESS_MAIN(TestPanelProcess)
#include "test_panel_process.moc"
