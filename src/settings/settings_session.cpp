#include "settings_session.h"

#include <cstdio>
#include <exception>

namespace kzd {

namespace {
std::mutex abruptEndMutex;
std::shared_ptr<SettingsSession> abruptEndSession;
int abruptEndStatus = 0;
} // namespace

std::optional<Settings> SettingsSession::Load() {
    try {
        return ReadSettingsFile(place_.FileName);
    } catch (const SettingsError& error) {
        {
            const std::scoped_lock lock(mutex_);
            loadFailed_ = true;
        }
        throw SettingsLoadError(error, place_.FileName, BadSettingsFileName(place_.FileName));
    }
}

void SettingsSession::Update(const Settings& current) {
    const std::scoped_lock lock(mutex_);
    current_ = current;
}

std::optional<std::string> SettingsSession::Save() {
    // Held for the whole save: a second ending waits for the first one's save to finish
    // and then finds nothing left to do.
    const std::scoped_lock lock(mutex_);
    if (saveRan_) {
        return std::nullopt;
    }
    saveRan_ = true;
    try {
        if (place_.InConfigDirectory) {
            MakeSettingsDirectory(place_.FileName);
        }
        std::optional<std::string> kept = SaveSettingsFile(place_.FileName, current_, loadFailed_);
        saved_ = true;
        return kept;
    } catch (const SettingsError& error) {
        throw SettingsSaveError(error, place_.FileName);
    }
}

bool SettingsSession::Saved() const {
    const std::scoped_lock lock(mutex_);
    return saved_;
}

std::string SaveFailureNotice(const std::string& fileName) {
    return "the settings could not be saved to " + fileName;
}

std::string KeptAsideNotice(const std::string& keptName) {
    return "the settings file that could not be read is kept as " + keptName;
}

void SetSessionForAbruptEnd(std::shared_ptr<SettingsSession> session) {
    const std::scoped_lock lock(abruptEndMutex);
    abruptEndSession = std::move(session);
}

void ReleaseSessionForAbruptEnd(const SettingsSession* session) {
    const std::scoped_lock lock(abruptEndMutex);
    if (abruptEndSession && abruptEndSession.get() == session) {
        abruptEndStatus = abruptEndSession->Saved() ? 0 : 1;
        abruptEndSession.reset();
    }
}

int SaveSessionAtAbruptEnd() noexcept {
    std::shared_ptr<SettingsSession> session;
    {
        const std::scoped_lock lock(abruptEndMutex);
        if (!abruptEndSession) {
            return abruptEndStatus;
        }
        session = abruptEndSession;
    }
    try {
        if (const std::optional<std::string> kept = session->Save()) {
            std::fprintf(stderr, "kzd-panel: %s\n", KeptAsideNotice(*kept).c_str());
        }
    } catch (const SettingsSaveError& error) {
        std::fprintf(stderr, "kzd-panel: %s\nkzd-panel: %s\n", error.what(),
                     SaveFailureNotice(error.FileName()).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kzd-panel: %s\n", error.what());
    }
    std::fflush(stderr);
    return session->Saved() ? 0 : 1;
}

} // namespace kzd
