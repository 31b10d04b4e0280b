#pragma once

namespace kzd {

// SIGINT, SIGTERM and SIGHUP end the panel the way closing its window does, so the
// settings are still saved (docs/design.md, "Endings"). A signal that was ignored when
// the program started (as under nohup) stays ignored. SIGXFSZ is ignored, so a write
// past the file size limit fails with an error the save reports instead of killing the
// program halfway.
// Install once, as early as possible; a quit signal that arrives before the event loop
// runs is kept until it does. Returns a descriptor that becomes readable once a quit
// signal has arrived, or -1 when none could be set up.
int InstallQuitSignals();

// Empties the descriptor after its signal has been handled.
void DrainQuitSignals(int fd);

// What a quit signal's deadline runs before the process exits: it returns the exit
// status. Runs on a thread of its own while the rest of the program may be stuck.
using QuitDeadlineAction = int (*)();

// A quit signal ends the program within kQuitDeadlineSeconds whatever it is doing (a
// display that never answers, a device that never drains): if it has not ended by then,
// `action` runs and the process exits at once with the status it returns. Without an
// action the status is 1.
inline constexpr int kQuitDeadlineSeconds = 1;
void SetQuitDeadlineAction(QuitDeadlineAction action);

// The program is returning from main: the deadline no longer applies.
void DisarmQuitDeadline();

} // namespace kzd
