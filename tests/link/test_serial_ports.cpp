// The listing of serial devices, over a fake /dev and /sys tree so that nothing depends on
// the devices of the machine the tests run on.

#include "link/serial_ports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using kzd::ListSerialPorts;
using kzd::SerialPortEntry;

namespace {

// A tree entry: "path" makes an empty file, "path -> target" a symbolic link, and
// "path = text" a file holding text.
void Make(const QString& root, const QString& entry) {
    const QString link = QStringLiteral(" -> ");
    const QString content = QStringLiteral(" = ");
    QString path = entry;
    QString target;
    QString text;
    // The arrow is looked for first, so an entry holding both separators becomes a link. Each
    // split is at the first separator, and everything after it is kept, so a text may itself
    // contain " = ".
    if (entry.contains(link)) {
        path = entry.section(link, 0, 0);
        target = entry.section(link, 1);
    } else if (entry.contains(content)) {
        path = entry.section(content, 0, 0);
        text = entry.section(content, 1);
    }
    const QString full = root + QLatin1Char('/') + path;
    // Parent folders are made on demand, so entries may come in any order. A failed QVERIFY
    // returns from this helper only, which is why the caller has to check for failure after each
    // entry.
    QVERIFY(QDir().mkpath(QFileInfo(full).path()));
    if (!target.isEmpty()) {
        // The target is stored as written, so a relative one resolves from the folder of the link:
        // "../../ttyUSB10" in dev/serial/by-id leads to dev/ttyUSB10 under the fake root. The
        // target need not exist, which lets a row set up a dangling link.
        QVERIFY(QFile::link(target, full));
        return;
    }
    QFile file(full);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

// Flattens each port to one line in the form the rows use, keeping the order, so that a plain list
// comparison checks paths, targets and sequence together.
QStringList Listed(const std::vector<SerialPortEntry>& ports) {
    QStringList listed;
    for (const SerialPortEntry& port : ports) {
        QString line = QString::fromStdString(port.Path);
        if (!port.Target.empty()) {
            line += QStringLiteral(" -> ") + QString::fromStdString(port.Target);
        }
        listed << line;
    }
    return listed;
}

} // namespace

class TestSerialPorts : public QObject {
    Q_OBJECT

private slots:
    void listing_data() {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("no dev folder") << QStringList{} << QStringList{};
        // Numbers compare as numbers: ttyUSB9 precedes ttyUSB10, which text order would reverse.
        // An adapter with a stable name is still listed under its plain name too.
        QTest::newRow("stable names first, then each group in number order")
            << QStringList{"dev/ttyS10",
                           "dev/ttyS2",
                           "dev/ttyACM0",
                           "dev/ttyUSB10",
                           "dev/ttyUSB9",
                           "dev/serial/by-id/usb-FTDI_B-if00 -> ../../ttyUSB10",
                           "dev/serial/by-id/usb-FTDI_A-if00 -> ../../ttyUSB9"}
            << QStringList{"/dev/serial/by-id/usb-FTDI_A-if00 -> /dev/ttyUSB9",
                           "/dev/serial/by-id/usb-FTDI_B-if00 -> /dev/ttyUSB10",
                           "/dev/ttyUSB9",
                           "/dev/ttyUSB10",
                           "/dev/ttyACM0",
                           "/dev/ttyS2",
                           "/dev/ttyS10"};
        QTest::newRow("a stable name whose adapter was pulled")
            << QStringList{"dev/serial/by-id/usb-gone-if00 -> ../../ttyUSB3", "dev/ttyUSB0"}
            << QStringList{"/dev/ttyUSB0"};
        // Only a type of 0 drops a port; ttyS2 has no type file at all and stays listed.
        QTest::newRow("UART ports the kernel found nothing behind")
            << QStringList{"dev/ttyS0", "dev/ttyS1", "dev/ttyS2", "sys/class/tty/ttyS0/type = 4\n",
                           "sys/class/tty/ttyS1/type = 0\n"}
            << QStringList{"/dev/ttyS0", "/dev/ttyS2"};
        // A device name needs digits, and nothing else, after its prefix.
        QTest::newRow("other terminals and look-alike names")
            << QStringList{"dev/tty0",     "dev/ttyUSB", "dev/ttyUSB0.lock", "dev/ttySAC0",
                           "dev/ttyACMx1", "dev/pts/0",  "dev/ttyACM1"}
            << QStringList{"/dev/ttyACM1"};
    }
    void listing() {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        for (const QString& entry : tree) {
            Make(root.path(), entry);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        // Expected paths start at /dev, so the temporary root must not show up in either the path
        // or the resolved target.
        QCOMPARE(Listed(ListSerialPorts(root.path().toStdString())), expected);
    }

    // The machine's own /dev is read when no root is given; whatever it holds, every
    // name listed is an absolute path under /dev.
    void machineListingNamesDevices() {
        for (const SerialPortEntry& port : ListSerialPorts()) {
            QVERIFY2(port.Path.starts_with("/dev/"), port.Path.c_str());
        }
    }
};

QTEST_GUILESS_MAIN(TestSerialPorts)
#include "test_serial_ports.moc"
