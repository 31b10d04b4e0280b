// The floor for the cost of one tick: a window of the panel's size and look with three
// line edits where the panel shows the in-dump and the two counters, the three texts
// that change on every tick. A 100 ms timer runs the panel's own poll over the panel's
// own serial port (the device named on the first line of Settings.txt beside the
// executable, opened at once) and, built with KZD_BENCH_WRITES=1, writes the three
// texts on every tick; built with 0, it writes nothing: the poll alone in a shown window.

#include "link/panel_state.h"
#include "link/poll_cycle.h"
#include "link/serial_port.h"
#include "ui/panel_look.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <exception>
#include <string>

#ifndef KZD_BENCH_WRITES
#error "KZD_BENCH_WRITES must be 0 or 1"
#endif

namespace {

std::string PortFromSettings() {
    QFile settings(QDir(QCoreApplication::applicationDirPath()).filePath("Settings.txt"));
    if (!settings.open(QIODevice::ReadOnly)) {
        return {};
    }
    return settings.readLine().trimmed().toStdString();
}

QLineEdit* Box(QWidget& window, const QRect& place) {
    auto* box = new QLineEdit(&window);
    box->setGeometry(place);
    return box;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    kzd::PinPanelLook();
    QWidget window;
    window.resize(346, 279);
    // Where the panel has its in-dump, its in-counter and its out-counter.
    QLineEdit* inMessage = Box(window, {6, 229, 335, 21});
    QLineEdit* inCount = Box(window, {141, 205, 38, 21});
    QLineEdit* outCount = Box(window, {6, 205, 38, 21});

    kzd::SerialPort port;
    try {
        port.SetDevice(PortFromSettings());
        port.SetBaudRate(kzd::SerialPort::kDefaultBaudRate);
        port.Open();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kzd-bench reference window: %s\n", error.what());
        return 1;
    }
    kzd::PanelState state;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const kzd::PollOutcome outcome = kzd::RunPollCycle(state, port, true);
        if constexpr (KZD_BENCH_WRITES != 0) {
            const kzd::TrafficTexts& traffic = outcome.Traffic;
            for (const auto& [box, text] :
                 {std::pair{inMessage, &traffic.InMessage}, std::pair{inCount, &traffic.InCount},
                  std::pair{outCount, &traffic.OutCount}}) {
                box->setText(QString::fromLatin1(*text));
                box->setCursorPosition(0);
            }
        }
    });
    timer.start();
    window.show();
    return QApplication::exec();
}
