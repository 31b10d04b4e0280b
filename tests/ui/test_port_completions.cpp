// The port box offers the serial devices present as completions, over a fake /dev tree so
// that nothing depends on the devices of the machine the tests run on.

#include "window_fixture.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using kzd::testing::WindowFixture;

namespace {

// A window whose port box looks for devices under a temporary root.
struct CompletingWindow : WindowFixture {
    CompletingWindow() {
        window->SetDeviceRoot(root.path().toStdString());
        window->FormCreate();
        window->show();
        // The box takes a chosen line only while it has the focus, as when clicked into.
        if (QTest::qWaitForWindowActive(window.get())) {
            box()->setFocus();
        }
    }

    QLineEdit* box() const { return Find<QLineEdit>("TbxSerialPortName"); }
    QCompleter* completer() const { return box()->completer(); }
    bool PopupShown() const { return completer() != nullptr && completer()->popup()->isVisible(); }

    // "dev/ttyUSB0" makes an empty file, "link -> target" a symbolic link.
    void Add(const QString& entry) {
        const QString path = entry.section(QStringLiteral(" -> "), 0, 0);
        const QString target = entry.section(QStringLiteral(" -> "), 1);
        const QString full = root.filePath(path);
        QVERIFY(QDir().mkpath(QFileInfo(full).path()));
        if (!target.isEmpty()) {
            QVERIFY(QFile::link(target, full));
        } else {
            QFile file(full);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    void Remove(const QString& path) { QVERIFY(QFile::remove(root.filePath(path))); }

    // What the open popup offers: its lines as shown, and what choosing each one puts in
    // the box.
    QStringList Shown() const { return Offered(Qt::DisplayRole); }
    QStringList Inserted() const { return Offered(completer()->completionRole()); }

    QTemporaryDir root;

private:
    QStringList Offered(int role) const {
        QStringList lines;
        if (!PopupShown()) {
            return lines;
        }
        const QAbstractItemModel* model = completer()->completionModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            lines << model->index(row, 0).data(role).toString();
        }
        return lines;
    }
};

const QString kById = QStringLiteral("/dev/serial/by-id/usb-Bench_Adapter_01-if00-port0");

} // namespace

class TestPortCompletions : public QObject {
    Q_OBJECT

private slots:
    void typingOffersMatches_data();
    void typingOffersMatches();
    void downKeyOffersEveryDevice();
    void listFollowsPluggedDevices();
    void choosingPutsThePathOnly();
    void anyTextStays();
};

void TestPortCompletions::typingOffersMatches_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("tty: the numbered devices, USB first")
        << "/dev/tty"
        << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0",
                       "/dev/ttyS0"};
    QTest::newRow("ttyU") << "/dev/ttyU"
                          << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10"};
    QTest::newRow("stable names") << "/dev/se" << QStringList{kById};
    QTest::newRow("no device") << "/dev/ttyX" << QStringList{};
    QTest::newRow("COM name") << "COM" << QStringList{};
}

void TestPortCompletions::typingOffersMatches() {
    QFETCH(QString, typed);
    QFETCH(QStringList, offered);
    CompletingWindow fixture;
    for (const char* entry :
         {"dev/ttyUSB10", "dev/ttyUSB2", "dev/ttyUSB0", "dev/ttyACM0", "dev/ttyS0", "dev/ttyprintk",
          "dev/null", "dev/serial/by-id/usb-Bench_Adapter_01-if00-port0 -> ../../ttyUSB0"}) {
        fixture.Add(QString::fromLatin1(entry));
    }
    fixture.box()->clear();
    QTest::keyClicks(fixture.box(), typed);
    QCOMPARE(fixture.box()->text(), typed); // the box takes what is typed, as it is
    QCOMPARE(fixture.Inserted(), offered);
}

