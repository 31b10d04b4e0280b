// kzd-report --database as a process: the attempts kzd-check wrote to a record and sent to
// the database at once give pages with the same figures; a board's page; the command lines
// it refuses and the databases it cannot read, with the page left as it was.

#include "check_process.h"
#include "report_child.h"
#include "store/schema.h"
#include "store_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using kzd::testing::Board;
using kzd::testing::FreshDatabase;
using kzd::testing::Outcome;
using kzd::testing::RunCheck;

namespace {

// Each test runs kzd-report as a child process and judges it by its exit status, its standard
// error and the page left on disk. Pages are compared either byte for byte with this text or as
// lists of the figures taken out of their HTML. The tests share one temporary folder with a single
// page path, and init() puts this text there before each test function and each data row. A
// refused run can thus be told from one that wrote, emptied or removed the page. The tests that
// need a database ask for one under a name of their own and put in it the schema and rows they
// rely on.
constexpr const char* kOldPage = "an older page\n";

// A Status of -1 stands for a run without an exit code: it crashed or did not finish. No test
// expects -1, so such a run fails the comparison of its status.
struct Report {
    int Status = -1;
    QString Err;
};

// kzd-report in Europe/Berlin's time.
Report RunReport(const QStringList& arguments) {
    QProcess report;
    // Starting from the test's own environment lets the child see the XDG_STATE_HOME that
    // initTestCase() sets; an environment holding TZ alone would lose it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TZ", "Europe/Berlin");
    report.setProcessEnvironment(environment);
    report.start(KZD_REPORT_PATH, arguments);
    // The wait also fails when the program could not be started, so that case returns the same
    // text. A child still running is killed when the QProcess goes out of scope.
    if (!report.waitForFinished(kzd::testing::kPatienceMs)) {
        return {-1, "kzd-report did not end in time"};
    }
    // An exit code means something only after a normal exit; after a crash it is replaced by -1.
    return {report.exitStatus() == QProcess::NormalExit ? report.exitCode() : -1,
            QString::fromUtf8(report.readAllStandardError())};
}

// A file that cannot be opened reads as empty text, so a page that has vanished fails a comparison
// with kOldPage just as a changed one does.
QString Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every figure of a page, in order: each element's data-figure and its text, each chart's
// values.
QStringList Figures(const QString& page) {
    QStringList figures;
    // The first alternative fills captures 1 and 2, the second only capture 3. The name must be
    // the last attribute of its tag, and its text runs to the next '<'.
    static const QRegularExpression figure(
        "data-figure=\"([^\"]+)\">([^<]*)<|data-values=\"([^\"]*)\"");
    for (const QRegularExpressionMatch& match : figure.globalMatch(page)) {
        // Capture 1 needs at least one character, so an empty one means a chart matched. For
        // example, data-figure="judged-boards">3< gives "judged-boards 3", and data-values="1,2"
        // gives "values 1,2".
        figures << (match.captured(1).isEmpty() ? "values " + match.captured(3)
                                                : match.captured(1) + " " + match.captured(2));
    }
    return figures;
}

} // namespace

class TestReportDatabaseProcess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        KZD_REQUIRE_TEST_SERVER();
        QVERIFY(dir_.isValid());
        // This has to be set before the first child starts, as a child gets its environment at its
        // start. It keeps state files under XDG_STATE_HOME inside the temporary folder, away from
        // the user's own.
        qputenv("XDG_STATE_HOME", dir_.filePath("state").toUtf8());
    }
    void init() {
        QFile::remove(Page());
        QFile file(Page());
        // The text is flushed to disk when the file object closes at the end of init(), before the
        // test body starts a child.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kOldPage) > 0);
    }

    void samePagesFromRecordAndDatabase();
    void refused_data();
    void refused();
    void databaseNotRead_data();
    void databaseNotRead();
    void hugeTextsCut();

private:
    QString Page() const { return dir_.filePath("page.html"); }

    QTemporaryDir dir_;
};

