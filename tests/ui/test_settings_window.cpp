#include "board_session.h"
#include "caught_signals.h"
#include "settings/settings_places.h"
#include "ui/panel_app.h"
#include "ui/up_down.h"
#include "window_fixture.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using kzd::testing::BoardSession;
using kzd::testing::WindowFixture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// This test owns the directory its executable lives in: the panel keeps its settings
// beside the executable.
std::string SettingsPath() {
    return kzd::SettingsFileNameFor(kzd::ExecutableDirectory());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// For a run of the panel's event loop that should end by itself: past the deadline the
// windows are closed and the loop is told to stop, so that a run that does not end fails
// its case in seconds instead of holding the suite until CTest gives up on it.
class LoopDeadline {
public:
    explicit LoopDeadline(std::chrono::milliseconds limit = 10s) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            expired_ = true;
            QApplication::closeAllWindows();
            QCoreApplication::exit(0);
        });
        timer_.start(limit);
    }

    bool Expired() const { return expired_; }

private:
    QTimer timer_;
    bool expired_ = false;
};

constexpr const char* kLoopDidNotEnd = "the event loop did not end by itself";

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { init(); }

    void settingsPathIsBesideTheExecutable();
    void noFileGivesDefaults();
    void fileIsShown_data();
    void fileIsShown();
    void talkOpensTheLoadedBytes();
    void designTextIsReplacedByTyping_data();
    void designTextIsReplacedByTyping();
    void invalidFileIsKeptAside();
    void loadErrorSaysWhere_data();
    void loadErrorSaysWhere();
    void mutedChannelIsSavedAsZero();
    void endingFromTheReportStillSaves();
    void endingFromARunningHandler();
    void failedSaveExitsWithOne();
    void signalEndsLikeClosing_data();
    void signalEndsLikeClosing();
};

void TestSettingsWindow::init() {
    fs::remove(SettingsPath());
    fs::remove(SettingsPath() + ".bad");
}

void TestSettingsWindow::settingsPathIsBesideTheExecutable() {
    WindowFixture fixture;
    fixture.window->FormCreate();
    const QString expected = QCoreApplication::applicationDirPath() + "/Settings.txt";
    QCOMPARE(QString::fromStdString(fixture.window->State().SettingsFileName.str()), expected);
}

void TestSettingsWindow::noFileGivesDefaults() {
    {
        WindowFixture fixture;
        fixture.window->FormCreate();
        QCOMPARE(fixture.Text("TbxSerialPortName"), QStringLiteral("Serial Port Name"));
        QCOMPARE(fixture.Text("TbxBas"), QStringLiteral(" 0.0"));
        QCOMPARE(fixture.Text("TbxMid"), QStringLiteral(" 0.0"));
        QVERIFY(fixture.reported.isEmpty());
        QVERIFY(!fs::exists(SettingsPath()));
        fixture.window->FormDestroy();
    }
    QCOMPARE(ReadFile(SettingsPath()), std::string("Serial Port Name\n192\n192\n"));
}

void TestSettingsWindow::designTextIsReplacedByTyping_data() {
    QTest::addColumn<QByteArray>("file"); // empty: none
    QTest::addColumn<bool>("designText"); // the box shows "Serial Port Name"
    QTest::newRow("no settings file") << QByteArray() << true;
    QTest::newRow("a file that failed to load") << QByteArray("/dev/ttyS1\nx\n1\n") << true;
    QTest::newRow("a loaded path") << QByteArray("/dev/ttyACM0\n192\n192\n") << false;
}

void TestSettingsWindow::designTextIsReplacedByTyping() {
    QFETCH(QByteArray, file);
    QFETCH(bool, designText);
    if (!file.isEmpty()) {
        WriteFile(SettingsPath(), file.toStdString());
    }
    WindowFixture fixture;
    fixture.report.Run([&] { fixture.window->FormCreate(); }); // a load error is reported
    fixture.window->show();
    QVERIFY(QTest::qWaitForWindowActive(fixture.window.get()));
    auto* box = fixture.Find<QLineEdit>("TbxSerialPortName");
    const QString shown = box->text();
    QCOMPARE(shown == QLatin1String("Serial Port Name"), designText);
    const QPoint middle(box->width() / 2, box->height() / 2);

    // The first click into the box, in the middle of its text.
    QTest::mouseClick(box, Qt::LeftButton, {}, middle);
    QVERIFY(box->hasFocus());
    QCOMPARE(box->selectedText(), designText ? shown : QString());
    QTest::keyClicks(box, QStringLiteral("/dev/ttyUSB0"));
    if (designText) {
        QCOMPARE(box->text(), QStringLiteral("/dev/ttyUSB0"));
    } else { // typed where the click put the cursor
        QCOMPARE(box->text().size(), shown.size() + 12);
        QVERIFY(box->text().contains(QStringLiteral("/dev/ttyUSB0")));
    }

    // What the operator typed is edited as usual: a click after leaving the box puts the
    // cursor where it lands.
    fixture.Find("ButtStore")->setFocus();
    const QString typed = box->text();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    QVERIFY(box->hasFocus());
    QCOMPARE(box->selectedText(), QString());
    QTest::keyClicks(box, QStringLiteral("x"));
    QCOMPARE(box->text().size(), typed.size() + 1);
    QCOMPARE(box->text().remove(QLatin1Char('x')), typed);
}

