#include "settings_places.h"

#include "files/file_io.h"
#include "settings_file.h"

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kzd {

namespace {

// The program's own directory among the user's configuration.
constexpr std::string_view kConfigDirectoryName = "kzd-panel";

[[noreturn]] void ThrowSystemError(int errorNumber) {
    throw SettingsError(SettingsErrorText(errorNumber));
}

// Up to and including the last '/'; empty for a bare name.
std::string DirectoryPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

std::string ExecutableDirectory() {
    std::string executable;
    if (!ReadLinkText("/proc/self/exe", executable)) {
        return {};
    }
    return DirectoryPart(executable);
}

std::string SettingsFileNameFor(std::string_view executableDirectory) {
    // Never cut: a path cut short names another file, which the save would replace.
    return std::string(executableDirectory) + std::string(kSettingsBaseName);
}

bool IsSystemDirectory(std::string_view directory) {
    return directory.starts_with("/usr/") || directory == "/bin/" || directory == "/sbin/";
}

std::string HomeDirectory(std::string_view home) {
    if (home.starts_with('/')) {
        return std::string(home);
    }
    // A relative HOME would depend on where the program happens to be started.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

SettingsPlace ChooseSettingsPlace(std::string_view executableDirectory,
                                  std::string_view xdgConfigHome, std::string_view home) {
    SettingsPlace beside{SettingsFileNameFor(executableDirectory), false};
    const std::string directory =
        executableDirectory.empty() ? std::string(".") : std::string(executableDirectory);
    // An installed program's folder holds programs, never a user's settings, whoever may
    // write to it: a file there would outlive the package.
    if (!IsSystemDirectory(directory) && (::access(directory.c_str(), W_OK | X_OK) == 0 ||
                                          ::access(beside.FileName.c_str(), W_OK) == 0)) {
        return beside;
    }
    // A relative directory would depend on where the program happens to be started.
    std::string config;
    if (xdgConfigHome.starts_with('/')) {
        config = xdgConfigHome;
    } else if (const std::string homeDirectory = HomeDirectory(home); !homeDirectory.empty()) {
        config = homeDirectory + (homeDirectory.ends_with('/') ? "" : "/") + ".config";
    } else {
        return beside;
    }
    if (!config.ends_with('/')) {
        config += '/';
    }
    config += kConfigDirectoryName;
    config += '/';
    config += kSettingsBaseName;
    return {config, true};
}

void MakeSettingsDirectory(const std::string& settingsFile) {
    const std::string directory = DirectoryPart(settingsFile);
    if (directory.empty()) {
        return;
    }
    if (const int error = MakeDirectories(directory); error != 0) {
        ThrowSystemError(error);
    }
}

} // namespace kzd
