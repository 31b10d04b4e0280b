/*
 * Runs work in a forked child and brings its text back through a pipe, so changes to the process
 * die with the child. The child writes one string and leaves. The parent reads to end of file
 * first and reaps afterwards, so text larger than the pipe holds does not leave both waiting.
 * SaidAsNobody puts the drop of root ahead of the work.
 */
#include "child_process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kzd::testing {

ChildOutcome RunInChild(const std::function<std::string()>& work, unsigned seconds) {
    std::array<int, 2> channel{-1, -1};
    if (::pipe2(channel.data(), O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        (void)::close(channel[0]);
        ::alarm(seconds);
        std::string said;
        try {
            said = work();
        } catch (const std::exception& error) {
            said = error.what();
        } catch (...) {
            said = "(an exception)";
        }
        (void)!::write(channel[1], said.data(), said.size());
        ::_exit(0);
    }
    (void)::close(channel[1]);
    ChildOutcome outcome;
    std::array<char, 512> buffer{};
    // Read returns 0 once every copy of the write end is closed, which is why the parent closes
    // its own before this loop.
    for (ssize_t count = 0; (count = ::read(channel[0], buffer.data(), buffer.size())) != 0;) {
        if (count > 0) {
            outcome.Said.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (errno != EINTR) {
            break;
        }
    }
    (void)::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return outcome;
    }
    outcome.Ran = true;
    outcome.Exited = WIFEXITED(status);
    outcome.Blocked = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    return outcome;
}

bool DropRootInChild() {
    if (::geteuid() != 0) {
        return true;
    }
    // Groups go first: after setuid the process no longer has the right to change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobodyId) == 0 && ::setuid(kNobodyId) == 0;
}

std::string SaidAsNobody(const std::function<std::string()>& work) {
    const ChildOutcome child = RunInChild(
        [&work] { return DropRootInChild() ? work() : std::string("(could not become nobody)"); });
    return child.Ran && child.Exited ? child.Said : "(the child did not end by itself)";
}

} // namespace kzd::testing
