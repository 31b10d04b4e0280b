/*
 * Gives a target one file that it rewrites for each input, so a reader that takes a path sees
 * exactly those bytes. The constructor makes only the directory; the file itself appears with the
 * first Write. Failures while setting up or writing end the process through Fail, so callers have
 * no error to handle.
 */
#pragma once

// A fuzz target's input as a file of its own, for the readers that take paths: in a
// directory of its own under $TMPDIR, removed when the target ends.

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace kzd::fuzzing {

// Aborts instead of throwing, so no catch clause in a target can swallow the failure.
[[noreturn]] inline void Fail(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

class ScratchFile {
public:
    ScratchFile(const char* target, const char* name) : target_(target) {
        const char* tmp = std::getenv("TMPDIR");
        directory_ =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + target + "-XXXXXX";
        // mkdtemp fills in the X's in place, so path_ can be built only after it.
        if (::mkdtemp(directory_.data()) == nullptr) {
            Fail(target_, "cannot make a scratch directory");
        }
        path_ = directory_ + "/" + name;
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() {
        (void)::unlink(path_.c_str());
        (void)::rmdir(directory_.c_str());
    }

    const std::string& Path() const { return path_; }

    void Write(std::string_view bytes) const {
        // O_TRUNC keeps a longer earlier input from leaving its tail behind.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            Fail(target_, "cannot open the scratch file");
        }
        // write may take only part of the bytes. Empty input skips the loop and leaves an empty
        // file.
        while (!bytes.empty()) {
            const ssize_t count = ::write(fd, bytes.data(), bytes.size());
            if (count <= 0) {
                Fail(target_, "cannot write the scratch file");
            }
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
        if (::close(fd) != 0) {
            Fail(target_, "cannot close the scratch file");
        }
    }

private:
    const char* target_;
    std::string directory_;
    std::string path_;
};

} // namespace kzd::fuzzing
