#pragma once

namespace kzd {

// SIGINT, SIGTERM and SIGHUP end the panel the way closing its window does, so the
// settings are still saved. Install once, as early as possible; a signal that arrives
// before the event loop runs is kept until it does. Returns a descriptor that becomes
// readable once such a signal has arrived, or -1 when none could be set up.
int InstallQuitSignals();

// Empties the descriptor after its signal has been handled.
void DrainQuitSignals(int fd);

} // namespace kzd
