#pragma once

namespace kzd {

class ErrorReport;

// The program's life after the application object exists: create the window and run
// its create handler, show it centred and run the event loop, then the ending with the
// destroy handler. Returns the exit status.
int RunPanel(ErrorReport& report);

} // namespace kzd
