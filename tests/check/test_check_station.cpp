// kzd-check at a station: the station files in force under the command line, a station
// file that cannot be used, --print-station, the station's record folder (a file of an
// older layout gives way to a new one), and a serial that is not the variant's.

#include "check/spool.h"
#include "check_process.h"
#include "child_process.h"
#include "limits/station_file.h"
#include "text_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using kzd::testing::Board;
using kzd::testing::CheckProcess;
using kzd::testing::CsvRows;
using kzd::testing::Field;
using kzd::testing::LimitsFile;
using kzd::testing::Outcome;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A station in a temporary folder: the machine's station file in etc/, the user's in
// config/kzd-panel/, both named to kzd-check through its environment.
struct Station {
    QTemporaryDir Dir;
    QString Etc = Dir.filePath("etc");
    QString Config = Dir.filePath("config");
    QString MachineFile = Etc + "/station.toml";
    QString UserFile = Config + "/kzd-panel/station.toml";
    QString State = Dir.filePath("state");
    QString Spool = State + "/kzd-panel/spool.jsonl";

    Station() {
        QDir(Dir.path()).mkpath("etc");
        QDir(Dir.path()).mkpath("config/kzd-panel");
    }
    // Each file written when not null; "@DIR@" in them is the station's folder.
    bool Files(const QByteArray& machine, const QByteArray& user) const {
        const auto write = [this](const QString& path, QByteArray text) {
            return text.isNull() || WriteAll(path, text.replace("@DIR@", Dir.path().toUtf8()));
        };
        return write(MachineFile, machine) && write(UserFile, user);
    }
    // `asNobody`: run as the unprivileged user when the tests run as root (GiveToNobody).
    Outcome Run(const QStringList& arguments, bool asNobody = false) const {
        return CheckProcess(arguments,
                            [this, asNobody](QProcess& process) {
                                QProcessEnvironment environment =
                                    QProcessEnvironment::systemEnvironment();
                                environment.insert("KZD_PANEL_ETC", Etc);
                                environment.insert("XDG_CONFIG_HOME", Config);
                                environment.insert("XDG_STATE_HOME", State);
                                process.setProcessEnvironment(environment);
                                if (asNobody) {
                                    process.setChildProcessModifier(
                                        [] { (void)kzd::testing::DropRootInChild(); });
                                }
                            })
            .Wait();
    }
    // A burn-in at the station, stopped by SIGTERM once it has logged its first frame (the
    // header, the start line and a frame), or as it ended by itself: it waits on the
    // watch, not on a duration a loaded machine may spend before its first frame.
    Outcome WatchOneFrame(const QStringList& arguments) const {
        CheckProcess watch(arguments + QStringList{"--watch"}, [this](QProcess& process) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("KZD_PANEL_ETC", Etc);
            environment.insert("XDG_CONFIG_HOME", Config);
            process.setProcessEnvironment(environment);
        });
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kzd::testing::kPatienceMs);
        while (watch.Process().state() != QProcess::NotRunning &&
               !watch.WaitForLines(3, std::chrono::milliseconds(100)) &&
               std::chrono::steady_clock::now() < deadline) {
        }
        if (watch.Process().state() != QProcess::NotRunning) {
            watch.Signal(SIGTERM);
        }
        return watch.Wait();
    }
    // The station's files and the board's line, for a check run as nobody.
    bool GiveToNobody(const Board& board) const {
        const std::string line = QFileInfo(board.Link).canonicalFilePath().toStdString();
        return ::chmod(Dir.path().toLocal8Bit().constData(), 0755) == 0 &&
               ::chmod(board.Dir.path().toLocal8Bit().constData(), 0755) == 0 &&
               (::geteuid() != 0 || ::chown(line.c_str(), kzd::testing::kNobodyId, -1) == 0);
    }
};

} // namespace

class TestCheckStation : public QObject {
    Q_OBJECT
private slots:
    void stationFilesInForce_data();
    void stationFilesInForce();
    void stationFileThatCannotBeUsed_data();
    void stationFileThatCannotBeUsed();
    void printStation();
    void recordFolder();
    void recordOverTheRecordFolder();
    void recordFolderThatCannotBeUsed_data();
    void recordFolderThatCannotBeUsed();
    void serialPattern_data();
    void serialPattern();
    void variantsByPattern_data();
    void variantsByPattern();
};

