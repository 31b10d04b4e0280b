// The order in which a save reaches the disk. This executable defines fsync, fdatasync,
// rename and renameat itself: its definitions take the C library's place for every call
// in the process, note the call while a save is watched, and pass it on to the next
// definition (the C library's).

#include "file_bytes.h"
#include "settings/settings_file.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using kzd::testing::ReadFileBytes;
using kzd::testing::WriteFileBytes;

namespace {

struct Call {
    enum Kind { Sync, Rename } kind;
    std::string path;   // the file synced, or the name renamed
    std::string target; // the new name of a rename
    off_t size = -1;    // the size of the file synced, then
};

class CallLog {
public:
    void Start() {
        const std::scoped_lock lock(mutex_);
        calls_.clear();
        watching_ = true;
    }
    std::vector<Call> Stop() {
        const std::scoped_lock lock(mutex_);
        watching_ = false;
        return calls_;
    }
    void Note(Call call) {
        const std::scoped_lock lock(mutex_);
        if (watching_) {
            calls_.push_back(std::move(call));
        }
    }

private:
    std::mutex mutex_;
    bool watching_ = false;
    std::vector<Call> calls_;
};

CallLog& Log() {
    static CallLog log;
    return log;
}

// The file behind a descriptor, as the kernel names it.
std::string PathOf(int fd) {
    std::array<char, 4096> buffer{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                      : std::string();
}

std::string PathAt(int directoryFd, const char* path) {
    if (path[0] == '/' || directoryFd == AT_FDCWD) {
        return path;
    }
    return PathOf(directoryFd) + "/" + path;
}

off_t SizeOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int fsync(int fd) {
    static const auto next = Next<int (*)(int)>("fsync");
    Log().Note({Call::Sync, PathOf(fd), {}, SizeOf(fd)});
    return next(fd);
}

int fdatasync(int fd) {
    static const auto next = Next<int (*)(int)>("fdatasync");
    Log().Note({Call::Sync, PathOf(fd), {}, SizeOf(fd)});
    return next(fd);
}

int rename(const char* from, const char* to) noexcept {
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    Log().Note({Call::Rename, from, to});
    return next(from, to);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) noexcept {
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    Log().Note({Call::Rename, PathAt(fromDirectory, from), PathAt(toDirectory, to)});
    return next(fromDirectory, from, toDirectory, to);
}

} // extern "C"

namespace {

// Paths as the kernel gives them back, so that they compare with PathOf.
std::string Canonical(const std::string& path) {
    return fs::weakly_canonical(path).string();
}

std::vector<Call> WatchedSave(const std::string& path) {
    Log().Start();
    kzd::WriteSettingsFile(path, "/dev/ttyUSB1", 200, 180);
    return Log().Stop();
}

std::string Describe(const std::vector<Call>& calls) {
    std::string text;
    for (const Call& call : calls) {
        text += call.kind == Call::Sync
                    ? "sync " + call.path + " (" + std::to_string(call.size) + " bytes)"
                    : "rename " + call.path + " -> " + call.target;
        text += "; ";
    }
    return text;
}

constexpr std::string_view kSaved = "/dev/ttyUSB1\n200\n180\n";
constexpr auto kSavedSize = static_cast<off_t>(kSaved.size());

} // namespace

class TestSettingsSync : public QObject {
    Q_OBJECT

private slots:
    void replacingSyncsBeforeTheRename_data();
    void replacingSyncsBeforeTheRename();
    void inPlaceSaveSyncsTheFile();
};

void TestSettingsSync::replacingSyncsBeforeTheRename_data() {
    QTest::addColumn<QString>("before"); // what is at the settings path before the save
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("a file") << "file";
    QTest::newRow("a link to a file in another directory") << "link";
}

// The new text is on the disk before its name replaces the old file, and the rename is
// on the disk once the save returns: a crash at any point leaves one whole file.
void TestSettingsSync::replacingSyncsBeforeTheRename() {
    QFETCH(QString, before);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = Canonical(dir.path().toStdString());
    const std::string path = root + "/Settings.txt";
    std::string file = path; // the file the save replaces
    if (before == "file") {
        WriteFileBytes(path, "old\n1\n2\n");
    } else if (before == "link") {
        fs::create_directory(root + "/elsewhere");
        file = root + "/elsewhere/Settings.txt";
        WriteFileBytes(file, "old\n1\n2\n");
        fs::create_symlink(file, path);
    }

    const std::vector<Call> calls = WatchedSave(path);
    QCOMPARE(ReadFileBytes(path), std::string(kSaved));

    const auto rename = std::find_if(calls.begin(), calls.end(),
                                     [](const Call& call) { return call.kind == Call::Rename; });
    QVERIFY2(rename != calls.end(), Describe(calls).c_str());
    QCOMPARE(std::count_if(calls.begin(), calls.end(),
                           [](const Call& call) { return call.kind == Call::Rename; }),
             std::ptrdiff_t{1});
    QCOMPARE(Canonical(rename->target), file);
    const std::string temporary = Canonical(rename->path);
    QCOMPARE(fs::path(temporary).parent_path().string(), fs::path(file).parent_path().string());
    QVERIFY(temporary != file);

    const auto syncedBefore = std::find_if(calls.begin(), rename, [&](const Call& call) {
        return call.kind == Call::Sync && call.path == temporary;
    });
    QVERIFY2(syncedBefore != rename, Describe(calls).c_str());
    QCOMPARE(syncedBefore->size, kSavedSize); // the bytes were written first
    const std::string directory = fs::path(file).parent_path().string();
    const auto directorySynced = std::find_if(rename, calls.end(), [&](const Call& call) {
        return call.kind == Call::Sync && call.path == directory;
    });
    QVERIFY2(directorySynced != calls.end(), Describe(calls).c_str());
}

// A file with a second name is written in place, and that write is on the disk once the
// save returns.
void TestSettingsSync::inPlaceSaveSyncsTheFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = Canonical(dir.path().toStdString());
    const std::string path = root + "/Settings.txt";
    WriteFileBytes(path, "old\n1\n2\n");
    fs::create_hard_link(path, root + "/second name");

    const std::vector<Call> calls = WatchedSave(path);
    QCOMPARE(ReadFileBytes(root + "/second name"), std::string(kSaved));

    QVERIFY2(std::none_of(calls.begin(), calls.end(),
                          [](const Call& call) { return call.kind == Call::Rename; }),
             Describe(calls).c_str());
    const auto synced = std::find_if(calls.rbegin(), calls.rend(), [&](const Call& call) {
        return call.kind == Call::Sync && call.path == path;
    });
    QVERIFY2(synced != calls.rend(), Describe(calls).c_str());
    QCOMPARE(synced->size, kSavedSize); // written and cut to length first
}

QTEST_APPLESS_MAIN(TestSettingsSync)
#include "test_settings_sync.moc"
