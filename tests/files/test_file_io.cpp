// The descriptor and write primitives the settings save and the record share: the error
// a caller reports is the one the failing write gave, never a guess.

#include "file_bytes.h"
#include "files/file_io.h"

#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kzd::testing::DirectoryNames;
using kzd::testing::ReadFileBytes;
using kzd::testing::WriteFileBytes;

namespace {

constexpr uid_t kNobodyId = 65534;

// Runs `body` in a forked child and returns the text it writes back, so that a changed
// user, session or terminal stays in the child; a child still running after ten seconds
// is taken to wait ("child blocked").
QString InChild(const std::function<std::string()>& body) {
    std::array<int, 2> channel{};
    if (::pipe(channel.data()) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::alarm(10);
        const std::string said = body();
        (void)!::write(channel[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string said;
    std::array<char, 256> buffer{};
    for (ssize_t count = 0; (count = ::read(channel[0], buffer.data(), buffer.size())) > 0;) {
        said.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return "child failed";
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        return "child blocked";
    }
    return QString::fromStdString(said);
}

// In a child: an ordinary user, since root passes every permission check.
bool BecomeNobody() {
    return ::geteuid() != 0 ||
           (::setgroups(0, nullptr) == 0 && ::setgid(kNobodyId) == 0 && ::setuid(kNobodyId) == 0);
}

} // namespace

class TestFileIo : public QObject {
    Q_OBJECT

private slots:
    void writeAllReportsTheFailingWrite_data();
    void writeAllReportsTheFailingWrite();
    void uniqueFdClosesOnce();
    void readsWhatIsThere_data();
    void readsWhatIsThere();
    void readReportsTheFailingRead();
    void appendWholeOrNothing_data();
    void appendWholeOrNothing();
    void openRegularFileWithoutWaiting_data();
    void openRegularFileWithoutWaiting();
    void replaceLeavesWhatMayNotBeWritten_data();
    void replaceLeavesWhatMayNotBeWritten();
    void makeDirectories_data();
    void makeDirectories();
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

void TestFileIo::readsWhatIsThere_data() {
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("size"); // -1: ReadToEnd
    QTest::newRow("a part") << 1000 << qint64(10) << 20;
    QTest::newRow("past the end: what is there") << 1000 << qint64(990) << 20;
    QTest::newRow("from the end: nothing") << 1000 << qint64(1000) << 20;
    QTest::newRow("more than one pipe's and chunk's worth") << 300000 << qint64(5) << 299990;
    QTest::newRow("to the end") << 1000 << qint64(0) << -1;
    QTest::newRow("to the end, from the middle") << 1000 << qint64(400) << -1;
    QTest::newRow("to the end, chunks and a bit") << 3 * 65536 + 7 << qint64(0) << -1;
    QTest::newRow("to the end, whole chunks") << 2 * 65536 << qint64(0) << -1;
    QTest::newRow("to the end, empty") << 0 << qint64(0) << -1;
}

// The bytes of the file from the offset, whatever the descriptor's own position, and no
// more than there are.
void TestFileIo::readsWhatIsThere() {
    QFETCH(int, fileSize);
    QFETCH(qint64, offset);
    QFETCH(int, size);
    QTemporaryDir dir;
    const std::string path = dir.filePath("file").toStdString();
    std::string text;
    for (int i = 0; i < fileSize; ++i) {
        text += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    WriteFileBytes(path, text);
    const kzd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    QVERIFY(fd.IsOpen());
    QCOMPARE(::lseek(fd.Get(), 3, SEEK_SET), off_t(3));
    std::string bytes = "left over";
    const int error = size < 0 ? kzd::ReadToEnd(fd.Get(), offset, bytes)
                               : kzd::ReadAt(fd.Get(), offset, std::size_t(size), bytes);
    QCOMPARE(error, 0);
    const std::string expected =
        text.substr(std::size_t(offset), size < 0 ? std::string::npos : std::size_t(size));
    QCOMPARE(bytes.size(), expected.size());
    QVERIFY(bytes == expected);
    QCOMPARE(::lseek(fd.Get(), 0, SEEK_CUR), off_t(3));
}

// A descriptor that cannot be read gives the read's own error, and no bytes.
void TestFileIo::readReportsTheFailingRead() {
    QTemporaryDir dir;
    const kzd::UniqueFd folder(
        ::open(dir.path().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const kzd::UniqueFd writeOnly(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    QVERIFY(folder.IsOpen() && writeOnly.IsOpen());
    std::string bytes = "left over";
    QCOMPARE(kzd::ReadAt(folder.Get(), 0, 10, bytes), EISDIR);
    QCOMPARE(bytes, std::string());
    bytes = "left over";
    QCOMPARE(kzd::ReadToEnd(writeOnly.Get(), 0, bytes), EBADF);
    QCOMPARE(bytes, std::string());
}

void TestFileIo::appendWholeOrNothing_data() {
    QTest::addColumn<int>("limit");    // the file size limit
    QTest::addColumn<QString>("said"); // the error, the step and the file's size after
    QTest::newRow("it fits") << 100000 << "0 write 5010";
    QTest::newRow("past the file size limit: cut back")
        << 1000 << QString("%1 write 10").arg(EFBIG);
    QTest::newRow("at the limit: whole") << 5010 << "0 write 5010";
}

// An append that fails part way leaves the file as it was; one that fits is there whole.
void TestFileIo::appendWholeOrNothing() {
    QFETCH(int, limit);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const std::string path = dir.filePath("file").toStdString();
    WriteFileBytes(path, "0123456789");
    QCOMPARE(InChild([&path, limit] {
                 (void)std::signal(SIGXFSZ, SIG_IGN);
                 const rlimit fileSize{rlim_t(limit), rlim_t(limit)};
                 (void)::setrlimit(RLIMIT_FSIZE, &fileSize);
                 const kzd::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                 const kzd::AppendFailure failed =
                     kzd::AppendWholeOrNothing(fd.Get(), 10, std::string(5000, 'x'));
                 struct stat status {};
                 (void)::fstat(fd.Get(), &status);
                 return std::to_string(failed.Error) + " " + failed.Step + " " +
                        std::to_string(status.st_size);
             }),
             said);
}

void TestFileIo::openRegularFileWithoutWaiting_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("found"); // a RegularFile::Outcome
    QTest::addColumn<int>("type");  // the file type in Status; 0 where none is known
    QTest::addColumn<int>("error");
    const int opened = int(kzd::RegularFile::Outcome::Opened);
    const int refused = int(kzd::RegularFile::Outcome::NotRegularFile);
    const int failed = int(kzd::RegularFile::Outcome::OpenFailed);
    QTest::newRow("a regular file") << "file" << opened << int(S_IFREG) << 0;
    QTest::newRow("a link to a regular file") << "link" << opened << int(S_IFREG) << 0;
    QTest::newRow("a folder") << "folder" << refused << int(S_IFDIR) << 0;
    // Opened for reading without O_NONBLOCK, a FIFO waits for its first writer.
    QTest::newRow("a FIFO nobody writes") << "fifo" << refused << int(S_IFIFO) << 0;
    QTest::newRow("a terminal") << "terminal" << refused << int(S_IFCHR) << 0;
    QTest::newRow("the null device") << "/dev/null" << refused << int(S_IFCHR) << 0;
    QTest::newRow("a socket") << "socket" << failed << 0 << ENXIO;
    QTest::newRow("nothing there") << "nothing" << failed << 0 << ENOENT;
}

// Only a regular file comes back open, and nothing is waited for on the way: the open
// runs in a child that is ended after ten seconds. A terminal looked at does not become
// the controlling terminal of a process that has none.
void TestFileIo::openRegularFileWithoutWaiting() {
    QFETCH(QString, kind);
    QFETCH(int, found);
    QFETCH(int, type);
    QFETCH(int, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string file = dir.filePath("file").toStdString();
    WriteFileBytes(file, "some bytes\n");
    std::string path = kind.startsWith('/') ? kind.toStdString() : dir.filePath(kind).toStdString();
    int socketFd = -1;
    if (kind == "link") {
        QCOMPARE(::symlink("file", path.c_str()), 0);
    } else if (kind == "folder") {
        QCOMPARE(::mkdir(path.c_str(), 0700), 0);
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "socket") {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(path.size() < sizeof(address.sun_path));
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        QCOMPARE(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    }

    const QString said = InChild([&]() -> std::string {
        int master = -1;
        if (kind == "terminal") {
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (::setsid() < 0 || master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
                ::ptsname(master) == nullptr) {
                return "no terminal";
            }
            path = ::ptsname(master);
        }
        kzd::RegularFile opened = kzd::OpenRegularFile(path);
        std::string text = std::to_string(int(opened.Found)) + " " +
                           std::to_string(int(opened.Status.st_mode & S_IFMT)) + " " +
                           std::to_string(opened.Error) + " " +
                           (opened.Fd.IsOpen() ? "open" : "closed");
        if (opened.Fd.IsOpen()) {
            std::array<char, 64> bytes{};
            const ssize_t count = ::read(opened.Fd.Get(), bytes.data(), bytes.size());
            text += " " + std::string(bytes.data(), count > 0 ? std::size_t(count) : 0U);
        }
        if (kind == "terminal" && ::open("/dev/tty", O_RDWR | O_CLOEXEC) >= 0) {
            text += " and took the terminal";
        }
        return text;
    });
    if (socketFd >= 0) {
        ::close(socketFd);
    }
    if (said == "no terminal") {
        QSKIP("no pseudo-terminal to be had here");
    }
    const QString expected = QString("%1 %2 %3 %4")
                                 .arg(found)
                                 .arg(type)
                                 .arg(error)
                                 .arg(found == 0 ? "open some bytes\n" : "closed");
    QCOMPARE(said, expected);
}

void TestFileIo::replaceLeavesWhatMayNotBeWritten_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("error"); // 0: replaced
    QTest::newRow("no file yet") << "" << 0;
    QTest::newRow("a file it may write") << "file 0644" << 0;
    QTest::newRow("a read-only file of its own") << "file 0444" << EACCES;
    QTest::newRow("a read-only file behind a link") << "file 0444 real, link" << EACCES;
    // The folder would let the rename over it, and the new file would be the user's.
    QTest::newRow("another user's file") << "file 0644 root" << EACCES;
}

// A file the process may not write is left as it is, as an open for writing would leave
// it, although its folder would let a rename replace it; the replace runs as an ordinary
// user, in a folder of that user's.
void TestFileIo::replaceLeavesWhatMayNotBeWritten() {
    QFETCH(QString, setup);
    QFETCH(int, error);
    if (setup.contains("root") && ::geteuid() != 0) {
        QSKIP("only root can give a file to another user");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string path = folder + "/board.xml";
    std::string target = path;
    const QStringList words = setup.split(", ", Qt::SkipEmptyParts);
    if (words.contains("link")) {
        target = folder + "/real.xml";
        QCOMPARE(::symlink("real.xml", path.c_str()), 0);
    }
    if (setup.startsWith("file")) {
        WriteFileBytes(target, "old\n");
        QCOMPARE(::chmod(target.c_str(), mode_t(setup.split(' ')[1].toUInt(nullptr, 8))), 0);
    }
    if (::geteuid() == 0) {
        QCOMPARE(::chown(folder.c_str(), kNobodyId, kNobodyId), 0);
        if (setup.startsWith("file") && !setup.contains("root")) {
            QCOMPARE(::chown(target.c_str(), kNobodyId, kNobodyId), 0);
        }
    }
    const std::vector<std::string> before = DirectoryNames(folder);

    const QString said = InChild([&]() -> std::string {
        if (!BecomeNobody()) {
            return "cannot become an ordinary user";
        }
        return std::to_string(kzd::ReplaceWholeFile(path, "new\n", ".replace-"));
    });
    if (said == "cannot become an ordinary user") {
        QSKIP("this root cannot become an ordinary user");
    }
    QCOMPARE(said, QString::number(error));
    QCOMPARE(QString::fromStdString(ReadFileBytes(target)), error == 0 ? "new\n" : "old\n");
    std::vector<std::string> after = before;
    if (before.empty()) {
        after = {"board.xml"};
    }
    QCOMPARE(DirectoryNames(folder), after); // nothing left beside it
}

QTEST_APPLESS_MAIN(TestFileIo)
// Folders made as mkdir -p makes them: every missing one on the way, none twice, and a
// name taken by a file refused.
void TestFileIo::makeDirectories_data() {
    QTest::addColumn<QString>("directory"); // under the test's folder
    QTest::addColumn<int>("error");
    QTest::newRow("one new folder") << "a" << 0;
    QTest::newRow("three new folders") << "a/b/c" << 0;
    QTest::newRow("a trailing slash") << "a/b/" << 0;
    QTest::newRow("doubled slashes") << "a//b" << 0;
    QTest::newRow("there already") << "there" << 0;
    QTest::newRow("a new one in one there already") << "there/new" << 0;
    QTest::newRow("the name of a file") << "file" << ENOTDIR;
    QTest::newRow("under a file") << "file/x" << ENOTDIR;
}

void TestFileIo::makeDirectories() {
    QFETCH(QString, directory);
    QFETCH(int, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(::mkdir(dir.filePath("there").toLocal8Bit().constData(), 0700), 0);
    kzd::testing::WriteFileBytes(dir.filePath("file").toStdString(), "x");
    const std::string path = dir.filePath(directory).toStdString();
    QCOMPARE(kzd::MakeDirectories(path), error);
    struct stat status {};
    const bool made = ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    QCOMPARE(made, error == 0);
}

#include "test_file_io.moc"
