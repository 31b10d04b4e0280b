#pragma once

#include "files/file_io.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kzd {

// An input opened for reading: a regular file only. A folder, a FIFO, a terminal or any
// other device is refused at once, without waiting for a writer or for a keyboard.
class InputFile {
public:
    // Throws InputError naming the file and why it cannot be read.
    explicit InputFile(std::string path);

    // Reads at most `size` bytes into `buffer`; 0 at the end. Throws InputError.
    std::size_t Read(char* buffer, std::size_t size);

    const std::string& Path() const { return path_; }
    std::uint64_t Size() const { return size_; }

private:
    std::string path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// The whole of a regular file. Throws InputError.
std::string ReadWholeFile(const std::string& path);

} // namespace kzd
