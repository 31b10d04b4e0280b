/*
 * Finds serial devices by reading directories and following links, without opening a port.
 * ListSerialPorts takes the by-id links first, then filters one sorted listing of the device
 * directory once per name prefix, so a device with a stable name can appear twice: as the link
 * with its Target and under its own name. Directory and link errors land in an error_code and only
 * shorten the list. EscapedName stands apart from the listing.
 */
#include "serial_ports.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kzd {

namespace {

namespace fs = std::filesystem;

// Name order with runs of digits compared by value: ttyS2 before ttyS10.
bool NaturalLess(std::string_view a, std::string_view b) {
    // The two positions move separately, since equal numbers can differ in length: ttyS007 against
    // ttyS7 moves i by three and j by one.
    std::size_t i = 0;
    std::size_t j = 0;
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && digit(a[endA])) {
                ++endA;
            }
            while (endB < b.size() && digit(b[endB])) {
                ++endB;
            }
            std::string_view numberA = a.substr(i, endA - i);
            std::string_view numberB = b.substr(j, endB - j);
            // The last digit stays, so 000 becomes 0 and not an empty number. With leading zeros
            // gone the longer run is the larger number, and nothing is converted to an integer
            // that a long run could overflow.
            while (numberA.size() > 1 && numberA.front() == '0') {
                numberA.remove_prefix(1);
            }
            while (numberB.size() > 1 && numberB.front() == '0') {
                numberB.remove_prefix(1);
            }
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            if (numberA != numberB) {
                return numberA < numberB;
            }
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) {
                return a[i] < b[j];
            }
            ++i;
            ++j;
        }
    }
    // At least one name is used up here; the one with less left sorts first, ttyS before ttyS1.
    return a.size() - i < b.size() - j;
}

std::vector<std::string> NamesIn(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing directory gives an iterator equal to end and so no names; a failure partway keeps
    // the names read so far.
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

// The system's name for a path under root.
std::string WithoutRoot(const fs::path& path, const fs::path& root) {
    if (root.empty()) {
        return path.string();
    }
    return (fs::path("/") / path.lexically_relative(root)).lexically_normal().string();
}

// A UART the kernel probed and found nothing behind reports type 0.
bool HasNoUart(const fs::path& root, const std::string& name) {
    std::ifstream type(root / "sys/class/tty" / name / "type");
    int value = -1;
    return type >> value && value == 0;
}

} // namespace

std::vector<SerialPortEntry> ListSerialPorts(std::string_view rootText) {
    const fs::path root(rootText);
    const fs::path dev = root.empty() ? fs::path("/dev") : root / "dev";
    std::vector<SerialPortEntry> ports;
    std::error_code error;

    const fs::path byId = dev / "serial" / "by-id";
    for (const std::string& name : NamesIn(byId)) {
        const fs::path link = byId / name;
        // canonical follows the link and fails when nothing is there. It clears error on success,
        // so one dead link skips only itself.
        const fs::path target = fs::canonical(link, error);
        if (error) { // the device it names is gone
            continue;
        }
        ports.push_back({WithoutRoot(link, root), WithoutRoot(target, root)});
    }

    static constexpr std::array<std::string_view, 3> kPrefixes{"ttyUSB", "ttyACM", "ttyS"};
    const std::vector<std::string> devices = NamesIn(dev);
    for (std::string_view prefix : kPrefixes) {
        for (const std::string& name : devices) {
            // The size test matters because all_of is true for an empty range: a bare ttyUSB would
            // pass without it. ttySAC0 starts with ttyS but fails on its A.
            const bool numbered =
                name.size() > prefix.size() && name.starts_with(prefix) &&
                std::all_of(
                    name.begin() + static_cast<long>(prefix.size()), name.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
            if (!numbered || (prefix == "ttyS" && HasNoUart(root, name))) {
                continue;
            }
            ports.push_back({WithoutRoot(dev / name, root), {}});
        }
    }
    return ports;
}

std::string EscapedName(std::string_view name, std::size_t most) {
    const auto octal = [](unsigned char byte) {
        std::string text = "\\000";
        text[1] = static_cast<char>('0' + (byte >> 6));
        text[2] = static_cast<char>('0' + ((byte >> 3) & 7));
        text[3] = static_cast<char>('0' + (byte & 7));
        return text;
    };
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const auto next = [&](std::size_t k) {
            return i + k < name.size() ? static_cast<unsigned char>(name[i + k]) : 0u;
        };
        std::string shown;
        std::size_t taken = 1;
        if (byte == '\\') {
            shown = "\\\\";
        } else if (byte == ' ') {
            shown = "\\ ";
        } else if (byte == '\n') {
            shown = "\\n";
        } else if (byte == '\t') {
            shown = "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            shown = octal(byte);
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            shown = octal(byte) + octal(static_cast<unsigned char>(next(1)));
            taken = 2;
        } else {
            // A character's bytes stay together, so a cut never splits one.
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            // Only continuation bytes that are present are taken: E2 followed by the letter A is
            // passed on alone, and A is handled next. Past the end, next gives 0, which is no
            // continuation byte.
            while (taken < length && (next(taken) & 0xC0) == 0x80) {
                ++taken;
            }
            shown.assign(name.substr(i, taken));
        }
        // The limit covers the escaped text alone; the dots come on top. With most at 4, "abc d"
        // has 3 bytes out and the escaped blank would make 5, so the result is "abc...".
        if (most != std::string::npos && out.size() + shown.size() > most) {
            return out + "...";
        }
        out += shown;
        i += taken;
    }
    return out;
}

} // namespace kzd
