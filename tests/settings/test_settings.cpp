#include "child_process.h"
#include "settings/settings_file.h"
#include "settings/settings_places.h"
#include "settings/settings_session.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kzd::testing::DropRootInChild;
using kzd::testing::kNobodyId;
using namespace std::string_literals;

namespace {

// The most of a settings file a load looks at.
constexpr std::size_t kReadBound = std::size_t{1} << 20;
// A child still running after this long is taken to be blocked.
constexpr unsigned kChildSeconds = 20;

std::string Str(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}
QByteArray Bytes(const std::string& text) {
    return {text.data(), qsizetype(text.size())};
}

std::string ReadBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return "<unreadable>";
    }
    return Str(file.readAll());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(Bytes(bytes)), qint64(bytes.size()));
}

// Every name in the directory, hidden ones included, so a left-over temporary file shows.
QStringList Entries(const std::string& directory) {
    return QDir(QString::fromStdString(directory))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Name);
}

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// What a load or save gives: "ok" or the error's text.
template <typename Action> QString Outcome(Action action) {
    try {
        action();
        return "ok";
    } catch (const kzd::SettingsError& error) {
        return QString::fromUtf8(error.what());
    }
}

// Runs `body` in a forked child and returns the text it hands back. Limits and lost
// privileges then stay in the child, and a child that blocks is ended ("child blocked").
QString RunInChild(const std::function<std::string()>& body) {
    const kzd::testing::ChildOutcome child = kzd::testing::RunInChild(body, kChildSeconds);
    if (child.Blocked) {
        return "child blocked";
    }
    if (!child.Ran || !child.Exited) {
        return "child failed";
    }
    return QString::fromStdString(child.Said);
}

// The home directory the password database gives this process's user.
std::string PasswordHome() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// In a child: bytes taken in by read() so far; -1 when the kernel does not count them.
long long BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

// In a child: a load that keeps every byte it reads runs out of memory soon instead of
// taking the machine's. The address sanitizer reserves too much address space for this.
void LimitMemoryInChild() {
#if !defined(__SANITIZE_ADDRESS__)
    std::ifstream statm("/proc/self/statm");
    long long pages = 0;
    if (statm >> pages) {
        const rlim_t size = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
        const rlimit limit{size, size};
        (void)::setrlimit(RLIMIT_AS, &limit);
    }
#endif
}