// Checks at two stations, a board failing and then passing, a port that is not there: the
// record's page and the database's show the same figures, and the retested board's page
// its two attempts.
void TestReportDatabaseProcess::samePagesFromRecordAndDatabase() {
    const std::string database = FreshDatabase("kzd_report_process");
    {
        // The inner scope ends this connection before the checks begin; they are given only the
        // connection string.
        kzd::PgConnection connection(database);
        kzd::InitSchema(connection);
    }
    const QString db = QString::fromStdString(database);
    Board good({});
    Board bad({"--supplies-out"});
    QVERIFY(good.Ready && bad.Ready);
    const QString record = dir_.filePath("record.csv");
    // The order of the rows matters: B2 fails first and passes later, which gives its page FAIL as
    // first verdict and PASS as final one. B1, B2 and B3 get a verdict, B4 on the missing port
    // gets none, and only B2 is tried twice: 3 judged, 1 unjudged, 1 retested.
    const struct {
        QString Port;
        const char* Serial;
        const char* Station;
        int Status;
    } checks[] = {
        {good.Link, "B1", "st-a", 0},
        {bad.Link, "B2", "st-a", 1},
        {good.Link, "B2", "<b>st-b</b>", 0},
        {bad.Link, "B3", "<b>st-b</b>", 1},
        {dir_.filePath("no-port"), "B4", "st-a", 3},
    };
    for (const auto& check : checks) {
        const Outcome outcome =
            RunCheck({"--port", check.Port, "--frames", "1", "--serial", check.Serial, "--station",
                      check.Station, "--record", record, "--database", db});
        QCOMPARE(outcome.ExitCode, check.Status);
        QVERIFY2(!outcome.Err.contains("kept in"), qPrintable(outcome.Err));
    }

    const QString fromRecord = dir_.filePath("record.html");
    QCOMPARE(RunReport({record, "-o", fromRecord}).Status, 0);
    const Report fromDatabase = RunReport({"--database", db, "-o", Page()});
    // Standard error is checked before the status so that a failed run shows its message in the
    // test's output.
    QVERIFY2(fromDatabase.Err.isEmpty(), qPrintable(fromDatabase.Err));
    QCOMPARE(fromDatabase.Status, 0);
    const QStringList figures = Figures(Contents(Page()));
    // These fixed figures come before the comparison of the two pages because two empty lists, or
    // two pages wrong in the same way, would also be equal.
    QVERIFY(figures.contains("judged-boards 3"));
    QVERIFY(figures.contains("unjudged-boards 1"));
    QVERIFY(figures.contains("retested-boards 1"));
    QCOMPARE(figures, Figures(Contents(fromRecord)));
    // The station's name contains markup, which must reach the page as text and never as an
    // element.
    QVERIFY(Contents(Page()).contains("&lt;b&gt;st-b&lt;/b&gt;"));
    QVERIFY(!Contents(Page()).contains("<b>st-b"));

    // This run writes over the page of the whole database, whose figures were already taken above.
    const Report board = RunReport({"--database", db, "--serial", "B2", "-o", Page()});
    QCOMPARE(board.Status, 0);
    const QString history = Contents(Page());
    QVERIFY(history.contains("<title>Board B2</title>"));
    QVERIFY(Figures(history).contains("attempts 2"));
    QVERIFY(Figures(history).contains("first-verdict FAIL"));
    QVERIFY(Figures(history).contains("final-verdict PASS"));
    QCOMPARE(history.count("<tr data-name="), 4); // two attempts, two rows of readings
}

void TestReportDatabaseProcess::refused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    // Nothing listens at this host. The rows using it expect the arguments to be refused with
    // status 2, not the status 6 of a database that cannot be read.
    const QString db = "host=/nowhere dbname=x";
    QTest::newRow("--since without --database")
        << QStringList{"--since", "2024-05-01", "r.csv"} << "--since goes only with --database";
    QTest::newRow("--serial without --database")
        << QStringList{"--serial", "SN1", "r.csv"} << "--serial goes only with --database";
    // The date has the right shape, but February 2024 ends on the 29th, so a check of the digits
    // alone would let it through.
    QTest::newRow("not a date") << QStringList{"--database", db, "--since", "2024-02-30"}
                                << "--since 2024-02-30: not a date (YYYY-MM-DD)";
    QTest::newRow("a time is no date") << QStringList{"--database", db, "--until", "2024-05-01T10"}
                                       << "--until 2024-05-01T10: not a date (YYYY-MM-DD)";
    QTest::newRow("until before since")
        << QStringList{"--database", db, "--since", "2024-05-02", "--until", "2024-05-01"}
        << "--until 2024-05-01 is before --since 2024-05-02";
    QTest::newRow("a board's page and a scope")
        << QStringList{"--database", db, "--serial", "SN1", "--station", "a"}
        << "--station does not go with --serial: a board's page shows all of it";
    QTest::newRow("files too") << QStringList{"--database", db, "r.csv"}
                               << "--database reads no files: r.csv is one too many";
    QTest::newRow("empty database")
        << QStringList{"--database", ""} << "--database needs a connection string";
    QTest::newRow("empty serial") << QStringList{"--database", db, "--serial", ""}
                                  << "--serial needs a value";
}

