// The toolkit's floor: an empty top-level window of the panel's size and look, shown,
// nothing else. Built with KZD_BENCH_LABEL=1 it holds one label in the panel's label
// font: the first text of any window fills the font database, which the empty window
// never does, so that one is the fair floor for the start-up of a window with text.
// Start-up time, memory and CPU of the panel are compared with these.

#include "ui/panel_look.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#ifndef KZD_BENCH_LABEL
#error "KZD_BENCH_LABEL must be 0 or 1"
#endif

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    kzd::PinPanelLook();
    QWidget window;
    window.resize(346, 279);
    if constexpr (KZD_BENCH_LABEL != 0) {
        auto* label = new QLabel(QStringLiteral("Supplies OK"), &window);
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(11);
        font.setBold(true);
        label->setFont(font);
        // Sized to its text before the window is shown, as a window laying out its text
        // is: the font database is filled before the window is mapped, as in the panel.
        label->move(241, 158);
        label->adjustSize();
    }
    window.show();
    return QApplication::exec();
}