void TestSettingsWindow::fileIsShown_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("bass");
    QTest::addColumn<QString>("mid");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("LF") << QByteArray("/dev/ttyUSB0\n200\n180\n") << "/dev/ttyUSB0"
                        << " 4.0"
                        << "-6.0" << QByteArray("/dev/ttyUSB0\n200\n180\n");
    QTest::newRow("CR LF") << QByteArray("/dev/ttyUSB0\r\n200\r\n180\r\n") << "/dev/ttyUSB0"
                           << " 4.0"
                           << "-6.0" << QByteArray("/dev/ttyUSB0\n200\n180\n");
    QTest::newRow("0200 with CR LF") << QByteArray("p\r\n0200\r\n$C0\r\n") << "p"
                                     << " 4.0"
                                     << " 0.0" << QByteArray("p\n200\n192\n");
    QTest::newRow("empty") << QByteArray() << ""
                           << "-96.0"
                           << "-96.0" << QByteArray("\n0\n0\n");
    QTest::newRow("blanks kept") << QByteArray(" /dev/x \n1\n2\n") << " /dev/x "
                                 << "-95.5"
                                 << "-95.0" << QByteArray(" /dev/x \n1\n2\n");
    // A path is bytes: one that is not valid UTF-8 has no exact text, and comes back from
    // the save unchanged while the operator leaves the box alone.
    const QByteArray notUtf8 = "/dev/ttyUSB\xe9\xff";
    QTest::newRow("not UTF-8") << notUtf8 + "\n200\n100\n"
                               << QFile::decodeName(notUtf8) << " 4.0"
                               << "-46.0" << notUtf8 + "\n200\n100\n";
    // The 255-byte cut can split a character; the half that is kept stays as it is.
    const QByteArray cut = QByteArray(254, 'a') + "\xC3";
    QTest::newRow("cut inside a character") << cut + "\xA9tail\n200\n100\n"
                                            << QFile::decodeName(cut) << " 4.0"
                                            << "-46.0" << cut + "\n200\n100\n";
}

void TestSettingsWindow::fileIsShown() {
    QFETCH(QByteArray, file);
    QFETCH(QString, port);
    QFETCH(QString, bass);
    QFETCH(QString, mid);
    QFETCH(QByteArray, saved);
    WriteFile(SettingsPath(), file.toStdString());
    {
        WindowFixture fixture;
        fixture.window->FormCreate();
        QVERIFY(fixture.reported.isEmpty());
        QCOMPARE(fixture.Text("TbxSerialPortName"), port);
        // A path wider than the box shows its start.
        QCOMPARE(fixture.Find<QLineEdit>("TbxSerialPortName")->cursorPosition(), 0);
        QCOMPARE(fixture.Text("TbxBas"), bass);
        QCOMPARE(fixture.Text("TbxMid"), mid);
        const auto& state = fixture.window->State();
        QCOMPARE(state.BassLevel, fixture.Find<kzd::UpDown>("UDbas")->position());
        QCOMPARE(state.MidLevel, fixture.Find<kzd::UpDown>("UDmid")->position());
        fixture.window->FormDestroy();
    }
    QCOMPARE(ReadFile(SettingsPath()), saved.toStdString());
}

// The loaded path reaches the port byte for byte: here a link whose name is not valid
// UTF-8, to the simulated board's terminal.
void TestSettingsWindow::talkOpensTheLoadedBytes() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string port = dir.path().toStdString() + "/tty\xe9\xff";
    WriteFile(SettingsPath(), port + "\n192\n192\n");
    BoardSession session({});
    QVERIFY(session.reported.isEmpty());
    QVERIFY(!session.DevicePath().isEmpty());
    QCOMPARE(::symlink(session.link.toLocal8Bit().constData(), port.c_str()), 0);

    QString dialog;
    dialog = kzd::testing::DismissDialogWhile([&] { QVERIFY(session.SetTalk(true)); }, 1000);
    QCOMPARE(dialog, QString());
    QVERIFY(session.window->IsTalking());
    QVERIFY(session.WaitForStatus());
    QCOMPARE(session.window->State().PortName.str(), port);
    session.SetTalk(false);
    session.window->FormDestroy();
    QCOMPARE(ReadFile(SettingsPath()), port + "\n192\n192\n");
}

