// The record file as the stations use it: whole lines or nothing whatever the disk says,
// one layout per file, no devices, and new files under any name the file system takes.

#include "check/record_file.h"
#include "child_process.h"
#include "file_bytes.h"
#include "pty_pair.h"
#include "results/command_line.h"
#include "results/layouts.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

Q_DECLARE_METATYPE(std::string)

namespace fs = std::filesystem;
using kzd::testing::DirectoryNames;
using kzd::testing::ReadFileBytes;
using kzd::testing::WriteFileBytes;

namespace {

const std::string kHeader = "time,serial,verdict\n";
const std::string kLine = "2026-12-16T10:00:00Z,SN7,PASS\n";

// What an append in a child process said: empty when it succeeded.
struct ChildOutcome {
    bool Exited = false; // false when a signal ended it
    std::string Error;
};

// Runs `prepare` and then the append in a child, so that its limits and signal
// settings stay there.
ChildOutcome AppendInChild(const std::string& path, const std::string& line,
                           const std::function<void()>& prepare) {
    const kzd::testing::ChildOutcome child = kzd::testing::RunInChild([&]() -> std::string {
        prepare();
        try {
            kzd::AppendRecord(path, kHeader, line);
        } catch (const kzd::RecordError& error) {
            return std::string("error: ") + error.what();
        }
        return {};
    });
    return {child.Exited, child.Said};
}

// A small tmpfs mounted over a directory for as long as it lives; root only.
class SmallDisk {
public:
    explicit SmallDisk(std::string directory) : directory_(std::move(directory)) {
        mounted_ = ::mount("tmpfs", directory_.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (mounted_) {
            (void)::umount2(directory_.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }

    // Fills what is left of the disk with another file.
    void Fill() const {
        const int fd =
            ::open((directory_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

private:
    std::string directory_;
    bool mounted_ = false;
};

} // namespace

class TestRecordFile : public QObject {
    Q_OBJECT

private slots:
    void appendKeepsOneLayoutAndWholeLines_data();
    void appendKeepsOneLayoutAndWholeLines();
    void failedAppendLeavesNothing_data();
    void failedAppendLeavesNothing();
    void pastLayoutsNamed_data();
    void pastLayoutsNamed();
    void devicesAreRefused_data();
    void devicesAreRefused();
    void newFileUnderAnyName_data();
    void newFileUnderAnyName();
    void checkOutlivesTheFileSizeLimit();
    void lockHolderShownEscaped();
};

void TestRecordFile::appendKeepsOneLayoutAndWholeLines_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<std::string>("before");
    QTest::addColumn<std::string>("after"); // empty: refused, and the file left as it was
    QTest::newRow("no file") << false << std::string() << kHeader + kLine;
    QTest::newRow("an empty file") << true << std::string() << kHeader + kLine;
    QTest::newRow("the header alone") << true << kHeader << kHeader + kLine;
    QTest::newRow("lines") << true << kHeader + kLine << kHeader + kLine + kLine;
    QTest::newRow("last line saved without its newline")
        << true << kHeader + "2026-12-15,SN6,FAIL" << kHeader + "2026-12-15,SN6,FAIL\n" + kLine;
    // A line cut inside a quoted field would take every later line into the open quote.
    QTest::newRow("last line cut inside a quoted field")
        << true << kHeader + kLine + "2026-12-16T10:01:00Z,SN8,\"no status frame, the"
        << std::string();
    QTest::newRow("last line cut after a line break inside a quoted field")
        << true << kHeader + kLine + "2026-12-16T10:01:00Z,SN8,\"no status\n"
        << std::string();
    QTest::newRow("quoted fields closed, commas and quotes in them")
        << true << kHeader + "x,\"a, \"\"b\"\"\",PASS\n"
        << kHeader + "x,\"a, \"\"b\"\"\",PASS\n" + kLine;
    QTest::newRow("a quoted line break in the last line") << true << kHeader + "x,\"a\nb\",PASS\n"
                                                          << kHeader + "x,\"a\nb\",PASS\n" + kLine;
    QTest::newRow("quoted fields closed, the last newline missing")
        << true << kHeader + "x,\"a,b\",FAIL" << kHeader + "x,\"a,b\",FAIL\n" + kLine;
    QTest::newRow("another layout")
        << true << std::string("time,verdict\nx,PASS\n") << std::string();
    QTest::newRow("a header that starts like this one")
        << true << std::string("time,serial,verdict,reason\n") << std::string();
    QTest::newRow("shorter than the header") << true << std::string("time") << std::string();
    QTest::newRow("not a record at all") << true
                                         << std::string("\x7f"
                                                        "ELF\x02\x01",
                                                        6)
                                         << std::string();
}

// Every line of the file is a whole line of one layout: a file whose first line is not
// the header stays byte for byte, with a message that names it and says what to do.
void TestRecordFile::appendKeepsOneLayoutAndWholeLines() {
    QFETCH(bool, exists);
    QFETCH(std::string, before);
    QFETCH(std::string, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("boards.csv").toStdString();
    if (exists) {
        WriteFileBytes(path, before);
    }
    try {
        kzd::AppendRecord(path, kHeader, kLine);
        QVERIFY2(!after.empty(), "appended to a file of another layout");
        QCOMPARE(ReadFileBytes(path), after);
    } catch (const kzd::RecordError& error) {
        const QString said = error.what();
        QVERIFY2(after.empty(), error.what());
        QVERIFY2(said.contains(QString::fromStdString(path)), error.what());
        QVERIFY2(said.contains("start a new record file"), error.what());
        QCOMPARE(ReadFileBytes(path), before);
    }
}

// A record file an older kzd-check wrote is kept as it is, and the message says which
// layout it holds; anything else is told as before.
void TestRecordFile::pastLayoutsNamed_data() {
    QTest::addColumn<std::string>("before");
    QTest::addColumn<QString>("said"); // part of the message
    std::ifstream file(std::string(KZD_LAYOUTS_DIR) + "/record-1.csv", std::ios::binary);
    const std::string one{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const QString other = "(another layout, or another file)";
    QTest::newRow("layout 1") << one << "(written by an older kzd-check, layout 1)";
    QTest::newRow("layout 1, CR LF") << one.substr(0, one.find('\n')) + "\r\n"
                                     << "(written by an older kzd-check, layout 1)";
    std::ifstream second(std::string(KZD_LAYOUTS_DIR) + "/record-2.csv", std::ios::binary);
    const std::string two{std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>()};
    QTest::newRow("layout 2") << two << "(written by an older kzd-check, layout 2)";
    std::string now = kzd::RecordHeader();
    now.insert(now.size() - 1, "\r");
    QTest::newRow("this layout, CR LF") << now << other;
    QTest::newRow("a header that is no layout") << std::string("time,verdict\nx,PASS\n") << other;
}

void TestRecordFile::pastLayoutsNamed() {
    QFETCH(std::string, before);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("boards.csv").toStdString();
    WriteFileBytes(path, before);
    try {
        kzd::AppendRecord(path, kzd::RecordHeader(), kLine);
        QFAIL("appended to a file of another layout");
    } catch (const kzd::RecordError& error) {
        const QString message = error.what();
        QCOMPARE(message, "the record " + QString::fromStdString(path) +
                              " does not start with this program's header line " + said +
                              ": nothing was written to it; start a new record file");
    }
    QCOMPARE(ReadFileBytes(path), before);
}

void TestRecordFile::failedAppendLeavesNothing_data() {
    QTest::addColumn<QString>("limit");  // what stops the write
    QTest::addColumn<bool>("exists");    // whether the record is there before
    QTest::addColumn<QString>("reason"); // in the message
    QTest::addColumn<int>("room");       // under the file size limit
    QTest::newRow("file size limit") << "size" << true << "the file size limit" << 100;
    QTest::newRow("file size limit reached before") << "size" << true << "the file size limit" << 0;
    QTest::newRow("file size limit, new file") << "size" << false << "the file size limit" << 100;
    QTest::newRow("full disk") << "disk" << true << "No space left on device" << 0;
    QTest::newRow("full disk, new file") << "disk" << false << "No space left on device" << 0;
}

// A write that stops part way takes back what it wrote: the next board's line never
// glues onto a torn one. Under a file size limit the process reports the limit instead
// of being killed by it.
void TestRecordFile::failedAppendLeavesNothing() {
    QFETCH(QString, limit);
    QFETCH(bool, exists);
    QFETCH(QString, reason);
    QFETCH(int, room);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.filePath("disk").toStdString();
    fs::create_directory(folder);
    SmallDisk disk(folder);
    if (limit == "disk" && !disk.Mounted()) {
        QSKIP("no small file system to fill (mounting one takes root)");
    }
    const std::string path = folder + "/boards.csv";
    // The last page of the file has room for part of the line, not all of it.
    const std::string before = kHeader + std::string(4000 - kHeader.size() - 1, 'x') + "\n";
    if (exists) {
        WriteFileBytes(path, before);
    }
    const std::string line = std::string(300, 'y') + "\n";
    const auto fileSize = static_cast<rlim_t>(exists ? before.size() : 0);
    if (limit == "disk") {
        disk.Fill();
    }
    const ChildOutcome outcome = AppendInChild(path, line, [&] {
        if (limit == "size") {
            kzd::IgnoreFileSizeSignal();
            const auto size = fileSize + static_cast<rlim_t>(room);
            const rlimit fsize{size, size};
            (void)::setrlimit(RLIMIT_FSIZE, &fsize);
        }
    });
    QVERIFY2(outcome.Exited, "killed by a signal");
    QVERIFY2(outcome.Error.find(reason.toStdString()) != std::string::npos, outcome.Error.c_str());
    QVERIFY2(outcome.Error.find(path) != std::string::npos, outcome.Error.c_str());
    if (exists) {
        QCOMPARE(ReadFileBytes(path), before);
    } else {
        QVERIFY(!fs::exists(path));
    }
    std::vector<std::string> expected{"boards.csv"};
    if (!exists) {
        expected.clear();
    }
    if (limit == "disk") {
        expected.push_back("filler");
    }
    QCOMPARE(DirectoryNames(folder), expected); // nothing aside either
}

void TestRecordFile::devicesAreRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a terminal") << "terminal" << false;
    QTest::newRow("a link to a terminal") << "link" << false;
    QTest::newRow("another character device") << "/dev/zero" << false;
    QTest::newRow("the null device") << "/dev/null" << true;
}

// A terminal (a board's serial line among them) would take the line as input; no device
// but /dev/null is a record, and a refused one is never opened.
void TestRecordFile::devicesAreRefused() {
    QFETCH(QString, kind);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const kzd::testing::PtyPair pty;
    std::string path = kind.toStdString();
    if (kind == "terminal") {
        path = pty.SlavePath();
    } else if (kind == "link") {
        path = dir.filePath("board-link").toStdString();
        fs::create_symlink(pty.SlavePath(), path);
    }
    try {
        kzd::AppendRecord(path, kHeader, kLine);
        QVERIFY2(taken, "written to a device");
    } catch (const kzd::RecordError& error) {
        QVERIFY2(!taken, error.what());
        const QString said = error.what();
        QVERIFY2(said.contains(QString::fromStdString(path)) && said.contains("device"),
                 error.what());
    }
    QCOMPARE(pty.Drain(), std::string());
}

void TestRecordFile::newFileUnderAnyName_data() {
    QTest::addColumn<int>("length"); // of the file's name, in bytes
    QTest::newRow("short") << 10;
    QTest::newRow("245 bytes") << 245;
    QTest::newRow("255 bytes, the longest a name may be") << 255;
}

// A new record is made aside and linked into place whole, with nothing left beside it,
// and made as any program's new file is: read and write for all, less the umask.
void TestRecordFile::newFileUnderAnyName() {
    QFETCH(int, length);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string name = std::string(static_cast<std::size_t>(length) - 4, 'r') + ".csv";
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    const mode_t oldMask = ::umask(002);
    try {
        kzd::AppendRecord(path, kHeader, kLine);
    } catch (const kzd::RecordError& error) {
        ::umask(oldMask);
        QFAIL(error.what());
    }
    ::umask(oldMask);
    QCOMPARE(ReadFileBytes(path), kHeader + kLine);
    QCOMPARE(DirectoryNames(dir.path().toStdString()), std::vector<std::string>{name});
    struct stat info {};
    QCOMPARE(::stat(path.c_str(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0664));
}

// kzd-check itself reports a write past the file size limit instead of being killed by
// it: its help text, written to a file under a 10-byte limit, crosses it.
void TestRecordFile::checkOutlivesTheFileSizeLimit() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string output = dir.filePath("help.txt").toStdString();
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        (void)::dup2(fd, STDOUT_FILENO);
        const rlimit limit{10, 10};
        (void)::setrlimit(RLIMIT_FSIZE, &limit);
        ::execl(KZD_CHECK_PATH, KZD_CHECK_PATH, "--help", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
    QVERIFY(WEXITSTATUS(status) != 127);
    QCOMPARE(fs::file_size(output), std::uintmax_t(10)); // it did reach the limit
}

// A program that holds the record's lock is named as the port's holder is: its name,
// which whoever started it chose, escaped and cut, so it cannot move the operator's
// terminal or break the reason's line.
void TestRecordFile::lockHolderShownEscaped() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("boards.csv").toStdString();
    WriteFileBytes(path, kHeader);
    // The holder is known by its executable's name: a copy of sleep named with escape
    // codes, which keeps the lock it inherits across exec.
    const std::string program = dir.filePath("\x1b[2J\x1b]0;x\a\r").toStdString();
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        (void)::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "1", 1);
        ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    ::close(ready[0]);
    // Known by its new name once the exec is done.
    QVERIFY(QTest::qWaitFor(
        [&] { return fs::read_symlink("/proc/" + std::to_string(holder) + "/exe") == program; },
        10000));

    static volatile std::sig_atomic_t stop = 0;
    stop = 0;
    std::string named;
    kzd::LockWait wait;
    wait.Stop = &stop;
    wait.Patience = std::chrono::milliseconds(0);
    wait.Waiting = [&named](const std::string&, const std::string& who) {
        named = who;
        stop = SIGTERM;
    };
    std::string stopped;
    try {
        kzd::AppendRecord(path, kHeader, kLine, wait);
    } catch (const kzd::RecordWaitStopped& error) {
        stopped = error.Holder();
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    QCOMPARE(named, stopped);
    QCOMPARE(named, "\\033[2J\\033]0;x\\007\\015, process " + std::to_string(holder));
    QCOMPARE(ReadFileBytes(path), kHeader); // nothing was written
}

QTEST_APPLESS_MAIN(TestRecordFile)
#include "test_record_file.moc"
