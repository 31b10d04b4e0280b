#pragma once

#include <string>
#include <utility>

namespace kzd {

// The board's end of a pseudo-terminal. The master side is ours and non-blocking; the
// slave side is where the panel opens its serial port. We keep a descriptor of the
// slave open ourselves: while no one holds the slave, reads on the master fail with
// EIO and poll() reports a hang-up at once, which would turn the wait into a spin.
// The slave is put in raw mode, so the panel's bytes pass unaltered and nothing is
// echoed back, even before the panel sets the line itself.
class PseudoTerminal {
public:
    PseudoTerminal() = default;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal() { Close(); }

    // Throws std::system_error when the terminal cannot be made.
    void Open();
    void Close() noexcept;
    bool IsOpen() const { return master_ >= 0; }

    int MasterFd() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// A symbolic link to the terminal, kept at a path the user chose.
class DeviceLink {
public:
    explicit DeviceLink(std::string path) : path_(std::move(path)) {}

    // Points the link to `target`, replacing an older link in one step (a new link
    // under a temporary name, renamed over the path). Refuses to replace anything that
    // is not a symbolic link. Throws std::system_error or std::runtime_error.
    void PointTo(const std::string& target);
    // Removes the link if it still points to `target`; someone else's link, or one
    // moved elsewhere since, stays. Reports nothing.
    void RemoveIfPointsTo(const std::string& target) noexcept;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace kzd
