// The toolkit's floor: an empty top-level window of the panel's size, shown, nothing
// else. Start-up time, memory and CPU of the panel are compared with this.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(346, 279);
    window.show();
    return QApplication::exec();
}