// The user's file over the machine's key by key, the command line over both.
void TestCheckStation::stationFilesInForce_data() {
    QTest::addColumn<QByteArray>("machine"); // null: no file
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("variant"); // of the limits that judged; empty: none
    const QByteArray machine = "station = \"bench-3\"\noperator = \"Ann\"\n";
    QTest::newRow("the machine's file") << machine << QByteArray() << QStringList{} << "bench-3"
                                        << "Ann"
                                        << "";
    QTest::newRow("the user's over the machine's, key by key")
        << machine << QByteArray("station = \"bench-3b\"\n") << QStringList{} << "bench-3b"
        << "Ann"
        << "";
    QTest::newRow("the command line over both")
        << machine << QByteArray("station = \"bench-3b\"\n")
        << QStringList{"--station", "cli", "--operator", "Bob"} << "cli"
        << "Bob"
        << "";
    QTest::newRow("the station's limits file")
        << QByteArray("station = \"s\"\nlimits = \"@DIR@/a2.toml\"\n") << QByteArray()
        << QStringList{} << "s"
        << ""
        << "KZD-A2";
    QTest::newRow("--limits over the station's")
        << QByteArray("station = \"s\"\nlimits = \"@DIR@/a2.toml\"\n") << QByteArray()
        << QStringList{"--limits", "@DIR@/b7.toml"} << "s"
        << ""
        << "KZD-B7";
    QTest::newRow("limits required, and given by the station")
        << QByteArray("station = \"s\"\nlimits_required = true\n")
        << QByteArray("limits = \"@DIR@/a2.toml\"\n") << QStringList{} << "s"
        << ""
        << "KZD-A2";
    QTest::newRow("limits required, and given by --limits")
        << QByteArray("station = \"s\"\nlimits_required = true\n") << QByteArray()
        << QStringList{"--limits", "@DIR@/b7.toml"} << "s"
        << ""
        << "KZD-B7";
}

void TestCheckStation::stationFilesInForce() {
    QFETCH(QByteArray, machine);
    QFETCH(QByteArray, user);
    QFETCH(QStringList, arguments);
    QFETCH(QString, station);
    QFETCH(QString, who);
    QFETCH(QString, variant);
    Station at;
    QVERIFY(at.Files(machine, user));
    LimitsFile(at.Dir, "variant = \"KZD-A2\"\n", "a2.toml");
    LimitsFile(at.Dir, "variant = \"KZD-B7\"\n", "b7.toml");
    arguments.replaceInStrings("@DIR@", at.Dir.path());
    Board sim({});
    QVERIFY(sim.Ready);
    const Outcome outcome =
        at.Run(QStringList{"--port", sim.Link, "--frames", "2", "--json"} + arguments);
    QCOMPARE(outcome.ExitCode, 0);
    const QJsonObject report = QJsonDocument::fromJson(outcome.Out).object();
    QCOMPARE(report["station"].toString(), station);
    QCOMPARE(report["operator"].toString(), who);
    QCOMPARE(report["limits"].toObject()["variant"].toString(), variant);
}

// A station file that cannot be used, or a check the station does not take, stops before
// the port is opened: status 2, the file, line and column, nothing written.
void TestCheckStation::stationFileThatCannotBeUsed_data() {
    QTest::addColumn<QByteArray>("machine");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message"); // @ETC@, @USER@: the files' paths
    QTest::newRow("a typo in the user's file")
        << QByteArray("station = \"s\"\n") << QByteArray("\noperater = \"Ann\"\n")
        << QStringList{"--serial", "S"}
        << "@USER@:2:1: unknown key operater; the top level takes station, operator, limits, "
           "limits_required, record_folder, database, database_wait, repair_codes, slot";
    QTest::newRow("a wrong type in the machine's file, the user's file good")
        << QByteArray("limits_required = 1\n") << QByteArray("station = \"s\"\n")
        << QStringList{"--serial", "S"}
        << "@ETC@:1:19: limits_required must be true or false, not an integer";
    QTest::newRow("limits required, none given")
        << QByteArray("limits_required = true\n") << QByteArray() << QStringList{"--serial", "S"}
        << "this station judges boards only by a limits file (limits_required = true in "
           "@ETC@): give --limits FILE";
    QTest::newRow("a record folder and no serial")
        << QByteArray("record_folder = \"@DIR@\"\n") << QByteArray() << QStringList{}
        << "the station file @ETC@ keeps a record in @DIR@: a check or a watch needs --serial "
           "(a record line says which board it is)";
}