void TestReportDatabaseProcess::refused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    // The page is named in each row's command line, so finding it unchanged shows that the refusal
    // came before any writing.
    const Report report = RunReport(arguments + QStringList{"-o", Page()});
    QCOMPARE(report.Status, 2);
    QVERIFY2(report.Err.startsWith("kzd-report: " + said + "\nUsage: kzd-report"),
             qPrintable(report.Err));
    QCOMPARE(Contents(Page()), QString(kOldPage));
}

// A server that is not there, a database without the schema, one a newer kzd-check left
// without a column the pages read: status 6, one line that masks the password, and the
// page left as it was.
void TestReportDatabaseProcess::databaseNotRead_data() {
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("schema"); // SQL run on the schema made; empty: no schema
    QTest::addColumn<QString>("said");   // a regular expression
    QTest::newRow("no server")
        << false << ""
        << "^kzd-report: cannot connect to the database host=\\S+ dbname=kzd "
           "password=\\*\\*\\* user=kzd_admin: [^\n]*\n$";
    QTest::newRow("no schema") << true << ""
                               << "^kzd-report: the database .* password=\\*\\*\\* holds schema "
                                  "version 0; a page needs version 4 or later \\(kzd-check "
                                  "--database \\.\\.\\. --init brings it up to \\d+\\)\n$";
    // The two statements work together: the version row makes the schema newer than the program
    // knows, and the renamed column makes its query fail. The expected line has to report both.
    QTest::newRow("a newer schema without a column the pages read")
        << true
        << "ALTER TABLE attempts RENAME COLUMN reason TO why; INSERT INTO kzd_schema_version "
           "VALUES (999, '999-newer.sql')"
        << "^kzd-report: the database .* password=\\*\\*\\* holds schema version 999, newer "
           "than this kzd-report knows \\(\\d+\\), and its pages cannot read it: [^\n]* failed: "
           "column a\\.reason does not exist; a kzd-report that knows version 999 reads it\n$";
}

void TestReportDatabaseProcess::databaseNotRead() {
    QFETCH(bool, server);
    QFETCH(QString, schema);
    QFETCH(QString, said);
    // An absolute path as host means a folder of Unix sockets to libpq. This one is empty, so
    // connecting fails without depending on any name or port on the network.
    QTemporaryDir nowhere;
    std::string made;
    if (server) {
        made = FreshDatabase("kzd_report_unread");
        if (!schema.isEmpty()) {
            kzd::PgConnection owner(made);
            kzd::InitSchema(owner);
            owner.ExecScript("a newer kzd-check's upgrade", schema.toStdString());
        }
    }
    // Both strings carry the password; without it the masking expected by the patterns and the
    // search for it below would prove nothing.
    const QString database =
        server ? QString::fromStdString(made) + " password=s3cr3t"
               : "host=" + nowhere.path() + " dbname=kzd password=s3cr3t user=kzd_admin";
    // Both kinds of page are tried within one data row. init() does not run between them, so the
    // old page has to survive both runs.
    for (const QStringList& page : {QStringList{}, QStringList{"--serial", "SN1"}}) {
        const Report report = RunReport(QStringList{"--database", database, "-o", Page()} + page);
        QCOMPARE(report.Status, 6);
        QVERIFY2(QRegularExpression(said).match(report.Err).hasMatch(), qPrintable(report.Err));
        QVERIFY(!report.Err.contains("s3cr3t"));
        QCOMPARE(Contents(Page()), QString(kOldPage));
    }
}

