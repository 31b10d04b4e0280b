// kzd-station: the operator's window at a production station, several boards at once.

#include "check/check_options.h"
#include "link/standard_streams.h"
#include "station_setup.h"
#include "station_window.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kHelp =
    "Usage: kzd-station [--help] [--version]\n"
    "\n"
    "The operator's window at a production station: one slot per port of the fixture,\n"
    "a scanned serial starts a check, and a big verdict in words and colour stays until\n"
    "the next scan. It judges, records and sends each board as kzd-check does.\n"
    "\n"
    "Everything comes from the station files kzd-check reads (/etc/kzd-panel/station.toml,\n"
    "then ~/.config/kzd-panel/station.toml): station, operator, limits (one file, or a\n"
    "list chosen among by each file's serial_pattern), record_folder, database,\n"
    "database_wait, repair_codes, and one [[slot]] table (name, port) per port, 1 to 8.\n"
    "\n"
    "Options:\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "\n"
    "Closing the window, SIGINT, SIGTERM and SIGHUP stop the checks under way; each is\n"
    "recorded STOPPED.\n";

// The write end of the pipe that turns a stop signal into a close of the window.
int signalPipe = -1;

extern "C" void SignalToPipe(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(signalPipe, &number, 1);
}

// SIGINT, SIGTERM and SIGHUP close the window as its close button does: checks under way
// are stopped and recorded. A signal ignored at the start (nohup) stays ignored.
int CatchStopSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    signalPipe = fds[1];
    struct sigaction action {};
    action.sa_handler = SignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        (void)::sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    return fds[0];
}

// What --help and --version wrote, flushed: a standard output that takes nothing (a
// full disk, a closed pipe) is said, with the status kzd-check gives it.
int Written() {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return 0;
    }
    const int error = errno;
    std::fprintf(stderr, "kzd-station: could not write the output: %s\n", std::strerror(error));
    return 5;
}

} // namespace

int main(int argc, char** argv) {
    kzd::OpenClosedStandardStreams();
    // Without a display: what the command line asks of it is answered before one is
    // opened.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return Written();
        }
        if (argument == "--version") {
            std::printf("kzd-station %s\n", std::string(kzd::ProgramVersion()).c_str());
            return Written();
        }
        std::fprintf(stderr,
                     "kzd-station: unknown argument \"%s\": kzd-station takes its settings "
                     "from the station files (kzd-station --help)\n",
                     argument.c_str());
        return 2;
    }
    const int stopSignals = CatchStopSignals();
    kzd::IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    QApplication::setApplicationName("kzd-station");
    // Large type: the station is read from a step away.
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    QApplication::setFont(font);

    kzd::StationWindow window(kzd::LoadStationSetup(kzd::StationFilesOfEnvironment()));
    QSocketNotifier stop(stopSignals, QSocketNotifier::Read);
    stop.setEnabled(stopSignals >= 0);
    QObject::connect(&stop, &QSocketNotifier::activated, &window, [&window, stopSignals] {
        unsigned char number = 0;
        unsigned char first = 0;
        while (::read(stopSignals, &number, 1) == 1) {
            first = first != 0 ? first : number;
        }
        window.CloseBySignal(first != 0 ? first : SIGTERM);
    });
    window.showMaximized();
    return QApplication::exec();
}
