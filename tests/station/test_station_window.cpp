// kzd-station's window against simulated boards on pseudo-terminals: a scan to its
// verdict, slots side by side (one slow), a serial of no variant or of two, a port that
// cannot be opened, the window closed during a check, and a station without a slot.

#include "sim_process.h"
#include "station/slot_panel.h"
#include "station/station_setup.h"
#include "station/station_window.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

using kzd::testing::SimProcess;

namespace {

// Generous: a check of ten frames takes a second; a loaded machine many more.
constexpr int kVerdictMs = 60000;

// A simulated board with its link in `dir`.
struct Board {
    Board(const QTemporaryDir& dir, const QString& name, const QStringList& options)
        : Link(dir.filePath(name)), Sim(QStringList{"--link", Link, "--verbose"} + options) {
        Ready = !Sim.ReadLine().isEmpty();
    }
    QString Link;
    SimProcess Sim;
    bool Ready = false;
};

// A station in a temporary folder: its station file in etc/, its records in records/, its
// spool under state/, all named to the program through its environment.
struct Station {
    QTemporaryDir Dir;
    QString Records = Dir.filePath("records");

    Station() {
        QDir(Dir.path()).mkpath("etc");
        QDir(Dir.path()).mkpath("config");
        QDir(Dir.path()).mkpath("records");
        qputenv("KZD_PANEL_ETC", Dir.filePath("etc").toUtf8());
        qputenv("XDG_CONFIG_HOME", Dir.filePath("config").toUtf8());
        qputenv("XDG_STATE_HOME", Dir.filePath("state").toUtf8());
    }
    // The station file: `text` after the station's name and record folder, "@DIR@" the
    // station's folder.
    bool File(QByteArray text) const {
        QFile file(Dir.filePath("etc/station.toml"));
        text = "station = \"bench-7\"\nrecord_folder = \"" + Records.toUtf8() + "\"\n" +
               text.replace("@DIR@", Dir.path().toUtf8());
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }
    QString Limits(const QString& name, const QByteArray& text) const {
        QFile file(Dir.filePath(name));
        (void)file.open(QIODevice::WriteOnly);
        (void)file.write(text);
        return file.fileName();
    }
    // The station's record lines, the header left out.
    QStringList RecordLines() const {
        QFile file(Records + "/bench-7.csv");
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        return lines.mid(1);
    }
    std::unique_ptr<kzd::StationWindow> Window() const {
        auto window = std::make_unique<kzd::StationWindow>(
            kzd::LoadStationSetup(kzd::StationFilesOfEnvironment()));
        window->show();
        return window;
    }
};

QByteArray SlotTable(const QString& name, const QString& port) {
    return "[[slot]]\nname = \"" + name.toUtf8() + "\"\nport = \"" + port.toUtf8() + "\"\n";
}

QLabel* Part(kzd::SlotPanel* slot, const char* name) {
    return slot->findChild<QLabel*>(name);
}

void Scan(kzd::SlotPanel* slot, const QString& serial) {
    slot->ScanField()->setFocus();
    QTest::keyClicks(slot->ScanField(), serial);
    QTest::keyClick(slot->ScanField(), Qt::Key_Return);
}

bool Checking(kzd::SlotPanel* slot) {
    return Part(slot, "verdict")->text() == "CHECKING";
}

} // namespace

class TestStationWindow : public QObject {
    Q_OBJECT
private slots:
    void scanToVerdict_data();
    void scanToVerdict();
    void slotsSideBySide();
    void variantByPattern_data();
    void variantByPattern();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void closedDuringACheck_data();
    void closedDuringACheck();
    void stationWithoutASlot_data();
    void stationWithoutASlot();
};

