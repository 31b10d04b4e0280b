#pragma once

#include "settings_file.h"
#include "settings_places.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kzd {

// A load that failed, with where to look: the file, the line (SettingsError::Line), and
// the name the save at the end will keep the file under instead of overwriting it
// (std::nullopt when it keeps nothing: a device or pipe holds nothing to keep).
class SettingsLoadError : public SettingsError {
public:
    SettingsLoadError(const SettingsError& cause, std::string fileName,
                      std::optional<std::string> keptAs)
        : SettingsError(cause), fileName_(std::move(fileName)), keptAs_(std::move(keptAs)) {}

    const std::string& FileName() const { return fileName_; }
    const std::optional<std::string>& KeptAs() const { return keptAs_; }

private:
    std::string fileName_;
    std::optional<std::string> keptAs_;
};

// A save that failed, with the file it was writing.
class SettingsSaveError : public SettingsError {
public:
    SettingsSaveError(const SettingsError& cause, std::string fileName)
        : SettingsError(cause), fileName_(std::move(fileName)) {}

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
};

// The line for standard error under a failed save's message: which file it was.
std::string SaveFailureNotice(const std::string& fileName);

// The settings of one run: where they live, whether the file failed to load, and what
// the save at the end will write, kept current while the program runs. The save runs
// once, whichever ending comes first: the window's own, an exit that skips it (a broken
// display connection), or a quit signal's deadline on another thread. The endings are
// told in docs/design.md.
class SettingsSession {
public:
    explicit SettingsSession(SettingsPlace place) : place_(std::move(place)) {}

    // Reads the file; std::nullopt when there is none. A failure is remembered, so that
    // the save keeps that file aside instead of overwriting it. Throws SettingsLoadError.
    std::optional<Settings> Load();

    // What the save will write.
    void Update(const Settings& current);

    // Writes the latest settings unless a save has run already (successful or not).
    // Returns the name a file that failed to load was kept under, when one was kept.
    // Throws SettingsSaveError.
    std::optional<std::string> Save();

    // Whether the save has run and succeeded.
    bool Saved() const;

private:
    mutable std::mutex mutex_;
    const SettingsPlace place_;
    Settings current_;
    bool loadFailed_ = false;
    bool saveRan_ = false;
    bool saved_ = false;
};

// The line for standard error when a file that failed to load was kept aside.
std::string KeptAsideNotice(const std::string& keptName);

// The session that an ending which skips the window's own save still writes: an exit
// from inside the toolkit when the display connection breaks, or a quit signal's
// deadline. One at a time; a new one replaces the old.
void SetSessionForAbruptEnd(std::shared_ptr<SettingsSession> session);
// Unregisters `session` if it is the one registered, remembering how its save went.
void ReleaseSessionForAbruptEnd(const SettingsSession* session);
// Saves the registered session unless its save has run; errors and notices go to
// standard error. Returns 0 when the settings are saved, 1 when not; with none
// registered, what the last one's save gave (0 before any). Safe to call from another
// thread while the window's thread is stuck.
int SaveSessionAtAbruptEnd() noexcept;

} // namespace kzd
