#pragma once

#include <string>
#include <string_view>

// Where the settings file lives: beside the executable, or in the user's configuration.

namespace kzd {

// The file's name inside its directory.
inline constexpr std::string_view kSettingsBaseName = "Settings.txt";

// The running executable's directory, symbolic links resolved, ending in "/"; empty
// when it cannot be found.
std::string ExecutableDirectory();

// The directory followed by "Settings.txt", however long: a path cut short would name
// another file.
std::string SettingsFileNameFor(std::string_view executableDirectory);

// Whether `directory` (ending in "/") is where a system package installs programs:
// under /usr (/usr/bin, /usr/local/bin, ...), or /bin or /sbin.
bool IsSystemDirectory(std::string_view directory);

// `home` when it is absolute; otherwise the home directory the password database gives
// the user, or empty when it has none that is absolute.
std::string HomeDirectory(std::string_view home);

// Where the settings live.
struct SettingsPlace {
    std::string FileName;           // the settings file to load and save
    bool InConfigDirectory = false; // true when it is not beside the executable
};

// "Settings.txt" beside the executable (SettingsFileNameFor) wherever that directory is
// writable, or the file already exists there and is writable, unless the executable is
// installed in a system directory (IsSystemDirectory), where it never is. Otherwise
// <xdgConfigHome>/kzd-panel/Settings.txt, or <home>/.config/kzd-panel/Settings.txt when
// xdgConfigHome is empty or not absolute, where home is HomeDirectory(home). With
// neither usable, beside the executable. An empty executableDirectory is the working
// directory. Writable is what access() says (the program is never set-id).
SettingsPlace ChooseSettingsPlace(std::string_view executableDirectory,
                                  std::string_view xdgConfigHome, std::string_view home);

// Creates the config directory of `settingsFile` (and its parents) with mode 0700 where
// missing; directories already there are left as they are. Throws SettingsError.
void MakeSettingsDirectory(const std::string& settingsFile);

} // namespace kzd