// A scan starts the check; the verdict's word and tone, what it says under it, and the
// record line; the scan field is empty again for the next board.
void TestStationWindow::scanToVerdict_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("tone");
    QTest::addColumn<QString>("details"); // a part of them
    QTest::newRow("a good board") << QStringList{} << "PASS"
                                  << "pass"
                                  << "";
    QTest::newRow("supplies out of their windows") << QStringList{"--supplies-out"} << "FAIL"
                                                   << "fail"
                                                   << "+50V 38.9";
    QTest::newRow("a fault flag") << QStringList{"--flags", "0x04"} << "FAIL"
                                  << "fail"
                                  << "Fault";
    QTest::newRow("a board that never answers") << QStringList{"--silent"} << "NO-ANSWER"
                                                << "attention"
                                                << "Is the board seated? Is the cable in?";
}

void TestStationWindow::scanToVerdict() {
    QFETCH(QStringList, board);
    QFETCH(QString, word);
    QFETCH(QString, tone);
    QFETCH(QString, details);
    Station station;
    Board sim(station.Dir, "left", board);
    QVERIFY(sim.Ready);
    QVERIFY(station.File(SlotTable("left", sim.Link)));
    const auto window = station.Window();
    QCOMPARE(window->Slots().size(), std::size_t{1});
    kzd::SlotPanel* slot = window->Slots().front();
    Scan(slot, "SN-0001");
    QCOMPARE(slot->ScanField()->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(Part(slot, "verdict")->text(), word, kVerdictMs);
    QCOMPARE(Part(slot, "verdict")->property("tone").toString(), tone);
    QVERIFY2(Part(slot, "details")->text().contains(details),
             qPrintable(Part(slot, "details")->text()));
    // The verdict stays; its record line is written.
    QTRY_VERIFY_WITH_TIMEOUT(!slot->Check().Busy(), kVerdictMs);
    QCOMPARE(Part(slot, "verdict")->text(), word);
    const QStringList lines = station.RecordLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(",SN-0001,") && lines[0].contains("," + word + ","),
             qPrintable(lines[0]));
    QVERIFY(window->findChild<QLabel*>("today")->text().contains("today: "));
    QVERIFY2(window->findChild<QLabel*>("last")->text().contains("SN-0001 " + word + " (left)"),
             qPrintable(window->findChild<QLabel*>("last")->text()));
}

// Three slots, three boards: the good and the failing one get their verdicts while the
// slow one is still being checked; then the slow one passes too. Each record line once.
void TestStationWindow::slotsSideBySide() {
    Station station;
    Board good(station.Dir, "good", {});
    Board bad(station.Dir, "bad", {"--supplies-out"});
    // A frame every 2 s on its own clock: its ten frames take twenty seconds.
    Board slow(station.Dir, "slow", {"--period", "2000"});
    QVERIFY(good.Ready && bad.Ready && slow.Ready);
    QVERIFY(station.File(SlotTable("good", good.Link) + SlotTable("bad", bad.Link) +
                         SlotTable("slow", slow.Link)));
    const auto window = station.Window();
    QCOMPARE(window->Slots().size(), std::size_t{3});
    kzd::SlotPanel* slowSlot = window->Slots()[2];
    Scan(slowSlot, "SN-SLOW");
    Scan(window->Slots()[0], "SN-GOOD");
    Scan(window->Slots()[1], "SN-BAD");
    QTRY_COMPARE_WITH_TIMEOUT(Part(window->Slots()[0], "verdict")->text(), QString("PASS"),
                              kVerdictMs);
    QTRY_COMPARE_WITH_TIMEOUT(Part(window->Slots()[1], "verdict")->text(), QString("FAIL"),
                              kVerdictMs);
    QVERIFY2(Checking(slowSlot), qPrintable(Part(slowSlot, "verdict")->text()));
    // A scan into a slot that is still checking starts nothing and leaves its check be.
    Scan(slowSlot, "SN-EARLY");
    QVERIFY(Checking(slowSlot));
    QVERIFY2(Part(slowSlot, "status")->text().startsWith("SN-EARLY: not checked"),
             qPrintable(Part(slowSlot, "status")->text()));
    QTRY_COMPARE_WITH_TIMEOUT(Part(slowSlot, "verdict")->text(), QString("PASS"), kVerdictMs);
    QTRY_VERIFY_WITH_TIMEOUT(!slowSlot->Check().Busy(), kVerdictMs);
    const QStringList lines = station.RecordLines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.filter(",SN-GOOD,").size(), 1);
    QCOMPARE(lines.filter(",SN-BAD,").filter(",FAIL,").size(), 1);
    QCOMPARE(lines.filter(",SN-SLOW,").filter(",PASS,").size(), 1);
    QCOMPARE(lines.filter(",SN-EARLY,").size(), 0);
    QVERIFY2(window->findChild<QLabel*>("today")->text().contains(
                 "3 boards, first pass 66 % (2 of 3), 1 failure"),
             qPrintable(window->findChild<QLabel*>("today")->text()));
}

