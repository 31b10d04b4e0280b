/*
 * Fills the closed descriptors among 0, 1 and 2 in ascending order, or ends the process.
 */
#include "standard_streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kzd {

namespace {

bool IsOpen(int fd) {
    // The query changes nothing on the descriptor; a failure other than EBADF still counts as
    // open.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

} // namespace

void OpenClosedStandardStreams() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (IsOpen(fd)) {
            continue;
        }
        // The lower ones are open by now, so fd is the lowest free descriptor.
        int opened = -1;
        do {
            opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        } while (opened < 0 && errno == EINTR);
        if (opened == fd) {
            continue;
        }
        if (opened >= 0) {
            (void)::close(opened);
        }
        // Descriptor 2 may itself be the closed one, so it is tested before the message is
        // written.
        if (IsOpen(2)) {
            static constexpr char kMessage[] =
                "cannot open /dev/null for a closed standard stream; not starting\n";
            (void)!::write(2, kMessage, sizeof kMessage - 1);
        }
        ::_exit(127);
    }
}

} // namespace kzd