void TestSettingsWindow::invalidFileIsKeptAside() {
    const std::string bad = "/dev/ttyUSB0\n200dB\n180\n";
    WriteFile(SettingsPath(), bad);
    {
        WindowFixture fixture;
        QVERIFY(!fixture.report.Run([&] { fixture.window->FormCreate(); }));
        QCOMPARE(fixture.reported, QStringList{QStringLiteral("Invalid input")});
        // Nothing of the file is applied, and the levels match the spinners.
        QCOMPARE(fixture.Text("TbxSerialPortName"), QStringLiteral("Serial Port Name"));
        QCOMPARE(fixture.Text("TbxBas"), QStringLiteral(" 0.0"));
        QCOMPARE(fixture.Text("TbxMid"), QStringLiteral(" 0.0"));
        QCOMPARE(int(fixture.window->State().BassLevel), 192);
        QCOMPARE(int(fixture.window->State().MidLevel), 192);
        QCOMPARE(fixture.window->State().PortName.str(), std::string());
        QCOMPARE(ReadFile(SettingsPath()), bad);
        fixture.window->FormDestroy();
    }
    QCOMPARE(ReadFile(SettingsPath() + ".bad"), bad);
    QCOMPARE(ReadFile(SettingsPath()), std::string("Serial Port Name\n192\n192\n"));

    // The next start reads the new file and leaves the kept one alone.
    {
        WindowFixture fixture;
        fixture.window->FormCreate();
        QVERIFY(fixture.reported.isEmpty());
        fixture.window->FormDestroy();
    }
    QCOMPARE(ReadFile(SettingsPath() + ".bad"), bad);
}

void TestSettingsWindow::loadErrorSaysWhere_data() {
    QTest::addColumn<QByteArray>("file"); // empty: a pipe in its place
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("kept");
    QTest::newRow("bass line") << QByteArray("/dev/ttyUSB0\n200dB\n180\n") << "Invalid input"
                               << ", line 2." << true;
    QTest::newRow("mid line after blank lines")
        << QByteArray("/dev/ttyUSB0\r\n200\r\n\r\n1.5\r\n") << "Invalid input"
        << ", line 4." << true;
    // A pipe is no file: it is refused unread, and there is nothing to keep.
    QTest::newRow("pipe") << QByteArray() << "Access denied"
                          << "." << false;
}

// The message stays as it is; under it, the file and the line, and where the file is
// kept so that the save at the end does not overwrite it.
void TestSettingsWindow::loadErrorSaysWhere() {
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QFETCH(QString, where);
    QFETCH(bool, kept);
    if (file.isEmpty()) {
        QCOMPARE(::mkfifo(SettingsPath().c_str(), 0600), 0);
    } else {
        WriteFile(SettingsPath(), file.toStdString());
    }
    WindowFixture fixture;
    QVERIFY(!fixture.report.Run([&] { fixture.window->FormCreate(); }));
    QCOMPARE(fixture.reported, QStringList{message});
    const QString path = QString::fromStdString(SettingsPath());
    const QStringList details = fixture.reportedDetails.value(0).split('\n');
    QCOMPARE(details.value(0), "Settings file: " + path + where);
    if (kept) {
        QCOMPARE(details.value(1), "When the panel closes, this file is kept as " + path +
                                       ".bad and the settings are saved anew.");
    }
    QCOMPARE(details.size(), kept ? 2 : 1);
}

void TestSettingsWindow::mutedChannelIsSavedAsZero() {
    WriteFile(SettingsPath(), "/dev/x\n200\n180\n");
    {
        WindowFixture fixture;
        fixture.window->FormCreate();
        QTest::mouseClick(fixture.Find<QPushButton>("ButtMuteBas"), Qt::LeftButton);
        fixture.Find<QLineEdit>("TbxSerialPortName")->setText(QStringLiteral("/dev/y"));
        fixture.Find<QLineEdit>("TbxOS")->setText(QStringLiteral("typed"));
        fixture.window->FormDestroy();
    }
    QCOMPARE(ReadFile(SettingsPath()), std::string("/dev/y\n0\n180\n"));
}