// The serial's pattern chooses the variant; a serial of none or of two is refused in its
// slot and the board never sees a control frame.
void TestStationWindow::variantByPattern_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("said"); // in the details, or the variant line for a check
    QTest::newRow("the second variant") << "B7-0001"
                                        << "PASS"
                                        << "variant KZD-B7, version 2";
    QTest::newRow("no variant") << "C9-0001"
                                << "NOT CHECKED"
                                << "the serial C9-0001 is of none of this station's variants";
    QTest::newRow("two variants") << "A2-0043"
                                  << "NOT CHECKED"
                                  << "the serial A2-0043 matches 2 variants";
}

void TestStationWindow::variantByPattern() {
    QFETCH(QString, serial);
    QFETCH(QString, word);
    QFETCH(QString, said);
    Station station;
    station.Limits("a2.toml", "variant = \"KZD-A2\"\nserial_pattern = 'A2-\\d{4}'\n");
    station.Limits("b7.toml", "variant = \"KZD-B7\"\nversion = \"2\"\n"
                              "serial_pattern = 'B7-\\d{4}|A2-0043'\n");
    Board sim(station.Dir, "left", {});
    QVERIFY(sim.Ready);
    QVERIFY(station.File("limits = [\"@DIR@/a2.toml\", \"@DIR@/b7.toml\"]\n" +
                         SlotTable("left", sim.Link)));
    const auto window = station.Window();
    kzd::SlotPanel* slot = window->Slots().front();
    QCOMPARE(Part(slot, "variant")->text(), QString("variants: KZD-A2, KZD-B7"));
    Scan(slot, serial);
    QTRY_COMPARE_WITH_TIMEOUT(Part(slot, "verdict")->text(), word, kVerdictMs);
    QTRY_VERIFY_WITH_TIMEOUT(!slot->Check().Busy(), kVerdictMs);
    if (word == "PASS") {
        QVERIFY2(Part(slot, "variant")->text().startsWith(said),
                 qPrintable(Part(slot, "variant")->text()));
        QCOMPARE(station.RecordLines().size(), 1);
        return;
    }
    QCOMPARE(Part(slot, "verdict")->property("tone").toString(), QString("attention"));
    QVERIFY2(Part(slot, "details")->text().startsWith(said),
             qPrintable(Part(slot, "details")->text()));
    QCOMPARE(station.RecordLines(), QStringList());
    QVERIFY(sim.Sim.Stop());
    QVERIFY2(!sim.Sim.ErrorOutput().contains("control frame"), qPrintable(sim.Sim.ErrorOutput()));
}

// A port that is not there, and one another program holds: PORT-ERROR in amber with what
// to do, the holder named, and the attempt recorded.
void TestStationWindow::portThatCannotBeOpened_data() {
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("said");
    QTest::newRow("no such port") << false << "There is no such device";
    QTest::newRow("held by another program") << true << "test_station_window, process";
}

