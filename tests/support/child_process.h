#pragma once

// Work run in a forked child of the test process, so that what it changes there (its
// limits, privileges, session, terminal, standard streams or signal settings) stays
// there; what it has to say comes back over a pipe.

#include <functional>
#include <string>
#include <sys/types.h>

namespace kzd::testing {

// The unprivileged user a test becomes to meet the permission checks root passes.
constexpr uid_t kNobodyId = 65534;

// How a child ended and what it handed back.
struct ChildOutcome {
    bool Ran = false;     // it was started and waited for
    bool Exited = false;  // it ended by itself, not by a signal
    bool Blocked = false; // it was still running after its time, and was ended
    std::string Said;     // what the work returned, or the text of what it threw
};

// Runs `work` in a child process and waits for it. A child still running after
// `seconds` is ended by SIGALRM and reported blocked.
ChildOutcome RunInChild(const std::function<std::string()>& work, unsigned seconds = 20);

// In a child: becomes the unprivileged user, groups and all. True when the process is
// not root (anymore).
bool DropRootInChild();

// What `work` returned, run in a child that has become the unprivileged user
// (DropRootInChild); a note of what went wrong with the child otherwise.
std::string SaidAsNobody(const std::function<std::string()>& work);

} // namespace kzd::testing