void TestSettingsWindow::endingFromTheReportStillSaves() {
    const std::string bad = "p\n-1\n";
    WriteFile(SettingsPath(), bad);
    kzd::ErrorReport report;
    QStringList reported;
    report.SetPrompt([&](const QString& message) {
        reported << message;
        return true; // end the program
    });
    const LoopDeadline deadline;
    const int status = kzd::RunPanel(report);
    QVERIFY2(!deadline.Expired(), kLoopDidNotEnd);
    QCOMPARE(status, 0);
    QCOMPARE(reported, QStringList{QStringLiteral("Invalid input")});
    QCOMPARE(ReadFile(SettingsPath() + ".bad"), bad);
    QCOMPARE(ReadFile(SettingsPath()), std::string("Serial Port Name\n192\n192\n"));
}

void TestSettingsWindow::endingFromARunningHandler() {
    kzd::ErrorReport report;
    QStringList reported;
    report.SetPrompt([&](const QString& message) {
        reported << message;
        return true;
    });
    bool handlerGoesOn = false;
    QTimer::singleShot(50, [&] {
        QVERIFY(kzd::FrmMain != nullptr && kzd::FrmMain->isVisible());
        kzd::FrmMain->findChild<QLineEdit*>("TbxSerialPortName")->setText("/dev/chosen");
        report.Run([] { throw std::runtime_error("Disk Full"); });
        handlerGoesOn = true; // ending waits for the handler that asked for it to return
    });
    const LoopDeadline deadline;
    const int status = kzd::RunPanel(report);
    QVERIFY2(!deadline.Expired(), kLoopDidNotEnd);
    QCOMPARE(status, 0);
    QVERIFY(handlerGoesOn);
    QCOMPARE(reported, QStringList{QStringLiteral("Disk Full")});
    QCOMPARE(ReadFile(SettingsPath()), std::string("/dev/chosen\n192\n192\n"));
}

void TestSettingsWindow::failedSaveExitsWithOne() {
    // A link into a directory that does not exist: nothing to load, and no save.
    fs::create_symlink("/nonexistent-kzd-dir/Settings.txt", SettingsPath());
    kzd::ErrorReport report;
    QStringList reported;
    report.SetPrompt([&](const QString& message) {
        reported << message;
        return false;
    });
    QTimer::singleShot(50, [] { QApplication::closeAllWindows(); });
    const LoopDeadline deadline;
    const int status = kzd::RunPanel(report);
    QVERIFY2(!deadline.Expired(), kLoopDidNotEnd);
    QCOMPARE(status, 1);
    QVERIFY(reported.isEmpty()); // the ending reports to standard error, not in a box
    QVERIFY(fs::is_symlink(SettingsPath()));
}

void TestSettingsWindow::signalEndsLikeClosing_data() {
    QTest::addColumn<QString>("signal");
    QTest::newRow("TERM") << "TERM";
    QTest::newRow("INT") << "INT";
    QTest::newRow("HUP") << "HUP";
}

// The real program, copied and started through a symbolic link: it keeps its settings
// beside the real file, and a quit signal ends it like closing the window.
void TestSettingsWindow::signalEndsLikeClosing() {
    QFETCH(QString, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString real = dir.filePath("real");
    const QString link = dir.filePath("link");
    QVERIFY(QDir().mkpath(real) && QDir().mkpath(link));
    QVERIFY(QFile::copy(QStringLiteral(KZD_PANEL_PATH), real + "/kzd-panel"));
    QVERIFY(QFile::link(real + "/kzd-panel", link + "/kzd-panel"));
    WriteFile((real + "/Settings.txt").toStdString(), "/dev/kept\n7\n9\n");

    QProcess panel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    panel.setProcessEnvironment(environment);
    panel.start(link + "/kzd-panel", {});
    QVERIFY(panel.waitForStarted(10000));
    // Any moment after the handlers are in place will do: an early signal is kept until
    // the loop runs. Before them the default action ends it (nothing has been loaded yet).
    const int number = signal == "TERM" ? SIGTERM : signal == "INT" ? SIGINT : SIGHUP;
    QVERIFY(kzd::test::WaitUntilCatches(panel.processId(), number, 30000));
    QProcess::execute("kill", {"-" + signal, QString::number(panel.processId())});
    QVERIFY(panel.waitForFinished(30000));
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 0);
    QCOMPARE(ReadFile((real + "/Settings.txt").toStdString()), std::string("/dev/kept\n7\n9\n"));
    QVERIFY(!QFile::exists(link + "/Settings.txt"));
}

QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