void TestCheckStation::stationFileThatCannotBeUsed() {
    QFETCH(QByteArray, machine);
    QFETCH(QByteArray, user);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    Station at;
    QVERIFY(at.Files(machine, user));
    message.replace("@ETC@", at.MachineFile)
        .replace("@USER@", at.UserFile)
        .replace("@DIR@", at.Dir.path());
    Board sim({"--verbose"});
    QVERIFY(sim.Ready);
    const QString junit = at.Dir.filePath("board.xml");
    const Outcome outcome =
        at.Run(QStringList{"--port", sim.Link, "--junit", junit, "--json"} + arguments);
    QCOMPARE(outcome.ExitCode, 2);
    QCOMPARE(outcome.Err, "kzd-check: " + message + "\n");
    QVERIFY(outcome.Out.isEmpty());
    QVERIFY(!QFile::exists(junit));
    QCOMPARE(QDir(at.Dir.path()).entryList(QStringList{"*.csv"}, QDir::Files), QStringList{});
    // The board never saw a control frame.
    QVERIFY(sim.Sim.Stop());
    QVERIFY2(!sim.Sim.ErrorOutput().contains("control frame"), qPrintable(sim.Sim.ErrorOutput()));
}

// What is in force and where each value came from; a password is never shown.
void TestCheckStation::printStation() {
    Station at;
    QVERIFY(at.Files("station = \"bench-3\"\nrecord_folder = \"/srv/records\"\n"
                     "database = \"host=db user=kzd password=s3cret\"\nlimits_required = true\n"
                     "database_wait = 2.5\n",
                     "operator = \"Ann\"\nstation = \"bench-3b\"\n"));
    const Outcome outcome = at.Run({"--print-station", "--limits", "/srv/a2.toml"});
    QCOMPARE(outcome.ExitCode, 0);
    QVERIFY(outcome.Err.isEmpty());
    const QStringList lines = TextLines(outcome.Out);
    const auto from = [](const QString& setting, const QString& origin) {
        return setting.leftJustified(31) + " # " + origin;
    };
    QCOMPARE(lines, (QStringList{"# The station settings in force: the command line over " +
                                     at.UserFile + " over " + at.MachineFile + ".",
                                 from("station = \"bench-3b\"", at.UserFile),
                                 from("operator = \"Ann\"", at.UserFile),
                                 from("limits = \"/srv/a2.toml\"", "--limits"),
                                 from("limits_required = true", at.MachineFile),
                                 from("record_folder = \"/srv/records\"", at.MachineFile),
                                 "database = \"host=db user=kzd password=***\" # " + at.MachineFile,
                                 from("database_wait = 2.5", at.MachineFile),
                                 "# repair_codes: not set: a retest's note is typed",
                                 "# slot: none: kzd-station needs at least one [[slot]] with "
                                 "name and port",
                                 "# spool: " + at.Spool, "#   no attempt waits"}));
    // The command line's wait wins over the file's.
    const Outcome given =
        at.Run({"--print-station", "--limits", "/srv/a2.toml", "--database-wait", "0.25"});
    QVERIFY2(QString::fromUtf8(given.Out).contains(from("database_wait = 0.25", "--database-wait") +
                                                   "\n"),
             given.Out.constData());
    QVERIFY(!outcome.Out.contains("s3cret"));

    // What waits in the spool: how many, and the oldest one's time and age.
    kzd::StoredAttempt attempt;
    attempt.Time = std::chrono::system_clock::now() - std::chrono::hours(50);
    for (const char* id : {"a1", "a2", "a3"}) {
        attempt.Id = id;
        kzd::AppendToSpool(at.Spool.toStdString(), attempt);
        attempt.Time += std::chrono::hours(1);
    }
    QVERIFY(WriteAll(at.Spool, ReadAll(at.Spool) + "not json\n"));
    const Outcome waiting = at.Run({"--print-station"});
    QCOMPARE(waiting.ExitCode, 0);
    const QStringList spoolLines = TextLines(waiting.Out).mid(10);
    QCOMPARE(spoolLines.size(), 3);
    QCOMPARE(spoolLines[0], "# spool: " + at.Spool);
    QVERIFY2(QRegularExpression("^#   3 attempts wait for the database; the oldest, of "
                                "\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z, is 2 d [12] h old$")
                 .match(spoolLines[1])
                 .hasMatch(),
             qPrintable(spoolLines[1]));
    QCOMPARE(spoolLines[2],
             "#   1 line is no attempt: the next send moves it to " + at.Spool + ".unreadable");
    // A spool that is not the user's own is named, and the settings still shown.
    QCOMPARE(::chmod((at.State + "/kzd-panel").toLocal8Bit().constData(), 0777), 0);
    const Outcome refused = at.Run({"--print-station"});
    QCOMPARE(refused.ExitCode, 0);
    QVERIFY2(refused.Out.contains("\n#   cannot be used: the spool's folder " + at.State.toUtf8() +
                                  "/kzd-panel may be written by others (mode 0777)"),
             refused.Out.constData());

    // A station of two variants and two slots: the lists and the tables, the tables last
    // (as TOML reads them back).
    Station fixture;
    QVERIFY(fixture.Files("limits = [\"/srv/a2.toml\", \"/srv/b7.toml\"]\n"
                          "repair_codes = [\"R1 replaced fuse\", \"R2 \\\"reflowed\\\" U3\"]\n"
                          "[[slot]]\nname = \"left\"\nport = \"/dev/ttyUSB0\"\n"
                          "[[slot]]\nname = \"right\"\nport = \"/dev/ttyUSB1\"\n",
                          QByteArray()));
    const Outcome slotRun = fixture.Run({"--print-station"});
    QCOMPARE(slotRun.ExitCode, 0);
    const QStringList slotLines = TextLines(slotRun.Out);
    const auto at2 = [&slotLines](const QString& first) {
        const qsizetype i = slotLines.indexOf(first);
        return i < 0 ? QStringList() : slotLines.mid(i, 4);
    };
    QCOMPARE(at2("limits = [                      # " + fixture.MachineFile +
                 ": the serial's pattern chooses"),
             (QStringList{"limits = [                      # " + fixture.MachineFile +
                              ": the serial's pattern chooses",
                          "    \"/srv/a2.toml\",", "    \"/srv/b7.toml\",", "]"}));
    QCOMPARE(at2("repair_codes = [                # " + fixture.MachineFile),
             (QStringList{"repair_codes = [                # " + fixture.MachineFile,
                          "    \"R1 replaced fuse\",", "    \"R2 \\\"reflowed\\\" U3\",", "]"}));
    QCOMPARE(slotLines.mid(slotLines.indexOf(from("[[slot]]", fixture.MachineFile)), 6),
             (QStringList{from("[[slot]]", fixture.MachineFile), "name = \"left\"",
                          "port = \"/dev/ttyUSB0\"", from("[[slot]]", fixture.MachineFile),
                          "name = \"right\"", "port = \"/dev/ttyUSB1\""}));
    // What it prints is a station file again.
    const qsizetype settingsEnd = slotLines.indexOf("# spool: " + fixture.Spool);
    QVERIFY(settingsEnd > 0);
    QVERIFY(WriteAll(fixture.Dir.filePath("again.toml"),
                     slotLines.mid(1, settingsEnd - 1).join('\n').toUtf8() + "\n"));
    const kzd::StationFile again =
        kzd::LoadStationFile(fixture.Dir.filePath("again.toml").toStdString());
    QVERIFY(again.Slots && again.Limits && again.RepairCodes);
    QCOMPARE(again.Slots->Value.size(), std::size_t{2});
    QCOMPARE(again.Slots->Value[1].Port, std::string("/dev/ttyUSB1"));
    QCOMPARE(again.RepairCodes->Value[1], std::string("R2 \"reflowed\" U3"));
    QCOMPARE(again.Limits->Value.size(), std::size_t{2});

    // Nothing set anywhere: the defaults, and the host name for the station.
    Station bare;
    const Outcome defaults = bare.Run({"--print-station"});
    QCOMPARE(defaults.ExitCode, 0);
    QVERIFY2(defaults.Out.contains("\n# station: not set: the host name, \"") &&
                 defaults.Out.contains("\n# limits: not set: kzd-check's defaults\n") &&
                 defaults.Out.contains("\n# database: not set\n") &&
                 defaults.Out.contains("\n# database_wait: not set: 5 s\n"),
             defaults.Out.constData());
    // It prints and ends: no other work goes with it.
    const Outcome mixed = bare.Run({"--print-station", "--port", "/dev/null"});
    QCOMPARE(mixed.ExitCode, 2);
    QVERIFY2(mixed.Err.contains("--print-station goes only with"), qPrintable(mixed.Err));
}

