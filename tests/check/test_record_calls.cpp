// The system calls of the record and of a whole-file replace, watched and bent. This
// executable defines fsync, link, linkat, rename, fstat and open itself: its definitions
// take the C library's place for every call in the process (and in the children it
// forks), and pass each call on to the C library's. They note syncs, links and renames,
// slow the look at a file's size so that writers overlap, refuse unnamed files or the link
// of a descriptor itself, or end the process at its first sync.

#include "check/record_file.h"
#include "file_bytes.h"
#include "files/file_io.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using kzd::testing::DirectoryNames;
using kzd::testing::ReadFileBytes;
using kzd::testing::WriteFileBytes;

namespace {

struct Call {
    enum Kind { Sync, Link, Rename } kind;
    ino_t inode = 0;    // of the file synced
    off_t size = -1;    // its size then
    std::string target; // the name a link or rename made, or the directory synced
};

std::mutex callsMutex;
std::vector<Call> calls;
std::atomic<bool> watching{false};
std::atomic<bool> slowSizes{false};      // a look at a regular file's status takes 100 ms
std::atomic<bool> noUnnamedFiles{false}; // the file system makes no unnamed files
std::atomic<bool> dieAtSync{false};      // the process ends at its first sync of a file
// Linking a descriptor itself takes a privilege on older kernels.
std::atomic<bool> noDescriptorLinks{false};

void Note(Call call) {
    if (watching) {
        const std::scoped_lock lock(callsMutex);
        calls.push_back(std::move(call));
    }
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::string PathOf(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

void NoteSync(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return;
    }
    if (dieAtSync && S_ISREG(status.st_mode)) {
        ::_exit(9); // as if killed right there
    }
    Note({Call::Sync, status.st_ino, status.st_size,
          S_ISDIR(status.st_mode) ? PathOf(fd) : std::string()});
}

template <typename Stat> void SlowDown(int result, const Stat* status) {
    if (slowSizes && result == 0 && S_ISREG(status->st_mode)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

using OpenFunction = int (*)(const char*, int, ...);

int OpenWith(OpenFunction next, const char* path, int flags, mode_t mode) {
    if (noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next(path, flags, mode);
}

mode_t ModeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(arguments, unsigned int))
               : 0;
}

} // namespace

extern "C" {

int fsync(int fd) {
    static const auto next = Next<int (*)(int)>("fsync");
    NoteSync(fd);
    return next(fd);
}

int fdatasync(int fd) {
    static const auto next = Next<int (*)(int)>("fdatasync");
    NoteSync(fd);
    return next(fd);
}

int link(const char* from, const char* to) noexcept {
    static const auto next = Next<int (*)(const char*, const char*)>("link");
    const int result = next(from, to);
    if (result == 0) {
        Note({Call::Link, 0, -1, to});
    }
    return result;
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to,
           int flags) noexcept {
    static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (noDescriptorLinks && (flags & AT_EMPTY_PATH) != 0) {
        errno = ENOENT;
        return -1;
    }
    const int result = next(fromDirectory, from, toDirectory, to, flags);
    if (result == 0) {
        Note({Call::Link, 0, -1, to});
    }
    return result;
}

int rename(const char* from, const char* to) noexcept {
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    const int result = next(from, to);
    if (result == 0) {
        Note({Call::Rename, 0, -1, to});
    }
    return result;
}

int fstat(int fd, struct stat* status) noexcept {
    static const auto next = Next<int (*)(int, struct stat*)>("fstat");
    const int result = next(fd, status);
    SlowDown(result, status);
    return result;
}

int fstat64(int fd, struct stat64* status) noexcept {
    static const auto next = Next<int (*)(int, struct stat64*)>("fstat64");
    const int result = next(fd, status);
    SlowDown(result, status);
    return result;
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    static const auto next = Next<OpenFunction>("open");
    return OpenWith(next, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    static const auto next = Next<OpenFunction>("open64");
    return OpenWith(next, path, flags, mode);
}

} // extern "C"

namespace {

const std::string kHeader = "time,serial,verdict\n";

std::string Describe(const std::vector<Call>& seen) {
    std::string text;
    for (const Call& call : seen) {
        text += call.kind == Call::Sync ? "sync inode " + std::to_string(call.inode) + " (" +
                                              std::to_string(call.size) + " bytes) " + call.target
                : call.kind == Call::Link ? "link " + call.target
                                          : "rename to " + call.target;
        text += "; ";
    }
    return text;
}

template <typename Work> std::vector<Call> Watched(Work work) {
    {
        const std::scoped_lock lock(callsMutex);
        calls.clear();
    }
    watching = true;
    try {
        work();
    } catch (...) {
        watching = false;
        throw;
    }
    watching = false;
    const std::scoped_lock lock(callsMutex);
    return calls;
}

std::vector<Call> WatchedAppend(const std::string& path, const std::string& line) {
    return Watched([&] { kzd::AppendRecord(path, kHeader, line); });
}

// Runs `work` in a child process and returns how it ended: its exit status, or 128 plus
// the signal that ended it.
template <typename Work> int InChild(Work work) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

class TestRecordCalls : public QObject {
    Q_OBJECT

private slots:
    void lineIsOnTheDiskBeforeTheAppendReturns_data();
    void lineIsOnTheDiskBeforeTheAppendReturns();
    void writersAtOnceGiveOneHeader_data();
    void writersAtOnceGiveOneHeader();
    void killedWhileStartingLeavesNothing();
    void withoutUnnamedFiles_data();
    void withoutUnnamedFiles();
    void replacedFileIsOnTheDiskBeforeItsRename_data();
    void replacedFileIsOnTheDiskBeforeItsRename();
};

void TestRecordCalls::lineIsOnTheDiskBeforeTheAppendReturns_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("unnamed");         // whether the file system makes unnamed files
    QTest::addColumn<bool>("descriptorLinks"); // whether a descriptor itself may be linked
    QTest::newRow("no file") << "none" << true << true;
    QTest::newRow("no file, linked by its name under /proc") << "none" << true << false;
    QTest::newRow("no file, no unnamed files") << "none" << false << true;
    QTest::newRow("an empty file") << "empty" << true << true;
    QTest::newRow("a file with lines") << "lines" << true << true;
}

// A power cut after the check reported success keeps the board's line: the record is
// synced whole before the append returns; a new file is synced before it has its name,
// and its directory after.
void TestRecordCalls::lineIsOnTheDiskBeforeTheAppendReturns() {
    QFETCH(QString, before);
    QFETCH(bool, unnamed);
    QFETCH(bool, descriptorLinks);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string directory = fs::canonical(dir.path().toStdString()).string();
    const std::string path = directory + "/boards.csv";
    if (before == "empty") {
        WriteFileBytes(path, "");
    } else if (before == "lines") {
        WriteFileBytes(path, kHeader + "x,SN1,PASS\n");
    }
    noUnnamedFiles = !unnamed;
    noDescriptorLinks = !descriptorLinks;
    std::vector<Call> seen;
    std::string failed;
    try {
        seen = WatchedAppend(path, "y,SN2,PASS\n");
    } catch (const kzd::RecordError& error) {
        failed = error.what();
    }
    noUnnamedFiles = false;
    noDescriptorLinks = false;
    QVERIFY2(failed.empty(), failed.c_str());
    struct stat status {};
    QCOMPARE(::stat(path.c_str(), &status), 0);
    QVERIFY(ReadFileBytes(path).ends_with("y,SN2,PASS\n"));

    const auto synced = std::find_if(seen.begin(), seen.end(), [&](const Call& call) {
        return call.kind == Call::Sync && call.inode == status.st_ino &&
               call.size == status.st_size;
    });
    QVERIFY2(synced != seen.end(), Describe(seen).c_str());
    if (before == "none") {
        const auto linked = std::find_if(seen.begin(), seen.end(), [&](const Call& call) {
            return call.kind == Call::Link && call.target == path;
        });
        QVERIFY2(linked != seen.end(), Describe(seen).c_str());
        QVERIFY2(synced < linked, Describe(seen).c_str());
        QVERIFY2(std::any_of(linked, seen.end(),
                             [&](const Call& call) {
                                 return call.kind == Call::Sync && call.target == directory;
                             }),
                 Describe(seen).c_str());
    }
}

void TestRecordCalls::writersAtOnceGiveOneHeader_data() {
    QTest::addColumn<int>("writers");
    QTest::addColumn<bool>("emptyFile"); // an empty file is there; otherwise none
    QTest::addColumn<bool>("unnamed");   // whether the file system makes unnamed files
    QTest::newRow("2 writers, an empty file") << 2 << true << true;
    QTest::newRow("10 writers, an empty file") << 10 << true << true;
    QTest::newRow("2 writers, no file") << 2 << false << true;
    QTest::newRow("10 writers, no file") << 10 << false << true;
    // All but one lose the race to give the new file its name, and append to it instead.
    QTest::newRow("10 writers, no file, no unnamed files") << 10 << false << false;
}

// Checks on several stations of one machine append to one file at once, each slow to
// look at the file's size: one header, and every line whole.
void TestRecordCalls::writersAtOnceGiveOneHeader() {
    QFETCH(int, writers);
    QFETCH(bool, emptyFile);
    QFETCH(bool, unnamed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("shared.csv").toStdString();
    if (emptyFile) {
        WriteFileBytes(path, "");
    }
    int start[2];
    QCOMPARE(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(start[1]);
            char byte = 0;
            (void)!::read(start[0], &byte, 1); // all start when the pipe closes
            slowSizes = true;
            noUnnamedFiles = !unnamed;
            try {
                kzd::AppendRecord(path, kHeader,
                                  std::to_string(w) + "," + std::string(2000, char('a' + w)) +
                                      ",PASS\n");
            } catch (const kzd::RecordError&) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : children) {
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    std::istringstream text(ReadFileBytes(path));
    std::string line;
    QVERIFY(std::getline(text, line));
    QCOMPARE(line + "\n", kHeader);
    std::set<int> seen;
    while (std::getline(text, line)) {
        QVERIFY2(line + "\n" != kHeader, "a second header");
        const std::size_t comma = line.find(',');
        int w = -1;
        QVERIFY2(comma != std::string::npos &&
                     std::from_chars(line.data(), line.data() + comma, w).ptr ==
                         line.data() + comma,
                 line.c_str());
        QVERIFY2(w >= 0 && w < writers && seen.insert(w).second, line.c_str());
        QCOMPARE(line.substr(comma), "," + std::string(2000, char('a' + w)) + ",PASS");
    }
    QCOMPARE(int(seen.size()), writers);
}

// A check killed while it makes a new record leaves nothing behind: no half-made file
// under any name.
void TestRecordCalls::killedWhileStartingLeavesNothing() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("boards.csv").toStdString();
    const int ended = InChild([&] {
        dieAtSync = true;
        try {
            kzd::AppendRecord(path, kHeader, "x,SN1,PASS\n");
        } catch (const kzd::RecordError&) {
            return 1;
        }
        return 0;
    });
    QCOMPARE(ended, 9); // it got as far as the sync
    QCOMPARE(DirectoryNames(dir.path().toStdString()), std::vector<std::string>{});
}

void TestRecordCalls::withoutUnnamedFiles_data() {
    QTest::addColumn<int>("length"); // of the record's name, in bytes
    QTest::newRow("short name") << 10;
    QTest::newRow("255 bytes") << 255;
}

// Where the file system makes no unnamed files, a new record is made under a short name
// of its own beside it and linked into place: any name works, and nothing stays.
void TestRecordCalls::withoutUnnamedFiles() {
    QFETCH(int, length);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string name = std::string(static_cast<std::size_t>(length) - 4, 'r') + ".csv";
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    const int ended = InChild([&] {
        noUnnamedFiles = true;
        ::umask(002);
        try {
            kzd::AppendRecord(path, kHeader, "x,SN1,PASS\n");
            kzd::AppendRecord(path, kHeader, "y,SN2,PASS\n");
        } catch (const kzd::RecordError&) {
            return 1;
        }
        return 0;
    });
    QCOMPARE(ended, 0);
    QCOMPARE(ReadFileBytes(path), kHeader + "x,SN1,PASS\ny,SN2,PASS\n");
    QCOMPARE(DirectoryNames(dir.path().toStdString()), std::vector<std::string>{name});
    struct stat status {};
    QCOMPARE(::stat(path.c_str(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0664));
}

void TestRecordCalls::replacedFileIsOnTheDiskBeforeItsRename_data() {
    QTest::addColumn<bool>("oldFile"); // a file is there to be replaced; otherwise none
    QTest::newRow("over an old file") << true;
    QTest::newRow("no file yet") << false;
}

// A power cut during a replace leaves the old file or the whole new one: the new file is
// synced before it takes the name, and the folder after, so the rename itself lasts.
void TestRecordCalls::replacedFileIsOnTheDiskBeforeItsRename() {
    QFETCH(bool, oldFile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string directory = fs::canonical(dir.path().toStdString()).string();
    const std::string path = directory + "/board.xml";
    if (oldFile) {
        WriteFileBytes(path, "the old contents\n");
    }
    const std::string contents = "the new contents, longer than the old\n";
    int error = -2;
    const std::vector<Call> seen =
        Watched([&] { error = kzd::ReplaceWholeFile(path, contents, ".replace-"); });
    QCOMPARE(error, 0);
    QCOMPARE(ReadFileBytes(path), contents);
    struct stat status {};
    QCOMPARE(::stat(path.c_str(), &status), 0);

    const auto synced = std::find_if(seen.begin(), seen.end(), [&](const Call& call) {
        return call.kind == Call::Sync && call.inode == status.st_ino &&
               call.size == off_t(contents.size());
    });
    const auto renamed = std::find_if(seen.begin(), seen.end(), [&](const Call& call) {
        return call.kind == Call::Rename && call.target == path;
    });
    QVERIFY2(synced != seen.end(), Describe(seen).c_str());
    QVERIFY2(renamed != seen.end(), Describe(seen).c_str());
    QVERIFY2(synced < renamed, Describe(seen).c_str());
    QVERIFY2(std::any_of(renamed, seen.end(),
                         [&](const Call& call) {
                             return call.kind == Call::Sync && call.target == directory;
                         }),
             Describe(seen).c_str());
}

QTEST_APPLESS_MAIN(TestRecordCalls)
#include "test_record_calls.moc"