// Eight attempts of one board without a verdict, each with a 32 MB reason (a station's
// role may store that; the server compresses it): both pages list them, and neither the
// child's peak memory nor the page grows with the reasons, only with the cut the server
// makes. Uncut, 256 MB came over the connection, several times the bound here.
void TestReportDatabaseProcess::hugeTextsCut() {
    const std::string database = FreshDatabase("kzd_report_huge");
    kzd::PgConnection owner(database);
    kzd::InitSchema(owner);
    // The rows get the ids huge-1 to huge-8 and times from 10:01 to 10:08 UTC, one minute apart.
    // They share one serial, so the board's page has all eight to list.
    owner.ExecScript("eight attempts without a verdict",
                     "INSERT INTO attempts (attempt_id, kind, time, serial, station, operator,"
                     " program_version, port, port_by_id, variant, limits_version,"
                     " limits_sha256, verdict, reason, frames)"
                     " SELECT 'huge-' || n, 'check', '2024-05-01 10:00:00+00'::timestamptz +"
                     " n * interval '1 minute', 'SN-huge', 'st', 'o', '1', 'p', 'p', 'A', '',"
                     " '', 'NO-ANSWER', 'no answer', 1 FROM generate_series(1, 8) n");
    const std::string dir = dir_.path().toStdString();
    // RunMeasured is given no environment, unlike the process in RunReport, so the time zone is
    // set on the test process itself.
    qputenv("TZ", "Europe/Berlin");
    // Returns the peak in KiB and the page size in bytes, first for the page without a serial and
    // then for the board's. The fixed order lets the results of two calls be compared index by
    // index.
    const auto pages = [&](const char* what) {
        std::vector<std::pair<long, qint64>> measured;
        for (const std::vector<std::string>& page :
             {std::vector<std::string>{}, std::vector<std::string>{"--serial", "SN-huge"}}) {
            std::vector<std::string> arguments{"--database", database, "-o", "page.html"};
            arguments.insert(arguments.end(), page.begin(), page.end());
            const kzd::testing::ReportRun run =
                kzd::testing::RunMeasured(KZD_REPORT_PATH, dir, arguments);
            if (run.Status != 0) {
                qWarning("%s: kzd-report ended with %d: %s", what, run.Status, run.Error.c_str());
            }
            // The size is read straight after each run because the next one writes to the same
            // path.
            measured.emplace_back(run.PeakKiB, QFileInfo(Page()).size());
            qInfo("%s reasons, %s page: peak %ld KiB, page %lld bytes", what,
                  page.empty() ? "yield" : "board's", run.PeakKiB, measured.back().second);
        }
        return measured;
    };
    // The baseline comes from the same eight rows, so what the second measurement adds is due to
    // the length of the reasons alone.
    const auto small = pages("short");
    owner.ExecScript("the reasons made huge",
                     "UPDATE attempts SET reason = repeat('x', 32 * 1024 * 1024)");
    // octet_length counts the uncompressed text, so the sum must be 8 times 33,554,432, or
    // 268,435,456 bytes, however little room the rows take on disk.
    QCOMPARE(kzd::testing::Cell(owner, "SELECT sum(octet_length(reason)) FROM attempts"),
             std::to_string(8L * 32 * 1024 * 1024));
    const auto huge = pages("32 MB");
    for (std::size_t i = 0; i < huge.size(); ++i) {
        QVERIFY(small[i].second > 0);
        // Each reason at most a few thousand bytes on the page, whatever it held.
        QVERIFY2(huge[i].second < small[i].second + 8 * 8 * 1024,
                 qPrintable(QString::number(huge[i].second)));
        // Peaks are in KiB, so 64 * 1024 allows 64 MiB of growth, a quarter of the 256 MiB that
        // the reasons hold together.
        QVERIFY2(huge[i].first < small[i].first + 64 * 1024,
                 qPrintable(QString::number(huge[i].first)));
    }
}

QTEST_GUILESS_MAIN(TestReportDatabaseProcess)
#include "test_report_database_process.moc"