// The station's own file in its folder; a file of an older layout gives way to a new one
// beside it, once, and kzd-report reads the folder as one line's yield.
void TestCheckStation::recordFolder() {
    Station at;
    const QString records = at.Dir.filePath("records");
    QVERIFY(QDir(at.Dir.path()).mkdir("records"));
    QVERIFY(at.Files("record_folder = \"@DIR@/records\"\n", QByteArray()));
    Board sim({});
    QVERIFY(sim.Ready);
    const auto check = [&](const QString& station, const QString& serial) {
        return at.Run(
            {"--port", sim.Link, "--frames", "2", "--station", station, "--serial", serial});
    };

    // A new station: its file appears with the header and the line.
    const Outcome first = check("bench 3/a", "SN1");
    QCOMPARE(first.ExitCode, 0);
    QVERIFY2(first.Err.isEmpty(), qPrintable(first.Err));
    const QString own = records + "/bench_3_a.csv";
    QCOMPARE(CsvRows(own).size(), 2);
    QCOMPARE(Field(CsvRows(own), 1, "station"), QString("bench 3/a"));

    // A station whose file an older kzd-check wrote.
    const QString old = records + "/old.csv";
    const QByteArray oldBytes = ReadAll(QStringLiteral(KZD_LAYOUTS_DIR) + "/record-1.csv");
    QVERIFY(!oldBytes.isEmpty());
    QVERIFY(WriteAll(old, oldBytes));
    const Outcome rolled = check("old", "SN2");
    QCOMPARE(rolled.ExitCode, 0);
    const QStringList started = QDir(records).entryList({"old-layout*.csv"}, QDir::Files);
    QCOMPARE(started.size(), 1);
    const QString next = records + "/" + started[0];
    QCOMPARE(rolled.Err, "kzd-check: the record " + old +
                             " was written by an older kzd-check: this check starts " + next +
                             " beside it, and the old file is left as it is\n");
    QCOMPARE(ReadAll(old), oldBytes);
    QCOMPARE(CsvRows(next).size(), 2);
    QCOMPARE(Field(CsvRows(next), 1, "serial"), QString("SN2"));

    // The next check goes to the new file at once, without a word.
    const Outcome again = check("old", "SN3");
    QCOMPARE(again.ExitCode, 0);
    QVERIFY2(again.Err.isEmpty(), qPrintable(again.Err));
    QCOMPARE(ReadAll(old), oldBytes);
    QCOMPARE(CsvRows(next).size(), 3);
    QCOMPARE(Field(CsvRows(next), 2, "serial"), QString("SN3"));

    // A burn-in at the station: its line goes into the same file when it ends.
    const Outcome watch =
        at.WatchOneFrame({"--port", sim.Link, "--station", "old", "--serial", "SN3"});
    QCOMPARE(watch.ExitCode, 0);
    QCOMPARE(CsvRows(next).size(), 4);
    QCOMPARE(Field(CsvRows(next), 3, "kind"), QString("watch"));
    QCOMPARE(Field(CsvRows(next), 3, "verdict"), QString("PASS"));

    // kzd-report reads the folder, old layout and new, as one yield: SN1 of the old file,
    // and SN1 (again), SN2, SN3 of the checks and the watch above.
    QProcess report;
    report.start(KZD_REPORT_PATH, {records, "-o", at.Dir.filePath("yield.html")});
    QVERIFY(report.waitForFinished(30000));
    QCOMPARE(report.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(report.readAllStandardError()), QString());
    const QByteArray page = ReadAll(at.Dir.filePath("yield.html"));
    QVERIFY2(page.contains("<span data-figure=\"judged-boards\">3</span>"), page.constData());
}

