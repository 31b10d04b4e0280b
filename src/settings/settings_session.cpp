#include "settings_session.h"

namespace kzd {

std::optional<Settings> SettingsSession::Load() {
    try {
        return ReadSettingsFile(place_.FileName);
    } catch (const SettingsError&) {
        const std::scoped_lock lock(mutex_);
        loadFailed_ = true;
        throw;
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
    if (place_.InConfigDirectory) {
        MakeSettingsDirectory(place_.FileName);
    }
    std::optional<std::string> kept = SaveSettingsFile(place_.FileName, current_, loadFailed_);
    saved_ = true;
    return kept;
}

bool SettingsSession::Saved() const {
    const std::scoped_lock lock(mutex_);
    return saved_;
}

} // namespace kzd
