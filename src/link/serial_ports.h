#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// A serial device found on the machine. For a stable name under /dev/serial/by-id,
// Target is the device it points at now ("/dev/ttyUSB0"); otherwise it is empty.
struct SerialPortEntry {
    std::string Path;
    std::string Target;

    friend bool operator==(const SerialPortEntry&, const SerialPortEntry&) = default;
};

// The serial devices present: the /dev/serial/by-id names first (they survive replugging),
// then /dev/ttyUSB*, /dev/ttyACM* and /dev/ttyS*, each group in name order with numbers
// compared as numbers. A by-id name whose device is gone is left out, and so is a ttyS
// port the kernel reports as having no UART behind it (/sys/class/tty/<name>/type is 0).
//
// root is prefixed to every path looked at ("" for the machine itself); the paths given
// back are as the system names them, without it.
std::vector<SerialPortEntry> ListSerialPorts(std::string_view root = {});

// A name from outside (a device, another program) as `ls -b` shows it, one line that
// moves no terminal whatever bytes it holds: a backslash, a blank and every control
// character escaped ("\\", "\ ", "\n", "\t", others as "\ooo"; C1 controls, which
// UTF-8 writes as two bytes, as both bytes "\302\233"). With `most`, cut after at most
// that many bytes of the escaped text, never inside an escape or a character, "..."
// marking the cut.
std::string EscapedName(std::string_view name, std::size_t most = std::string::npos);

} // namespace kzd