// Down on the box shows every device, the stable names first with the device each one
// names now; with text that some start with, those.
void TestPortCompletions::downKeyOffersEveryDevice() {
    CompletingWindow fixture;
    fixture.Add("dev/ttyUSB0");
    fixture.Add("dev/ttyACM3");
    fixture.Add("dev/serial/by-id/usb-Bench_Adapter_01-if00-port0 -> ../../ttyUSB0");
    QCOMPARE(fixture.box()->text(), QStringLiteral("Serial Port Name"));
    QTest::keyClick(fixture.box(), Qt::Key_Down);
    QCOMPARE(fixture.Shown(), (QStringList{kById + QString::fromUtf8(" \u2192 /dev/ttyUSB0"),
                                           "/dev/ttyUSB0", "/dev/ttyACM3"}));
    QCOMPARE(fixture.Inserted(), (QStringList{kById, "/dev/ttyUSB0", "/dev/ttyACM3"}));
    QCOMPARE(fixture.box()->text(), QStringLiteral("Serial Port Name"));

    QTest::keyClick(fixture.completer()->popup(), Qt::Key_Escape);
    QVERIFY(!fixture.PopupShown());
    fixture.box()->setText(QStringLiteral("/dev/ttyA"));
    QTest::keyClick(fixture.box(), Qt::Key_Down);
    QCOMPARE(fixture.Inserted(), QStringList{"/dev/ttyACM3"});
}

// Each opening looks again: an adapter plugged in since shows, one pulled out is gone.
void TestPortCompletions::listFollowsPluggedDevices() {
    CompletingWindow fixture;
    fixture.Add("dev/ttyUSB0");
    QTest::keyClick(fixture.box(), Qt::Key_Down);
    QCOMPARE(fixture.Inserted(), QStringList{"/dev/ttyUSB0"});
    QTest::keyClick(fixture.completer()->popup(), Qt::Key_Escape);

    fixture.Add("dev/ttyACM0");
    fixture.Remove("dev/ttyUSB0");
    QTest::keyClick(fixture.box(), Qt::Key_Down);
    QCOMPARE(fixture.Inserted(), QStringList{"/dev/ttyACM0"});
    QTest::keyClick(fixture.completer()->popup(), Qt::Key_Escape);

    // While typing, too.
    fixture.Add("dev/ttyACM1");
    fixture.box()->clear();
    QTest::keyClicks(fixture.box(), QStringLiteral("/dev/ttyA"));
    QCOMPARE(fixture.Inserted(), (QStringList{"/dev/ttyACM0", "/dev/ttyACM1"}));
}

void TestPortCompletions::choosingPutsThePathOnly() {
    CompletingWindow fixture;
    QVERIFY(fixture.box()->hasFocus());
    fixture.Add("dev/ttyUSB0");
    fixture.Add("dev/serial/by-id/usb-Bench_Adapter_01-if00-port0 -> ../../ttyUSB0");
    QTest::keyClick(fixture.box(), Qt::Key_Down);
    QAbstractItemView* popup = fixture.completer()->popup();
    QTest::keyClick(popup, Qt::Key_Down); // onto the first line
    QTest::keyClick(popup, Qt::Key_Return);
    QVERIFY(!fixture.PopupShown());
    QCOMPARE(fixture.box()->text(), kById);
}

// A name no device has (a pseudo-terminal's link, "COM3") is typed and kept as it is.
void TestPortCompletions::anyTextStays() {
    CompletingWindow fixture;
    fixture.Add("dev/ttyUSB0");
    fixture.box()->clear();
    QTest::keyClicks(fixture.box(), QStringLiteral("/dev/ttyUSB"));
    QVERIFY(fixture.PopupShown());
    QTest::keyClicks(fixture.box(), QStringLiteral("9"));
    QVERIFY(!fixture.PopupShown());
    QTest::keyClick(fixture.box(), Qt::Key_Return);
    QCOMPARE(fixture.box()->text(), QStringLiteral("/dev/ttyUSB9"));
}

QTEST_MAIN(TestPortCompletions)
#include "test_port_completions.moc"