// Hands a fixture path to the user the child becomes.
void GiveToChildUser(const std::string& path) {
    if (::geteuid() == 0) {
        QCOMPARE(::lchown(path.c_str(), kNobodyId, kNobodyId), 0);
    }
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> tempDir_;
    std::string dir_;  // ends in "/"
    std::string file_; // dir_ + "Settings.txt"

private slots:
    void init() {
        tempDir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tempDir_->isValid());
        // Reachable for the unprivileged children of the permission tests.
        QCOMPARE(::chmod(tempDir_->path().toLocal8Bit().constData(), 0755), 0);
        dir_ = tempDir_->path().toStdString() + "/";
        file_ = dir_ + "Settings.txt";
    }

    void cleanup() {
        // Directories made unwritable by a test must not keep their files from going.
        QDirIterator it(tempDir_->path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            (void)::chmod(it.next().toLocal8Bit().constData(), 0755);
        }
        tempDir_.reset();
    }

    // ---- Reading ---------------------------------------------------------------------

    void parse_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<int>("bass");
        QTest::addColumn<int>("mid");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("line"); // of the error, counted from 1

        const QByteArray path = "/dev/ttyUSB0";
        auto ok = [](const char* name, const std::string& file, const QByteArray& port, int bass,
                     int mid) {
            QTest::newRow(name) << Bytes(file) << port << bass << mid << "" << 0;
        };
        auto bad = [](const char* name, const std::string& file, int line) {
            QTest::newRow(name) << Bytes(file) << QByteArray() << 0 << 0 << "Invalid input" << line;
        };

        ok("LF", "/dev/ttyUSB0\n200\n180\n", path, 200, 180);
        ok("CR LF", "/dev/ttyUSB0\r\n200\r\n180\r\n", path, 200, 180);
        ok("CR alone", "/dev/ttyUSB0\r200\r180\r", path, 200, 180);
        ok("last line without end", "/dev/ttyUSB0\n200\n180", path, 200, 180);
        ok("empty file", "", "", 0, 0);
        ok("one line with end", "/dev/ttyUSB0\n", path, 0, 0);
        ok("one line without end", "/dev/ttyUSB0", path, 0, 0);
        ok("one line CR LF", "/dev/ttyUSB0\r\n", path, 0, 0);
        ok("two lines", "/dev/ttyUSB0\n77\n", path, 77, 0);
        ok("empty first line", "\n5\n6\n", "", 5, 6);

        ok("dollar hex", "p\n$C0\n$c0\n", "p", 192, 192);
        ok("plus", "p\n+200\n+0\n", "p", 200, 0);
        ok("leading zeros are not octal", "p\n0200\n010\n", "p", 200, 10);
        ok("300 wraps to 44", "p\n300\n256\n", "p", 44, 0);
        ok("largest value", "p\n4294967295\n$FFFFFFFF\n", "p", 255, 255);
        ok("percent binary", "p\n%101\n%11000000\n", "p", 5, 192);
        ok("ampersand octal", "p\n&17\n&300\n", "p", 15, 192);
        ok("x prefixes", "p\nX1f\nx10\n", "p", 31, 16);
        ok("0x prefixes", "p\n0X1F\n0xc0\n", "p", 31, 192);
        ok("plus then prefix", "p\n+$C0\n+0x10\n", "p", 192, 16);

        ok("blank second line", "p\n\n200\n100\n", "p", 200, 100);
        ok("blanks and tabs across lines", "p\n  \t\n  200\r\n\r\n\t100  \n", "p", 200, 100);
        ok("control bytes separate", "p\n\x01\x1f 200\0dB\n9"s, "p", 200, 9);
        ok("text after a blank", "p\n200 dB\n180\tdB\n", "p", 200, 180);
        ok("rest of the bass line skipped", "p\n200 100\n50\n", "p", 200, 50);
        ok("nothing after the mid level read", "p\n1\n2 junk\n-5\nmore", "p", 1, 2);

        const std::string longPath(300, 'a');
        ok("300-byte path", longPath + "\n200\n100\n", QByteArray(255, 'a'), 200, 100);
        ok("300-byte path CR LF", longPath + "\r\n200\r\n100\r\n", QByteArray(255, 'a'), 200, 100);
        ok("path beyond one read", std::string(5000, 'b') + "\n1\n2\n", QByteArray(255, 'b'), 1, 2);
        ok("blanks kept in the path", "  /dev/ttyUSB0 \t\n1\n2\n", "  /dev/ttyUSB0 \t", 1, 2);
        ok("bytes above 127 in the path", "/dev/tty\xC3\xA9\xFF\n1\n2\n", "/dev/tty\xC3\xA9\xFF", 1,
           2);
        ok("token of 255 bytes", "p\n" + std::string(254, '0') + "7\n8\n", "p", 7, 8);
        // A file is read a piece at a time; a token split between two reads is one token.
        ok("token across a read boundary", std::string(4094, 'b') + "\n123\n45\n",
           QByteArray(255, 'b'), 123, 45);
        // Only what the three lines need counts towards the bound, not the file's size.
        ok("long tail after the mid level", "p\n1\n2\n" + std::string(3 * kReadBound, 'x'), "p", 1,
           2);
        ok("mid level ends at the bound", std::string(kReadBound - 4, 'b') + "\n1\n2",
           QByteArray(255, 'b'), 1, 2);

        bad("minus", "p\n-1\n0\n", 2);
        bad("minus zero", "p\n-0\n0\n", 2);
        bad("0x alone", "p\n0x\n0\n", 2);
        bad("0X alone", "p\n0X\n0\n", 2);
        bad("plus alone", "p\n+\n0\n", 2);
        bad("dollar alone", "p\n$\n0\n", 2);
        bad("percent alone", "p\n%\n0\n", 2);
        bad("too large", "p\n4294967296\n0\n", 2);
        bad("too large hex", "p\n$100000000\n0\n", 2);
        bad("joined text", "p\n200dB\n0\n", 2);
        bad("binary digit 2", "p\n%102\n0\n", 2);
        bad("octal digit 8", "p\n&8\n0\n", 2);
        bad("hex digit g", "p\n0x1g\n0\n", 2);
        bad("two signs", "p\n++1\n0\n", 2);
        bad("prefix after a zero", "p\n0$C0\n0\n", 2);
        bad("decimal point", "p\n1.5\n0\n", 2);
        bad("bytes above 127", "p\n2\xC3\xA9\n0\n", 2);
        bad("bad mid level", "p\n1\nabc\n", 3);
        // The line an error names is the one its text stands on, whatever ends the lines.
        bad("bad mid level, CR LF", "p\r\n1\r\nabc\r\n", 3);
        bad("bad mid level, CR alone", "p\r1\rabc\r", 3);
        bad("bad mid level after text on the bass line", "p\n1 dB\r\nabc\n", 3);
        bad("bad bass level after blank lines", "p\n\n\r\n\r\t x\n", 5);
        bad("bad mid level after blank lines", "p\n1\n\r\n\rx", 5);
        // Cutting a longer token would read a different number (7 here).
        bad("token longer than 255 bytes", "p\n" + std::string(255, '0') + "7\n8\n", 2);
        // What is not found within the first MiB is not looked for any further.
        bad("first line past the bound", std::string(kReadBound + 1, 'b'), 1);
        bad("blank lines past the bound", "p\n" + std::string(kReadBound, '\n') + "1\n2\n",
            int(kReadBound));
        bad("mid level across the bound", std::string(kReadBound - 3, 'b') + "\n1\n23", 3);
    }

    // Checked both on bytes in memory and through a real file.
    void parse() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, port);
        QFETCH(int, bass);
        QFETCH(int, mid);
        QFETCH(QString, error);
        QFETCH(int, line);

        WriteBytes(file_, Str(file));
        for (const bool fromFile : {false, true}) {
            std::optional<kzd::Settings> settings;
            int errorLine = 0;
            const QString outcome = Outcome([&] {
                try {
                    settings =
                        fromFile ? kzd::ReadSettingsFile(file_) : kzd::ParseSettings(Str(file));
                } catch (const kzd::SettingsError& failure) {
                    errorLine = failure.Line();
                    throw;
                }
            });
            QCOMPARE(outcome, error.isEmpty() ? QString("ok") : error);
            QCOMPARE(errorLine, line);
            if (error.isEmpty()) {
                QVERIFY(settings.has_value());
                QCOMPARE(Bytes(settings->PortName), port);
                QCOMPARE(int(settings->BassLevel), bass);
                QCOMPARE(int(settings->MidLevel), mid);
            }
        }
    }

    // Bytes the kernel always has more of: a load reads what the three lines need and
    // gives up after the bound, with nothing kept beyond the text it returns.
    void largeInputsAreReadOnlyAsFarAsNeeded_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("100 MB file, lines first") << "lines first"
                                                  << "ok";
        QTest::newRow("100 MB file, one line") << "one line"
                                               << "Invalid input";
        QTest::newRow("zero device") << "zero"
                                     << "Invalid input";
    }

    void largeInputsAreReadOnlyAsFarAsNeeded() {
        QFETCH(QString, kind);
        QFETCH(QString, outcome);
        if (kind == "zero") {
            // Our own node of the kernel's zero device in the test directory.
            if (::mknod((dir_ + "zero").c_str(), S_IFCHR | 0444, ::makedev(1, 5)) != 0) {
                QSKIP("cannot make a device node here");
            }
            QCOMPARE(::symlink("zero", file_.c_str()), 0);
        } else {
            // Sparse beyond the text: large, yet costs no disk.
            WriteBytes(file_, kind == "lines first" ? "p\n1\n2\n" : "p");
            QCOMPARE(::truncate(file_.c_str(), 100'000'000), 0);
        }

        const QString result = RunInChild([&]() -> std::string {
            LimitMemoryInChild();
            const long long before = BytesReadSoFar();
            std::string text;
            try {
                text = kzd::ReadSettingsFile(file_) == kzd::Settings{"p", 1, 2} ? "ok"
                                                                                : "other settings";
            } catch (const kzd::SettingsError& error) {
                text = error.what();
            }
            const long long read = BytesReadSoFar() - before;
            if (before >= 0 && read > static_cast<long long>(2 * kReadBound)) {
                text += " after reading " + std::to_string(read) + " bytes";
            }
            return text;
        });
        QCOMPARE(result, outcome);
    }

    // A terminal without input waiting gives none: the load takes what is there and never
    // waits for more.
    void terminalIsReadWithoutWaiting_data() {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<int>("bass");
        QTest::newRow("nothing typed") << QByteArray() << QByteArray() << 0;
        QTest::newRow("two lines typed") << QByteArray("p\n7\n") << QByteArray("p") << 7;
    }

    void terminalIsReadWithoutWaiting() {
        QFETCH(QByteArray, typed);
        QFETCH(QByteArray, port);
        QFETCH(int, bass);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        const auto closeMaster = qScopeGuard([&] { ::close(master); });
        QCOMPARE(::grantpt(master), 0);
        QCOMPARE(::unlockpt(master), 0);
        QCOMPARE(::symlink(::ptsname(master), file_.c_str()), 0);
        QCOMPARE(::write(master, typed.constData(), std::size_t(typed.size())),
                 ssize_t(typed.size()));

        const QString result = RunInChild([&]() -> std::string {
            const auto settings = kzd::ReadSettingsFile(file_);
            return settings == kzd::Settings{Str(port), std::uint8_t(bass), 0} ? "ok"
                                                                               : "other settings";
        });
        QCOMPARE(result, "ok");
    }

    void noFileIsNoError() {
        QVERIFY(!kzd::ReadSettingsFile(file_).has_value());
        // A link to nothing is no file either.
        QCOMPARE(::symlink("missing.txt", file_.c_str()), 0);
        QVERIFY(!kzd::ReadSettingsFile(file_).has_value());
        // Nor is a path through a plain file.
        WriteBytes(dir_ + "plain", "x");
        QVERIFY(!kzd::ReadSettingsFile(dir_ + "plain/Settings.txt").has_value());
    }

    // Only nothing at the path is no file; anything else that keeps the file from being
    // found is reported, so a broken setup is not silently replaced by defaults.
    void loadErrors_data() {
        QTest::addColumn<QString>("path"); // relative to the test directory
        QTest::addColumn<bool>("asUser");
        QTest::addColumn<QString>("error");
        QTest::newRow("link loop") << "loop" << false << "Unknown Run-Time error : 040";
        QTest::newRow("link loop further on")
            << "loop/Settings.txt" << false << "Unknown Run-Time error : 040";
        QTest::newRow("name too long") << QString(300, 'n') << false << "Invalid filename";
        QTest::newRow("unsearchable directory") << "locked/Settings.txt" << true << "Access denied";
    }

    void loadErrors() {
        QFETCH(QString, path);
        QFETCH(bool, asUser);
        QFETCH(QString, error);
        QCOMPARE(::symlink("loop", (dir_ + "loop").c_str()), 0);
        const std::string locked = dir_ + "locked";
        QVERIFY(QDir().mkdir(QString::fromStdString(locked)));
        WriteBytes(locked + "/Settings.txt", "p\n1\n2\n");
        QCOMPARE(::chmod(locked.c_str(), 0700), 0);

        const QString outcome = RunInChild([&]() -> std::string {
            if (asUser && !DropRootInChild()) {
                return "cannot drop root";
            }
            return kzd::ReadSettingsFile(dir_ + path.toStdString()) ? "settings" : "no file";
        });
        if (outcome == "cannot drop root") {
            QSKIP("this root cannot become an ordinary user");
        }
        QCOMPARE(outcome, error);
    }

    void directoryInPlaceOfTheFile() {
        QVERIFY(QDir().mkdir(QString::fromStdString(file_)));
        QCOMPARE(Outcome([&] { (void)kzd::ReadSettingsFile(file_); }), "Access denied");
        QCOMPARE(Outcome([&] { kzd::WriteSettingsFile(file_, "p", 1, 2); }), "Access denied");
        QCOMPARE(Outcome([&] { (void)kzd::KeepBadSettingsFile(file_); }), "Access denied");
        QVERIFY(QFileInfo(QString::fromStdString(file_)).isDir());
        QCOMPARE(Entries(dir_), QStringList{"Settings.txt"});
    }

    // ---- Writing ---------------------------------------------------------------------

    void exactBytesOfTheExample() {
        kzd::WriteSettingsFile(file_, "/dev/ttyUSB0", 192, 200);
        const std::string bytes = ReadBytes(file_);
        QCOMPARE(bytes.size(), std::size_t(21));
        QCOMPARE(Bytes(bytes), QByteArray("/dev/ttyUSB0\n192\n200\n"));
        QCOMPARE(Entries(dir_), QStringList{"Settings.txt"});
    }

    void saveThenLoad_data() {
        QTest::addColumn<QByteArray>("port");
        QTest::addColumn<int>("bass");
        QTest::addColumn<int>("mid");
        QTest::addColumn<QByteArray>("loadedPort");

        QTest::newRow("device") << QByteArray("/dev/ttyUSB0") << 192 << 200
                                << QByteArray("/dev/ttyUSB0");
        QTest::newRow("empty, zero") << QByteArray() << 0 << 0 << QByteArray();
        QTest::newRow("blanks kept") << QByteArray("  COM3 ") << 255 << 1 << QByteArray("  COM3 ");
        QTest::newRow("first run text")
            << QByteArray("Serial Port Name") << 192 << 192 << QByteArray("Serial Port Name");
        QTest::newRow("UTF-8") << QByteArray("/dev/tty\xC3\xA9") << 128 << 127
                               << QByteArray("/dev/tty\xC3\xA9");
        QTest::newRow("300 bytes") << QByteArray(300, 'b') << 10 << 20 << QByteArray(255, 'b');
        // The cut is at 255 bytes even inside a UTF-8 sequence.
        QTest::newRow("cut inside a character")
            << QByteArray(254, 'c') + "\xC3\xA9" << 10 << 20 << QByteArray(254, 'c') + "\xC3";
        // A pasted line break would otherwise push the levels onto the wrong lines.
        QTest::newRow("line feed in the text")
            << QByteArray("/dev/ttyS0\n5") << 10 << 20 << QByteArray("/dev/ttyS0");
        QTest::newRow("CR LF in the text")
            << QByteArray("x\r\n200\r\n") << 1 << 2 << QByteArray("x");
    }

    void saveThenLoad() {
        QFETCH(QByteArray, port);
        QFETCH(int, bass);
        QFETCH(int, mid);
        QFETCH(QByteArray, loadedPort);

        kzd::WriteSettingsFile(file_, Str(port), std::uint8_t(bass), std::uint8_t(mid));
        const auto loaded = kzd::ReadSettingsFile(file_);
        QVERIFY(loaded.has_value());
        QCOMPARE(Bytes(loaded->PortName), loadedPort);
        QCOMPARE(int(loaded->BassLevel), bass);
        QCOMPARE(int(loaded->MidLevel), mid);
        QCOMPARE(Entries(dir_), QStringList{"Settings.txt"});
    }

    void crLfFileIsSavedPlain() {
        WriteBytes(file_, "/dev/ttyUSB0\r\n0200\r\n0180\r\n");
        const auto loaded = kzd::ReadSettingsFile(file_);
        QVERIFY(loaded.has_value());
        kzd::WriteSettingsFile(file_, loaded->PortName, loaded->BassLevel, loaded->MidLevel);
        QCOMPARE(Bytes(ReadBytes(file_)), QByteArray("/dev/ttyUSB0\n200\n180\n"));
    }

    void newFileModeFollowsUmask_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        QTest::newRow("022") << 022 << 0644;
        QTest::newRow("027") << 027 << 0640;
        QTest::newRow("000") << 000 << 0666;
    }

    void newFileModeFollowsUmask() {
        QFETCH(int, mask);
        QFETCH(int, mode);
        const mode_t old = ::umask(mode_t(mask));
        kzd::WriteSettingsFile(file_, "p", 1, 2);
        ::umask(old);
        QCOMPARE(int(ModeOf(file_) & 07777), mode);
    }

    void replacedFileKeepsMode() {
        WriteBytes(file_, "old\n1\n2\n");
        QCOMPARE(::chmod(file_.c_str(), 0604), 0);
        const mode_t old = ::umask(077);
        kzd::WriteSettingsFile(file_, "new", 3, 4);
        ::umask(old);
        QCOMPARE(int(ModeOf(file_) & 07777), 0604);
        QCOMPARE(Bytes(ReadBytes(file_)), QByteArray("new\n3\n4\n"));
    }

    void linkStaysALink() {
        // A relative link resolves against its own directory, not the working one, and a
        // chain of links is followed to its end.
        QVERIFY(QDir().mkpath(QString::fromStdString(dir_ + "app")));
        QVERIFY(QDir().mkpath(QString::fromStdString(dir_ + "conf")));
        const std::string link = dir_ + "app/Settings.txt";
        QCOMPARE(::symlink("../conf/hop", link.c_str()), 0);
        QCOMPARE(::symlink("panel.txt", (dir_ + "conf/hop").c_str()), 0);
        WriteBytes(dir_ + "conf/panel.txt", "old\n1\n2\n");
        QCOMPARE(::chmod((dir_ + "conf/panel.txt").c_str(), 0640), 0);

        kzd::WriteSettingsFile(link, "/dev/ttyACM0", 7, 8);

        QVERIFY(S_ISLNK(ModeOf(link)));
        QVERIFY(S_ISLNK(ModeOf(dir_ + "conf/hop")));
        QCOMPARE(QFileInfo(QString::fromStdString(link)).symLinkTarget(),
                 QString::fromStdString(dir_ + "conf/hop"));
        QCOMPARE(Bytes(ReadBytes(dir_ + "conf/panel.txt")), QByteArray("/dev/ttyACM0\n7\n8\n"));
        QCOMPARE(int(ModeOf(dir_ + "conf/panel.txt") & 07777), 0640);
        QCOMPARE(Entries(dir_ + "conf"), (QStringList{"hop", "panel.txt"}));
        QVERIFY(kzd::ReadSettingsFile(link) == (kzd::Settings{"/dev/ttyACM0", 7, 8}));
    }

    void linkToNothingGetsItsFile() {
        QCOMPARE(::symlink("target.txt", file_.c_str()), 0);
        kzd::WriteSettingsFile(file_, "p", 1, 2);
        QVERIFY(S_ISLNK(ModeOf(file_)));
        QCOMPARE(Bytes(ReadBytes(dir_ + "target.txt")), QByteArray("p\n1\n2\n"));
    }

    // A pipe, socket or block device is no settings file: neither loaded nor saved, and
    // neither waited on nor opened, whether at the path or behind a link.
    void nonFilesAreRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<bool>("readerOpen");
        QTest::newRow("pipe") << "pipe" << false << false;
        QTest::newRow("pipe behind a link, read end open") << "pipe" << true << true;
        QTest::newRow("socket behind a link") << "socket" << true << false;
        QTest::newRow("block device") << "block" << false << false;
    }

    void nonFilesAreRefused() {
        QFETCH(QString, kind);
        QFETCH(bool, throughLink);
        QFETCH(bool, readerOpen);
        const std::string node = throughLink ? dir_ + "node" : file_;
        int fd = -1;
        const auto closeFd = qScopeGuard([&] {
            if (fd >= 0) {
                ::close(fd);
            }
        });
        if (kind == "pipe") {
            QCOMPARE(::mkfifo(node.c_str(), 0666), 0);
            if (readerOpen) {
                fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK);
                QVERIFY(fd >= 0);
            }
        } else if (kind == "socket") {
            fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(node.size() < sizeof(address.sun_path));
            std::copy(node.begin(), node.end(), address.sun_path);
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            QCOMPARE(::listen(fd, 1), 0);
        } else if (::mknod(node.c_str(), S_IFBLK | 0666, ::makedev(240, 0)) != 0) {
            // A device number for local use, with no driver behind it here.
            QSKIP("cannot make a device node here");
        }
        if (throughLink) {
            QCOMPARE(::symlink("node", file_.c_str()), 0);
        }
        const mode_t type = ModeOf(node) & S_IFMT;
        const QStringList before = Entries(dir_);
        QCOMPARE(kzd::BadSettingsFileName(file_), std::optional<std::string>());

        const QString outcome = RunInChild([&]() -> std::string {
            return "load: " + Outcome([&] { (void)kzd::ReadSettingsFile(file_); }).toStdString() +
                   ", save: " +
                   Outcome([&] { kzd::WriteSettingsFile(file_, "p", 1, 2); }).toStdString();
        });
        QCOMPARE(outcome, "load: Access denied, save: Access denied");
        QCOMPARE(ModeOf(node) & S_IFMT, type);
        QCOMPARE(Entries(dir_), before);
        if (throughLink) {
            QCOMPARE(QFileInfo(QString::fromStdString(file_)).symLinkTarget(),
                     QString::fromStdString(node));
        }
        if (kind == "pipe" && readerOpen) {
            std::array<char, 64> buffer{};
            QCOMPARE(::read(fd, buffer.data(), buffer.size()), ssize_t(0));
        }
    }

    // A link to the null device keeps no settings: it loads as nothing and takes a save.
    void nullDeviceKeepsNoSettings() {
        const std::string node = dir_ + "null";
        if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
            QSKIP("cannot make a device node here");
        }
        QCOMPARE(::symlink("null", file_.c_str()), 0);
        const QString outcome = RunInChild([&]() -> std::string {
            const auto loaded = kzd::ReadSettingsFile(file_);
            kzd::WriteSettingsFile(file_, "p", 1, 2);
            return loaded == kzd::Settings{} ? "ok" : "other settings";
        });
        QCOMPARE(outcome, "ok");
        QVERIFY(S_ISCHR(ModeOf(node)));
        QVERIFY(S_ISLNK(ModeOf(file_)));
        QCOMPARE(Entries(dir_), (QStringList{"Settings.txt", "null"}));
    }

    void fullDeviceReportsDiskFull() {
        // Our own node of the kernel's always-full device, so nothing outside the test
        // directory is at stake.
        const std::string node = dir_ + "full";
        if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
            QSKIP("cannot make a device node here");
        }
        const int probe = ::open(node.c_str(), O_WRONLY);
        if (probe < 0) {
            QSKIP("device nodes cannot be opened on this file system");
        }
        ::close(probe);
        QCOMPARE(::symlink("full", file_.c_str()), 0);
        QCOMPARE(Outcome([&] { kzd::WriteSettingsFile(file_, "p", 1, 2); }), "Disk Full");
        QVERIFY(S_ISCHR(ModeOf(node)));
        QVERIFY(S_ISLNK(ModeOf(file_)));
    }

    // ---- Failures --------------------------------------------------------------------

    void saveErrors_data() {
        QTest::addColumn<QString>("path"); // relative to the test directory
        QTest::addColumn<QString>("error");
        QTest::newRow("missing directory") << "absent/Settings.txt"
                                           << "File not found";
        QTest::newRow("path through a plain file") << "plain/Settings.txt"
                                                   << "Unknown Run-Time error : 020";
        QTest::newRow("directory in place of the file") << "dir"
                                                        << "Access denied";
        QTest::newRow("link loop") << "loop"
                                   << "Unknown Run-Time error : 040";
        QTest::newRow("name too long") << QString(300, 'n') << "Invalid filename";
    }

    void saveErrors() {
        QFETCH(QString, path);
        QFETCH(QString, error);
        WriteBytes(dir_ + "plain", "x");
        QVERIFY(QDir().mkdir(QString::fromStdString(dir_ + "dir")));
        QCOMPARE(::symlink("loop", (dir_ + "loop").c_str()), 0);
        const QStringList before = Entries(dir_);

        QCOMPARE(Outcome([&] { kzd::WriteSettingsFile(dir_ + path.toStdString(), "p", 1, 2); }),
                 error);
        QCOMPARE(Entries(dir_), before);
        QCOMPARE(Entries(dir_ + "dir"), QStringList());
    }

    // Root passes every permission check, so these run in a child that has become an
    // ordinary user.
    void permissionErrors_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("save into a read-only directory") << "save locked";
        QTest::newRow("save over a read-only file") << "save read-only";
        QTest::newRow("load an unreadable file") << "load unreadable";
    }

    void permissionErrors() {
        QFETCH(QString, action);
        const std::string locked = dir_ + "locked";
        QVERIFY(QDir().mkdir(QString::fromStdString(locked)));
        GiveToChildUser(locked);
        QCOMPARE(::chmod(locked.c_str(), 0555), 0);
        const std::string open = dir_ + "open";
        QVERIFY(QDir().mkdir(QString::fromStdString(open)));
        GiveToChildUser(open);
        const std::string readOnly = open + "/Settings.txt";
        WriteBytes(readOnly, "old\n1\n2\n");
        GiveToChildUser(readOnly);
        QCOMPARE(::chmod(readOnly.c_str(), 0444), 0);
        const std::string unreadable = open + "/unreadable.txt";
        WriteBytes(unreadable, "old\n1\n2\n");
        GiveToChildUser(unreadable);
        QCOMPARE(::chmod(unreadable.c_str(), 0000), 0);

        const QString outcome = RunInChild([&]() -> std::string {
            if (!DropRootInChild()) {
                return "cannot drop root";
            }
            if (action == "save locked") {
                kzd::WriteSettingsFile(locked + "/Settings.txt", "p", 1, 2);
            } else if (action == "save read-only") {
                kzd::WriteSettingsFile(readOnly, "p", 1, 2);
            } else {
                (void)kzd::ReadSettingsFile(unreadable);
            }
            return "ok";
        });
        if (outcome == "cannot drop root") {
            QSKIP("this root cannot become an ordinary user");
        }
        QCOMPARE(outcome, "Access denied");
        QCOMPARE(Entries(locked), QStringList());
        QCOMPARE(Entries(open), (QStringList{"Settings.txt", "unreadable.txt"}));
        QCOMPARE(Bytes(ReadBytes(readOnly)), QByteArray("old\n1\n2\n"));
    }

    // The file size limit makes the write itself fail after some bytes, as a full disk
    // would.
    void failedWriteKeepsTheOldFile_data() {
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("plain file") << false << false;
        QTest::newRow("through a link") << true << false;
        // Written in place, yet not emptied by the failed write.
        QTest::newRow("hard link") << false << true;
    }

    void failedWriteKeepsTheOldFile() {
        QFETCH(bool, throughLink);
        QFETCH(bool, hardLink);
        const std::string old = "/dev/old\n1\n2\n";
        const std::string real = throughLink ? dir_ + "real.txt" : file_;
        WriteBytes(real, old);
        if (throughLink) {
            QCOMPARE(::symlink("real.txt", file_.c_str()), 0);
        }
        if (hardLink) {
            QCOMPARE(::link(real.c_str(), (dir_ + "other.txt").c_str()), 0);
        }
        const QStringList before = Entries(dir_);
        const QString outcome = RunInChild([&]() -> std::string {
            (void)std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{10, 10};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return "setrlimit failed";
            }
            kzd::WriteSettingsFile(file_, "/dev/ttyUSB0-new", 192, 200);
            return "ok";
        });
        QCOMPARE(outcome, "Disk Full");
        QCOMPARE(Bytes(ReadBytes(real)), Bytes(old));
        QCOMPARE(Entries(dir_), before);
        if (hardLink) {
            QCOMPARE(Bytes(ReadBytes(dir_ + "other.txt")), Bytes(old));
        }
    }

    // Where the file cannot be replaced by a rename, the save writes into it, as a plain
    // open for writing would: its mode, owner and other names stay, and no temporary file
    // is left behind.
    void savesInPlaceWhereRenameCannotWork_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("writable file in a read-only directory") << "locked directory";
        QTest::newRow("another user's writable file in a sticky directory") << "sticky directory";
        QTest::newRow("file with a second name") << "hard link";
        QTest::newRow("file mounted over the name") << "bind mount";
    }

    void savesInPlaceWhereRenameCannotWork() {
        QFETCH(QString, setup);
        const std::string old = "old\n1\n2\n";
        std::string file = file_;
        std::string written = file_; // where the new bytes must end up
        mode_t mode = 0640;
        if (setup == "locked directory") {
            const std::string locked = dir_ + "locked";
            QVERIFY(QDir().mkdir(QString::fromStdString(locked)));
            file = written = locked + "/Settings.txt";
            WriteBytes(file, old);
            GiveToChildUser(file);
            QCOMPARE(::chmod(locked.c_str(), 0755), 0); // root's, so the user cannot write it
        } else if (setup == "sticky directory") {
            // Anyone may add a name here, but only a name's owner may rename over it.
            const std::string sticky = dir_ + "sticky";
            QVERIFY(QDir().mkdir(QString::fromStdString(sticky)));
            QCOMPARE(::chmod(sticky.c_str(), 01777), 0);
            file = written = sticky + "/Settings.txt";
            WriteBytes(file, old);
            mode = 0666;
        } else if (setup == "hard link") {
            WriteBytes(file, old);
            QCOMPARE(::link(file.c_str(), (dir_ + "other.txt").c_str()), 0);
            written = dir_ + "other.txt";
        } else {
            WriteBytes(file, old);
            written = dir_ + "mounted.txt";
            WriteBytes(written, "mounted\n3\n4\n");
        }
        QCOMPARE(::chmod(written.c_str(), mode), 0);
        const std::string directory = file.substr(0, file.rfind('/') + 1);
        const QStringList before = Entries(directory);

        const QString outcome = RunInChild([&]() -> std::string {
            if (setup.endsWith("directory") && !DropRootInChild()) {
                return "cannot drop root";
            }
            if (setup == "bind mount") {
                // A mount of our own, gone with the child.
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount(written.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                    return "cannot mount";
                }
            }
            kzd::WriteSettingsFile(file, "new", 5, 6);
            return "ok";
        });
        if (outcome == "cannot drop root") {
            QSKIP("this root cannot become an ordinary user");
        }
        if (outcome == "cannot mount") {
            QSKIP("mounting is not permitted here");
        }
        QCOMPARE(outcome, "ok");
        QCOMPARE(Bytes(ReadBytes(written)), QByteArray("new\n5\n6\n"));
        QCOMPARE(ModeOf(written) & 07777, mode);
        QCOMPARE(Entries(directory), before);
        if (setup == "hard link") {
            QCOMPARE(Bytes(ReadBytes(file)), QByteArray("new\n5\n6\n"));
        } else if (setup == "bind mount") {
            // The file under the mount was never the one in use.
            QCOMPARE(Bytes(ReadBytes(file)), Bytes(old));
        }
    }

    void tooManyOpenFiles() {
        WriteBytes(file_, "p\n1\n2\n");
        const QString outcome = RunInChild([&]() -> std::string {
            const rlimit limit{64, 64};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                return "setrlimit failed";
            }
            // Every descriptor taken, and given back before anything else runs (the
            // sanitizers need a few of their own).
            std::vector<int> taken;
            for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO)) {
                taken.push_back(fd);
            }
            std::string result = "ok";
            try {
                (void)kzd::ReadSettingsFile(file_);
            } catch (const kzd::SettingsError& error) {
                for (const int fd : taken) {
                    ::close(fd);
                }
                taken.clear();
                result = error.what();
            }
            for (const int fd : taken) {
                ::close(fd);
            }
            return result;
        });
        QCOMPARE(outcome, "Too many open files");
    }

    void errorTexts_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("EACCES") << EACCES << "Access denied";
        QTest::newRow("EPERM") << EPERM << "Access denied";
        QTest::newRow("EROFS") << EROFS << "Access denied";
        QTest::newRow("EISDIR") << EISDIR << "Access denied";
        QTest::newRow("ENOENT") << ENOENT << "File not found";
        QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << "Invalid filename";
        QTest::newRow("EMFILE") << EMFILE << "Too many open files";
        QTest::newRow("ENFILE") << ENFILE << "Too many open files";
        QTest::newRow("ENOSPC") << ENOSPC << "Disk Full";
        QTest::newRow("EIO") << EIO << "Disk Full";
        QTest::newRow("EFBIG") << EFBIG << "Disk Full";
        QTest::newRow("ENOTDIR") << ENOTDIR << "Unknown Run-Time error : 020";
        QTest::newRow("EDQUOT") << EDQUOT << "Unknown Run-Time error : 122";
        QTest::newRow("one digit") << EINTR << "Unknown Run-Time error : 004";
        QTest::newRow("four digits") << 1000 << "Unknown Run-Time error : 1000";
    }

    void errorTexts() {
        QFETCH(int, number);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(kzd::SettingsErrorText(number)), text);
    }

    // ---- Keeping a file that failed to load ------------------------------------------

    void keepBadReplacesAnOlderOne() {
        WriteBytes(file_, "p\nbad\n");
        WriteBytes(file_ + ".bad", "older");
        // Said before the file is kept: the name it gets.
        QCOMPARE(kzd::BadSettingsFileName(file_).value_or("<nothing kept>"), file_ + ".bad");
        QCOMPARE(kzd::KeepBadSettingsFile(file_).value_or("<nothing kept>"), file_ + ".bad");
        QCOMPARE(Bytes(ReadBytes(file_ + ".bad")), QByteArray("p\nbad\n"));
        QCOMPARE(Entries(dir_), QStringList{"Settings.txt.bad"});
        kzd::WriteSettingsFile(file_, "p", 1, 2);
        QCOMPARE(Bytes(ReadBytes(file_ + ".bad")), QByteArray("p\nbad\n"));
    }

    void keepBadThroughALink() {
        WriteBytes(dir_ + "real.txt", "p\nbad\n");
        QCOMPARE(::symlink("real.txt", file_.c_str()), 0);
        QCOMPARE(kzd::BadSettingsFileName(file_).value_or("<nothing kept>"), dir_ + "real.txt.bad");
        QCOMPARE(kzd::KeepBadSettingsFile(file_).value_or("<nothing kept>"), dir_ + "real.txt.bad");
        QCOMPARE(Bytes(ReadBytes(dir_ + "real.txt.bad")), QByteArray("p\nbad\n"));
        kzd::WriteSettingsFile(file_, "p", 1, 2);
        QVERIFY(S_ISLNK(ModeOf(file_)));
        QCOMPARE(Bytes(ReadBytes(dir_ + "real.txt")), QByteArray("p\n1\n2\n"));
    }

    // Only a regular file is kept aside: a device or pipe holds nothing to keep, and
    // renaming one (/dev/zero behind a link, say) would break it for everyone else.
    void keepBadLeavesNonFilesAlone_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("device behind a link") << "device" << true;
        QTest::newRow("device at the path") << "device" << false;
        QTest::newRow("pipe behind a link") << "pipe" << true;
    }

    void keepBadLeavesNonFilesAlone() {
        QFETCH(QString, kind);
        QFETCH(bool, throughLink);
        const std::string node = throughLink ? dir_ + "node" : file_;
        if (kind == "pipe") {
            QCOMPARE(::mkfifo(node.c_str(), 0666), 0);
        } else if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) != 0) {
            QSKIP("cannot make a device node here");
        }
        if (throughLink) {
            QCOMPARE(::symlink("node", file_.c_str()), 0);
        }
        const mode_t type = ModeOf(node) & S_IFMT;
        const QStringList before = Entries(dir_);

        std::optional<std::string> kept = "<not called>";
        QCOMPARE(Outcome([&] { kept = kzd::KeepBadSettingsFile(file_); }), "ok");
        QCOMPARE(Entries(dir_), before);
        QCOMPARE(ModeOf(node) & S_IFMT, type);
        QVERIFY(!kept.has_value());
    }

    void keepBadWithoutAFile() {
        QCOMPARE(kzd::BadSettingsFileName(file_), std::optional<std::string>());
        QCOMPARE(Outcome([&] { (void)kzd::KeepBadSettingsFile(file_); }), "File not found");
    }

    // ---- The session's one save --------------------------------------------------------

    // Whichever ending comes first saves what the session holds then; the others find
    // nothing left to do, and once the session is released its outcome is what an
    // abrupt ending reports.
    void sessionSavesOnce() {
        auto session = std::make_shared<kzd::SettingsSession>(kzd::SettingsPlace{file_, false});
        WriteBytes(file_, "p\nbad\n");
        QCOMPARE(Outcome([&] { (void)session->Load(); }), "Invalid input");
        kzd::SetSessionForAbruptEnd(session);
        session->Update({"/dev/ttyUSB0", 200, 180});
        session->Update({"/dev/ttyUSB1", 201, 181});

        QCOMPARE(kzd::SaveSessionAtAbruptEnd(), 0);
        QVERIFY(session->Saved());
        QCOMPARE(Bytes(ReadBytes(file_)), QByteArray("/dev/ttyUSB1\n201\n181\n"));
        QCOMPARE(Bytes(ReadBytes(file_ + ".bad")), QByteArray("p\nbad\n"));

        session->Update({"/dev/later", 1, 2});
        QCOMPARE(session->Save(), std::optional<std::string>());
        QCOMPARE(kzd::SaveSessionAtAbruptEnd(), 0);
        QCOMPARE(Bytes(ReadBytes(file_)), QByteArray("/dev/ttyUSB1\n201\n181\n"));

        // A session whose save fails: 1, and 1 again once it is released.
        auto failing = std::make_shared<kzd::SettingsSession>(
            kzd::SettingsPlace{dir_ + "absent/Settings.txt", false});
        kzd::SetSessionForAbruptEnd(failing);
        kzd::ReleaseSessionForAbruptEnd(session.get()); // not the registered one: no effect
        QCOMPARE(kzd::SaveSessionAtAbruptEnd(), 1);
        kzd::ReleaseSessionForAbruptEnd(failing.get());
        QCOMPARE(kzd::SaveSessionAtAbruptEnd(), 1);
        QCOMPARE(Entries(dir_), (QStringList{"Settings.txt", "Settings.txt.bad"}));
    }

    // A failed load says where: the file, the line when the fault is in its text, and the
    // name the save at the end keeps the file under, when it keeps one.
    void sessionLoadErrorSaysWhere_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("kept"); // relative to the test directory; empty: none
        QTest::newRow("bad mid level") << "file"
                                       << "Invalid input" << 3 << "Settings.txt.bad";
        QTest::newRow("through a link") << "link"
                                        << "Invalid input" << 3 << "real.txt.bad";
        QTest::newRow("pipe") << "pipe"
                              << "Access denied" << 0 << "";
    }

    void sessionLoadErrorSaysWhere() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QFETCH(int, line);
        QFETCH(QString, kept);
        if (kind == "pipe") {
            QCOMPARE(::mkfifo(file_.c_str(), 0666), 0);
        } else {
            WriteBytes(kind == "link" ? dir_ + "real.txt" : file_, "p\n1\nabc\n");
            if (kind == "link") {
                QCOMPARE(::symlink("real.txt", file_.c_str()), 0);
            }
        }
        kzd::SettingsSession session(kzd::SettingsPlace{file_, false});
        bool caught = false;
        try {
            (void)session.Load();
        } catch (const kzd::SettingsLoadError& failure) {
            caught = true;
            QCOMPARE(QString::fromUtf8(failure.what()), error);
            QCOMPARE(failure.FileName(), file_);
            QCOMPARE(failure.Line(), line);
            QCOMPARE(failure.KeptAs(),
                     kept.isEmpty() ? std::optional<std::string>() : dir_ + kept.toStdString());
        }
        QVERIFY(caught);
        if (!kept.isEmpty()) { // what was said is what the save does
            QCOMPARE(session.Save(), std::optional<std::string>(dir_ + kept.toStdString()));
            QCOMPARE(Bytes(ReadBytes(dir_ + kept.toStdString())), QByteArray("p\n1\nabc\n"));
        }
    }

    // In the config folder, the first save makes the folder.
    void sessionMakesTheConfigFolder() {
        const std::string file = dir_ + "config/kzd-panel/Settings.txt";
        kzd::SettingsSession session(kzd::SettingsPlace{file, true});
        QVERIFY(!session.Load().has_value());
        session.Update({"p", 1, 2});
        QCOMPARE(session.Save(), std::optional<std::string>());
        QCOMPARE(Bytes(ReadBytes(file)), QByteArray("p\n1\n2\n"));
    }

    // The save at the end of a run: a file that failed to load is kept aside first where
    // there is one to keep.
    void saveSettingsFile_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("kept"); // relative to the test directory; "" for none
        QTest::addColumn<QStringList>("entries");
        const QStringList settings{"Settings.txt"};
        QTest::newRow("failed file kept")
            << "bad file" << true << "ok"
            << "Settings.txt.bad" << QStringList{"Settings.txt", "Settings.txt.bad"};
        QTest::newRow("not asked to keep") << "bad file" << false << "ok"
                                           << "" << settings;
        QTest::newRow("no file to keep") << "none" << true << "ok"
                                         << "" << settings;
        QTest::newRow("device not renamed") << "device" << true << "ok"
                                            << "" << QStringList{"Settings.txt", "zero"};
        QTest::newRow("link loop") << "loop" << true << "Unknown Run-Time error : 040"
                                   << "" << settings;
        QTest::newRow("directory") << "directory" << true << "Access denied"
                                   << "" << settings;
    }

    void saveSettingsFile() {
        QFETCH(QString, setup);
        QFETCH(bool, keep);
        QFETCH(QString, outcome);
        QFETCH(QString, kept);
        QFETCH(QStringList, entries);
        const std::string bad = "p\nbad\n";
        if (setup == "bad file") {
            WriteBytes(file_, bad);
        } else if (setup == "device") {
            if (::mknod((dir_ + "zero").c_str(), S_IFCHR | 0666, ::makedev(1, 5)) != 0) {
                QSKIP("cannot make a device node here");
            }
            QCOMPARE(::symlink("zero", file_.c_str()), 0);
        } else if (setup == "loop") {
            QCOMPARE(::symlink("Settings.txt", file_.c_str()), 0);
        } else if (setup == "directory") {
            QVERIFY(QDir().mkdir(QString::fromStdString(file_)));
        }
        const kzd::Settings saved{"/dev/ttyUSB0", 192, 200};

        std::optional<std::string> keptName = "<not called>";
        QCOMPARE(Outcome([&] { keptName = kzd::SaveSettingsFile(file_, saved, keep); }), outcome);
        QCOMPARE(Entries(dir_), entries);
        if (outcome != "ok") {
            return;
        }
        QCOMPARE(QString::fromStdString(keptName.value_or(dir_)),
                 QString::fromStdString(dir_) + kept);
        if (setup == "device") {
            QVERIFY(S_ISCHR(ModeOf(dir_ + "zero")));
            QVERIFY(S_ISLNK(ModeOf(file_)));
        } else {
            QVERIFY(kzd::ReadSettingsFile(file_) == saved);
        }
        if (!kept.isEmpty()) {
            QCOMPARE(Bytes(ReadBytes(*keptName)), Bytes(bad));
            // Kept once: the next save leaves it alone.
            QVERIFY(!kzd::SaveSettingsFile(file_, kzd::Settings{"p", 1, 2}, false).has_value());
            QCOMPARE(Bytes(ReadBytes(*keptName)), Bytes(bad));
            QCOMPARE(Bytes(ReadBytes(file_)), QByteArray("p\n1\n2\n"));
        }
    }

    // ---- Where the file lies ---------------------------------------------------------

    void settingsFileName_data() {
        QTest::addColumn<QByteArray>("directory");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("beside the executable")
            << QByteArray("/opt/bench/bin/") << QByteArray("/opt/bench/bin/Settings.txt");
        QTest::newRow("unknown directory") << QByteArray() << QByteArray("Settings.txt");
        const QByteArray fits = "/" + QByteArray(241, 'd') + "/"; // 243 + 12 = 255
        QTest::newRow("just fits") << fits << fits + "Settings.txt";
        // A name cut short would be another file: "Setti" in the directory, or a file in
        // its parent whose name begins like the directory's.
        const QByteArray longer = "/" + QByteArray(248, 'd') + "/";
        QTest::newRow("long name kept whole") << longer << longer + "Settings.txt";
        const QByteArray tooLong = "/" + QByteArray(200, 'p') + "/" + QByteArray(98, 'd') + "/";
        QTest::newRow("long directory kept whole") << tooLong << tooLong + "Settings.txt";
    }

    void settingsFileName() {
        QFETCH(QByteArray, directory);
        QFETCH(QByteArray, name);
        QCOMPARE(Bytes(kzd::SettingsFileNameFor(Str(directory))), name);
    }

    // Decided as an ordinary user, since root may write anywhere. "beside" stands for the
    // name beside the executable.
    void chooseSettingsPlace_data() {
        QTest::addColumn<bool>("inWorkingDirectory"); // the executable's directory unknown
        QTest::addColumn<bool>("directoryWritable");
        QTest::addColumn<QString>("file"); // "none", "writable", "read-only"
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("inConfig");
        const QString xdgPlace = "/xdg/conf/kzd-panel/Settings.txt";
        const QString homePlace = "/home/op/.config/kzd-panel/Settings.txt";
        auto row = [](const char* name, bool directoryWritable, const char* file, const char* xdg,
                      const char* home, const QString& place, bool inConfig,
                      bool inWorkingDirectory = false) {
            QTest::newRow(name) << inWorkingDirectory << directoryWritable << file << xdg << home
                                << place << inConfig;
        };
        row("writable directory", true, "none", "/xdg/conf", "/home/op", "beside", false);
        row("unwritable directory, writable file", false, "writable", "/xdg/conf", "/home/op",
            "beside", false);
        row("unwritable directory, no file", false, "none", "/xdg/conf", "/home/op", xdgPlace,
            true);
        row("unwritable directory, read-only file", false, "read-only", "/xdg/conf", "/home/op",
            xdgPlace, true);
        row("XDG with a trailing slash", false, "none", "/xdg/conf/", "/home/op", xdgPlace, true);
        row("XDG relative", false, "none", "conf", "/home/op", homePlace, true);
        row("XDG empty", false, "none", "", "/home/op", homePlace, true);
        row("HOME is the root", false, "none", "", "/", "/.config/kzd-panel/Settings.txt", true);
        // No usable HOME: the password database's home directory.
        row("both empty", false, "none", "", "", "passwd", true);
        row("HOME relative", false, "none", "", "op", "passwd", true);
        row("writable working directory", true, "none", "/xdg/conf", "/home/op", "beside", false,
            true);
        row("unwritable working directory", false, "none", "/xdg/conf", "/home/op", xdgPlace, true,
            true);
    }

    void chooseSettingsPlace() {
        QFETCH(bool, inWorkingDirectory);
        QFETCH(bool, directoryWritable);
        QFETCH(QString, file);
        QFETCH(QString, xdg);
        QFETCH(QString, home);
        QFETCH(QString, place);
        QFETCH(bool, inConfig);
        const std::string bin = dir_ + "bin/";
        QVERIFY(QDir().mkdir(QString::fromStdString(bin)));
        if (directoryWritable) {
            GiveToChildUser(bin);
        }
        if (file != "none") {
            WriteBytes(bin + "Settings.txt", "p\n1\n2\n");
            GiveToChildUser(bin + "Settings.txt");
            QCOMPARE(::chmod((bin + "Settings.txt").c_str(), file == "writable" ? 0644 : 0444), 0);
        }
        const std::string executableDirectory = inWorkingDirectory ? "" : bin;
        if (place == "beside") {
            place = QString::fromStdString(executableDirectory) + "Settings.txt";
        }

        const QString chosen = RunInChild([&]() -> std::string {
            if (!DropRootInChild()) {
                return "cannot drop root";
            }
            if (::chdir(bin.c_str()) != 0) {
                return "cannot change directory";
            }
            const kzd::SettingsPlace settingsPlace = kzd::ChooseSettingsPlace(
                executableDirectory, xdg.toStdString(), home.toStdString());
            std::string fileName = settingsPlace.FileName;
            if (const std::string passwdPlace = PasswordHome() + "/.config/kzd-panel/Settings.txt";
                fileName == passwdPlace) {
                fileName = "passwd";
            }
            return fileName + (settingsPlace.InConfigDirectory ? " (config)" : "");
        });
        if (chosen == "cannot drop root") {
            QSKIP("this root cannot become an ordinary user");
        }
        QCOMPARE(chosen, place + (inConfig ? " (config)" : ""));
    }

    // An installed program's directory never holds the settings, even where this user
    // may write there (root may write /usr/bin): a file there would outlive the package.
    // A build tree or a user's own prefix keeps them beside the executable.
    void settingsOfAnInstalledProgram_data() {
        QTest::addColumn<QString>("directory"); // "TEMP/" stands for a writable directory
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("place"); // "beside" or "PASSWD/" for the database's home
        const QString xdgPlace = "/xdg/conf/kzd-panel/Settings.txt";
        const QString passwdPlace = "PASSWD/.config/kzd-panel/Settings.txt";
        QTest::newRow("/usr/bin") << "/usr/bin/"
                                  << "/xdg/conf"
                                  << "/home/op" << xdgPlace;
        QTest::newRow("/usr/local/bin") << "/usr/local/bin/"
                                        << "/xdg/conf"
                                        << "/home/op" << xdgPlace;
        QTest::newRow("/bin") << "/bin/"
                              << "/xdg/conf"
                              << "/home/op" << xdgPlace;
        QTest::newRow("/usr/bin, no XDG") << "/usr/bin/"
                                          << ""
                                          << "/home/op"
                                          << "/home/op/.config/kzd-panel/Settings.txt";
        QTest::newRow("/usr/bin, no HOME") << "/usr/bin/"
                                           << ""
                                           << "" << passwdPlace;
        QTest::newRow("/usr/bin, HOME relative") << "/usr/bin/"
                                                 << ""
                                                 << "op" << passwdPlace;
        QTest::newRow("build tree") << "TEMP/build/src/app/"
                                    << "/xdg/conf"
                                    << "/home/op"
                                    << "beside";
        QTest::newRow("a folder named usr elsewhere") << "TEMP/usr/bin/"
                                                      << "/xdg/conf"
                                                      << "/home/op"
                                                      << "beside";
    }

    void settingsOfAnInstalledProgram() {
        QFETCH(QString, directory);
        QFETCH(QString, xdg);
        QFETCH(QString, home);
        QFETCH(QString, place);
        directory.replace("TEMP/", QString::fromStdString(dir_));
        if (directory.startsWith(QString::fromStdString(dir_))) {
            QVERIFY(QDir().mkpath(directory));
        }
        place.replace("PASSWD/", QString::fromStdString(PasswordHome()) + "/");
        if (place == "beside") {
            place = directory + "Settings.txt";
        }
        const kzd::SettingsPlace chosen = kzd::ChooseSettingsPlace(
            directory.toStdString(), xdg.toStdString(), home.toStdString());
        QCOMPARE(QString::fromStdString(chosen.FileName), place);
        QCOMPARE(chosen.InConfigDirectory, !place.endsWith(directory + "Settings.txt"));
    }

    void makeSettingsDirectory_data() {
        QTest::addColumn<QString>("file"); // relative to the test directory
        QTest::addColumn<bool>("asUser");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("made"); // directories that must be new, mode 0700
        QTest::newRow("nested, missing") << "home/.config/kzd-panel/Settings.txt" << false << "ok"
                                         << QStringList{"home/.config", "home/.config/kzd-panel"};
        QTest::newRow("already there") << "home/Settings.txt" << false << "ok" << QStringList();
        QTest::newRow("doubled slashes")
            << "home//a//b/Settings.txt" << false << "ok" << QStringList{"home/a", "home/a/b"};
        QTest::newRow("plain file in the way") << "plain/kzd-panel/Settings.txt" << false
                                               << "Unknown Run-Time error : 020" << QStringList();
        QTest::newRow("plain file as the directory")
            << "plain/Settings.txt" << false << "Unknown Run-Time error : 020" << QStringList();
        QTest::newRow("parent not writable")
            << "home/kzd-panel/Settings.txt" << true << "Access denied" << QStringList();
    }

    void makeSettingsDirectory() {
        QFETCH(QString, file);
        QFETCH(bool, asUser);
        QFETCH(QString, outcome);
        QFETCH(QStringList, made);
        // An existing parent keeps its own mode.
        QVERIFY(QDir().mkdir(QString::fromStdString(dir_ + "home")));
        QCOMPARE(::chmod((dir_ + "home").c_str(), 0751), 0);
        WriteBytes(dir_ + "plain", "x");
        const std::string path = dir_ + file.toStdString();

        const QString result = RunInChild([&]() -> std::string {
            if (asUser && !DropRootInChild()) {
                return "cannot drop root";
            }
            ::umask(022);
            return Outcome([&] {
                       kzd::MakeSettingsDirectory(path);
                       // A second time finds it all there.
                       kzd::MakeSettingsDirectory(path);
                       (void)kzd::SaveSettingsFile(path, kzd::Settings{"p", 1, 2}, true);
                   })
                .toStdString();
        });
        if (result == "cannot drop root") {
            QSKIP("this root cannot become an ordinary user");
        }
        QCOMPARE(result, outcome);
        QCOMPARE(int(ModeOf(dir_ + "home") & 07777), 0751);
        for (const QString& directory : made) {
            const mode_t mode = ModeOf(dir_ + directory.toStdString());
            QVERIFY2(S_ISDIR(mode), qPrintable(directory));
            QCOMPARE(int(mode & 07777), 0700);
        }
        if (outcome == "ok") {
            QVERIFY(kzd::ReadSettingsFile(path) == (kzd::Settings{"p", 1, 2}));
        }
    }

    void executableDirectory() {
        const QString expected = QFileInfo(KZD_TEST_BINARY_DIR).canonicalFilePath() + "/";
        QCOMPARE(QString::fromStdString(kzd::ExecutableDirectory()), expected);
    }
};

QTEST_APPLESS_MAIN(TestSettings)
#include "test_settings.moc"