// A record named as a file wins over the station's folder, and keeps its own rule.
void TestCheckStation::recordOverTheRecordFolder() {
    Station at;
    QVERIFY(at.Files("station = \"s\"\nrecord_folder = \"@DIR@\"\n", QByteArray()));
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = at.Dir.filePath("mine.csv");
    const Outcome outcome =
        at.Run({"--port", sim.Link, "--frames", "2", "--serial", "S1", "--record", record});
    QCOMPARE(outcome.ExitCode, 0);
    QCOMPARE(CsvRows(record).size(), 2);
    QVERIFY(!QFile::exists(at.Dir.filePath("s.csv")));
}

// A folder that cannot take the record: status 5, a clear message, the check reported.
void TestCheckStation::recordFolderThatCannotBeUsed_data() {
    QTest::addColumn<QString>("folder"); // in the station's folder
    QTest::addColumn<bool>("byOption");  // --record-folder, else the station file
    QTest::addColumn<QString>("reason");
    for (const bool byOption : {false, true}) {
        const char* how = byOption ? "--record-folder" : "station file";
        QTest::addRow("missing, %s", how) << "missing" << byOption << "does not exist";
        QTest::addRow("a file, %s", how) << "file" << byOption << "is not a folder";
        QTest::addRow("read-only, %s", how)
            << "read-only" << byOption << "cannot be written: Permission denied";
    }
}