void TestStationWindow::portThatCannotBeOpened() {
    QFETCH(bool, held);
    QFETCH(QString, said);
    Station station;
    std::unique_ptr<Board> sim;
    QString port = station.Dir.filePath("gone");
    int holder = -1;
    if (held) {
        sim = std::make_unique<Board>(station.Dir, "left", QStringList{});
        QVERIFY(sim->Ready);
        port = sim->Link;
        holder = ::open(port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    QVERIFY(station.File(SlotTable("left", port)));
    const auto window = station.Window();
    kzd::SlotPanel* slot = window->Slots().front();
    Scan(slot, "SN-0002");
    QTRY_COMPARE_WITH_TIMEOUT(Part(slot, "verdict")->text(), QString("PORT-ERROR"), kVerdictMs);
    QCOMPARE(Part(slot, "verdict")->property("tone").toString(), QString("attention"));
    const QString details = Part(slot, "details")->text();
    QVERIFY2(details.startsWith("Is the board seated? Is the cable in?\n"), qPrintable(details));
    QVERIFY2(details.contains(said), qPrintable(details));
    QTRY_VERIFY_WITH_TIMEOUT(!slot->Check().Busy(), kVerdictMs);
    QCOMPARE(station.RecordLines().filter(",PORT-ERROR,").size(), 1);
    if (holder >= 0) {
        ::close(holder);
    }
}

// Closing the window during a check stops it at its next poll; the attempt is recorded
// STOPPED and the window is gone once it is.
void TestStationWindow::closedDuringACheck_data() {
    QTest::addColumn<int>("signal"); // 0: the window's own close
    QTest::addColumn<QString>("reason");
    QTest::newRow("the close button") << 0 << "stopped by closing the window after ";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "stopped by SIGTERM after ";
}

void TestStationWindow::closedDuringACheck() {
    QFETCH(int, signal);
    QFETCH(QString, reason);
    Station station;
    Board slow(station.Dir, "slow", {"--period", "2000"});
    QVERIFY(slow.Ready);
    QVERIFY(station.File(SlotTable("slow", slow.Link)));
    auto window = station.Window();
    kzd::SlotPanel* slot = window->Slots().front();
    Scan(slot, "SN-0003");
    // A frame judged: the check is well under way.
    QTRY_VERIFY_WITH_TIMEOUT(slot->findChild<QProgressBar*>("progress")->value() >= 1, kVerdictMs);
    if (signal == 0) {
        QVERIFY(window->close());
    } else {
        window->CloseBySignal(signal);
        QVERIFY(!window->isVisible());
    }
    QVERIFY(!slot->Check().Busy());
    const QStringList lines = station.RecordLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(",SN-0003,") && lines[0].contains(",STOPPED,"),
             qPrintable(lines[0]));
    // The reason names what stopped it: the window's close, or the signal that closed it.
    QVERIFY2(lines[0].contains("," + reason), qPrintable(lines[0]));
    window.reset();
    QVERIFY(slow.Sim.Stop());
}

// No slot, or a station file that cannot be used: one message that says what to mend,
// and nothing to scan into.
void TestStationWindow::stationWithoutASlot_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("said");
    QTest::newRow("no slot") << QByteArray() << "This station has no slot. Add one [[slot]]";
    QTest::newRow("a slot without its port")
        << QByteArray("[[slot]]\nname = \"left\"\n")
        << "station.toml:3:1: slot 1 needs both name and port (port is missing)";
    QTest::newRow("a limits file that is not there")
        << QByteArray("limits = \"@DIR@/none.toml\"\n[[slot]]\nname = \"a\"\nport = \"/dev/a\"\n")
        << "none.toml: cannot be read";
}

void TestStationWindow::stationWithoutASlot() {
    QFETCH(QByteArray, file);
    QFETCH(QString, said);
    Station station;
    QVERIFY(station.File(file));
    const auto window = station.Window();
    QVERIFY(window->Slots().empty());
    const auto* problem = window->findChild<QLabel*>("problem");
    QVERIFY(problem != nullptr);
    QVERIFY2(problem->text().contains(said), qPrintable(problem->text()));
    QVERIFY(window->findChildren<QLineEdit*>().isEmpty());
}

QTEST_MAIN(TestStationWindow)
#include "test_station_window.moc"
