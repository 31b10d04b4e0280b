#pragma once

// The fuzz targets of kzd-report's readers: the bytes as a file in a directory of its own
// under $TMPDIR (the readers take paths), and the properties every error must have.

#include "report/report_error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace kzd::fuzzing {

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
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            Fail(target_, "cannot open the scratch file");
        }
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

// An InputError about `bytes` read from `path`: it names that file, a line inside it (or
// 0), and says what in one short line without a control character.
inline void CheckError(const char* target, const InputError& error, const std::string& path,
                       std::string_view bytes) {
    const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    if (error.File != path) {
        Fail(target, "an InputError names another file");
    }
    if (error.Line > lines) {
        Fail(target, "an InputError names a line past the end");
    }
    const std::string_view what = error.what();
    if (what.empty() || what.size() > 400) {
        Fail(target, "an InputError's text is empty or longer than a line a person reads");
    }
    if (std::any_of(what.begin(), what.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        Fail(target, "an InputError's text holds a control character");
    }
}

} // namespace kzd::fuzzing