void TestCheckStation::recordFolderThatCannotBeUsed() {
    QFETCH(QString, folder);
    QFETCH(bool, byOption);
    QFETCH(QString, reason);
    Station at;
    const QString path = at.Dir.filePath(folder);
    if (folder == "file") {
        QVERIFY(WriteAll(path, "x"));
    } else if (folder == "read-only") {
        // Root writes a folder whatever its mode: the check runs as nobody then.
        QVERIFY(QDir(at.Dir.path()).mkdir(folder));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther |
                                                QFile::ExeOther));
    }
    QVERIFY(at.Files(byOption ? QByteArray() : "record_folder = \"" + path.toUtf8() + "\"\n",
                     QByteArray()));
    Board sim({});
    QVERIFY(sim.Ready);
    QStringList arguments{"--port", sim.Link, "--frames", "2", "--serial", "S1"};
    if (byOption) {
        arguments << "--record-folder" << path;
    }
    const bool asNobody = folder == "read-only";
    QVERIFY(!asNobody || at.GiveToNobody(sim));
    const Outcome outcome = at.Run(arguments, asNobody);
    QCOMPARE(outcome.ExitCode, 5);
    QCOMPARE(outcome.Err, "kzd-check: the record folder " + path + " " + reason +
                              ": the record line was not written\n");
    QVERIFY(outcome.Out.contains("Result: PASS"));
}

// A serial that is not the variant's is refused before the port is opened: the board is
// never judged by another variant's limits, and nothing is written.
void TestCheckStation::serialPattern_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("watch");
    QTest::addColumn<int>("status");
    QTest::newRow("a serial of the variant") << "A2-0042" << false << 0;
    QTest::newRow("a serial of the variant, watched") << "A2-0042" << true << 0;
    QTest::newRow("another variant's serial") << "B7-0042" << false << 2;
    QTest::newRow("the variant's serial and more") << "A2-00421" << false << 2;
    QTest::newRow("another variant's serial, watched") << "B7-0042" << true << 2;
}

void TestCheckStation::serialPattern() {
    QFETCH(QString, serial);
    QFETCH(bool, watch);
    QFETCH(int, status);
    Station at;
    const QString limits =
        LimitsFile(at.Dir, "variant = \"KZD-A2\"\nserial_pattern = 'A2-\\d{4}'\n", "a2.toml");
    Board sim({"--verbose"});
    QVERIFY(sim.Ready);
    const QString record = at.Dir.filePath("boards.csv");
    const QString junit = at.Dir.filePath("board.xml");
    const QStringList arguments{"--port", sim.Link, "--limits", limits, "--serial", serial};
    const Outcome outcome = watch ? at.WatchOneFrame(arguments)
                                  : at.Run(arguments + QStringList{"--frames", "2", "--record",
                                                                   record, "--junit", junit});
    QCOMPARE(outcome.ExitCode, status);
    if (status == 0) {
        QVERIFY(!outcome.Out.isEmpty());
        QCOMPARE(QFile::exists(record), !watch);
        return;
    }
    QCOMPARE(outcome.Err, "kzd-check: the serial " + serial +
                              " does not match the serial pattern of the variant KZD-A2 "
                              "(serial_pattern = \"A2-\\d{4}\" in " +
                              limits +
                              "): a board of another variant is not judged by these limits\n");
    QVERIFY(outcome.Out.isEmpty());
    QVERIFY(!QFile::exists(record));
    QVERIFY(!QFile::exists(junit));
    QVERIFY(sim.Sim.Stop());
    QVERIFY2(!sim.Sim.ErrorOutput().contains("control frame"), qPrintable(sim.Sim.ErrorOutput()));

    // --print-limits shows the pattern in force.
    const Outcome printed = at.Run({"--limits", limits, "--print-limits"});
    QCOMPARE(printed.ExitCode, 0);
    QVERIFY2(printed.Out.contains("\nserial_pattern = \"A2-\\\\d{4}\""), printed.Out.constData());
}

// A station of several variants: the serial's pattern chooses the limits file; a serial of
// none of them, or of two, is refused before the port is opened.
void TestCheckStation::variantsByPattern_data() {
    QTest::addColumn<QString>("serial");  // empty: no --serial
    QTest::addColumn<QString>("variant"); // empty: refused
    QTest::addColumn<QString>("message"); // @DIR@: the station's folder
    QTest::newRow("the first variant's serial") << "A2-0042"
                                                << "KZD-A2"
                                                << "";
    QTest::newRow("the second variant's serial") << "B7-0042"
                                                 << "KZD-B7"
                                                 << "";
    QTest::newRow("a serial of no variant")
        << "C9-0042"
        << ""
        << "the serial C9-0042 is of none of this station's variants (KZD-A2: serial_pattern = "
           "\"A2-\\d{4}\" in @DIR@/a2.toml; KZD-B7: serial_pattern = \"B7-\\d{4}|.*-0043\" in "
           "@DIR@/b7.toml; KZD-OLD: serial_pattern = \"[A-Z]{2}-0043\" in @DIR@/old.toml): "
           "nothing was checked";
    QTest::newRow("a serial of two variants")
        << "AB-0043"
        << ""
        << "the serial AB-0043 matches 2 variants, KZD-B7 (@DIR@/b7.toml), KZD-OLD "
           "(@DIR@/old.toml): a board is judged by one variant's limits, so nothing was "
           "checked (the limits files' serial patterns must not overlap)";
    QTest::newRow("no serial")
        << ""
        << ""
        << "this station checks 3 variants, chosen by the serial: give --serial SN (or "
           "--limits FILE)";
}

void TestCheckStation::variantsByPattern() {
    QFETCH(QString, serial);
    QFETCH(QString, variant);
    QFETCH(QString, message);
    Station at;
    QVERIFY(at.Files("station = \"s\"\nlimits = [\"@DIR@/a2.toml\", \"@DIR@/b7.toml\", "
                     "\"@DIR@/old.toml\"]\n",
                     QByteArray()));
    LimitsFile(at.Dir, "variant = \"KZD-A2\"\nserial_pattern = 'A2-\\d{4}'\n", "a2.toml");
    LimitsFile(at.Dir, "variant = \"KZD-B7\"\nserial_pattern = 'B7-\\d{4}|.*-0043'\n", "b7.toml");
    LimitsFile(at.Dir, "variant = \"KZD-OLD\"\nserial_pattern = '[A-Z]{2}-0043'\n", "old.toml");
    Board sim({"--verbose"});
    QVERIFY(sim.Ready);
    QStringList arguments{"--port", sim.Link, "--frames", "2", "--json"};
    if (!serial.isEmpty()) {
        arguments << "--serial" << serial;
    }
    const Outcome outcome = at.Run(arguments);
    if (!variant.isEmpty()) {
        QCOMPARE(outcome.ExitCode, 0);
        const QJsonObject report = QJsonDocument::fromJson(outcome.Out).object();
        QCOMPARE(report["limits"].toObject()["variant"].toString(), variant);
        return;
    }
    QCOMPARE(outcome.ExitCode, 2);
    QCOMPARE(outcome.Err, "kzd-check: " + message.replace("@DIR@", at.Dir.path()) + "\n");
    QVERIFY(outcome.Out.isEmpty());
    QVERIFY(sim.Sim.Stop());
    QVERIFY2(!sim.Sim.ErrorOutput().contains("control frame"), qPrintable(sim.Sim.ErrorOutput()));
}

QTEST_GUILESS_MAIN(TestCheckStation)
#include "test_check_station.moc"
