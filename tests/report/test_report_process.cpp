// kzd-report as a program: a page from a log, and for anything it cannot use a clear line
// naming the file (and the line) with status 2, never a page, half or whole; a page that
// cannot be written leaves the older one as it was.

#include "file_bytes.h"
#include "log_writer.h"
#include "pty_pair.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using kzd::OutputFormat;
using kzd::testing::DirectoryNames;
using kzd::testing::LogWriter;
using kzd::testing::ReadFileBytes;
using kzd::testing::WriteFileBytes;

namespace {

// Unlike any page the program writes, which starts with a doctype, so comparing a file with this
// text shows whether it was replaced.
const std::string kOldPage = "the page written before\n";

std::string SampleLog() {
    LogWriter log(OutputFormat::Text);
    log.Start()
        .Frame(800)
        .Frame(900, {"fault_b"}, {}, 0x84)
        .Event(1900, "silent", "nothing from the board for 1 s")
        .Event(2200, "answering")
        .Frame(2200)
        .End(2500, kzd::CheckVerdict::Fail, "Fault B set; no status frame for 1.3 s");
    return log.Text();
}

struct Run {
    // Stays -1 when the program did not start, crashed or ran too long. No exit code is negative,
    // so such a run cannot pass for an expected status.
    int Status = -1;
    QString Error;
};

// Runs the program to its end and returns its exit code and what it wrote to standard error.
// Standard input is the null device, so the result does not depend on the terminal or pipe the
// tests were started from.
Run Report(const QStringList& arguments, const std::function<void()>& inChild = {}) {
    QProcess process;
    process.setProgram(KZD_REPORT_PATH);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (inChild) {
        // The function runs in the child after the fork and before the program is loaded. What it
        // changes, such as a resource limit, holds for the program alone and not for the test
        // process.
        process.setChildProcessModifier(inChild);
    }
    process.start();
    // A program that hangs, say on opening a FIFO, is killed after 30 s and the second wait reaps
    // it. The empty Run then fails the caller's comparison of the status.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // After a crash exitCode() means nothing, so the exit status is looked at first.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class TestReportProcess : public QObject {
    Q_OBJECT

private slots:
    void usage_data();
    void usage();
    void writesThePage();
    void badInput_data();
    void badInput();
    void pageNotWritten_data();
    void pageNotWritten();
};

void TestReportProcess::usage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says"); // the first line on standard error
    QTest::newRow("nothing") << QStringList() << 2
                             << "kzd-report: no input: name a burn-in log or a folder";
    // No log.csv exists in the working folder, yet the complaint is about -o: the arguments are
    // judged before an input is opened.
    QTest::newRow("no page named")
        << QStringList{"log.csv"} << 2 << "kzd-report: -o FILE is required: the page to write";
    // An unset variable in a script would name no file at all.
    QTest::newRow("an empty page name")
        << QStringList{"log.csv", "-o", ""} << 2 << "kzd-report: -o needs a file name";
    QTest::newRow("an empty input name")
        << QStringList{"", "-o", "page.html"} << 2 << "kzd-report: an input name is empty";
    QTest::newRow("an option not ours")
        << QStringList{"log.csv", "-o", "page.html", "--json"} << 2
        << "kzd-report: The following argument was not expected: --json";
    QTest::newRow("version with more") << QStringList{"--version", "log.csv"} << 2
                                       << "kzd-report: --version takes no other argument";
    // The empty text stands for a silent standard error; the version itself goes to standard
    // output, which usage() compares when the status is 0.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "";
}

// Nothing is read or written; the usage follows the line that says what is wrong.
void TestReportProcess::usage() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QProcess process;
    // The names in the rows are relative, so a page written by mistake would land in this empty
    // folder, where the last check of the test finds it.
    process.setWorkingDirectory(dir.path());
    process.start(KZD_REPORT_PATH, arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), status);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(error.section('\n', 0, 0), says);
    if (status != 0) {
        QVERIFY(error.contains("Usage: kzd-report INPUT... -o FILE\n"));
    } else {
        // KZD_VERSION must be a string literal, since it is joined to its neighbours by the
        // compiler.
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
                 QString("kzd-report " KZD_VERSION "\n"));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestReportProcess::writesThePage() {
    QTemporaryDir dir;
    const QString log = dir.filePath("burn-in.csv");
    WriteFileBytes(log.toStdString(), SampleLog());
    const QString page = dir.filePath("burn-in.html");
    // The child inherits this mask. A file created with 0666 under 027 ends up as 0640, the mode
    // checked below; one left with a private mode such as 0600 would fail. The old mask is put
    // back as soon as the program has run.
    const mode_t mask = ::umask(027);
    const Run run = Report({log, "-o", page});
    ::umask(mask);
    QCOMPARE(run.Error, QString());
    QCOMPARE(run.Status, 0);
    const std::string html = ReadFileBytes(page.toStdString());
    QVERIFY(html.starts_with("<!DOCTYPE html>"));
    QVERIFY(html.find("<title>Burn-in of SN1041</title>") != std::string::npos);
    QVERIFY(html.find("data-figure=\"check.fault_b.failed\">1<") != std::string::npos);
    QVERIFY(html.ends_with("</html>\n"));
    // A new file as any program makes one: the umask decides.
    struct stat info {};
    QCOMPARE(::stat(page.toLocal8Bit().constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0640));
    // The list is exact, so a temporary file left beside the page fails the test too.
    QCOMPARE(DirectoryNames(dir.path().toStdString()),
             (std::vector<std::string>{"burn-in.csv", "burn-in.html"}));
}

void TestReportProcess::badInput_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    // What standard error says, "%1" standing for the input's path.
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("written");
    QTest::newRow("no such file") << "missing" << 2
                                  << "kzd-report: %1: cannot open: No such file or directory\n"
                                  << false;
    QTest::newRow("empty") << "empty" << 2 << "kzd-report: %1: is empty\n" << false;
    QTest::newRow("a folder without logs")
        << "folder" << 2 << "kzd-report: %1: this folder holds no .csv file\n"
        << false;
    // Refused at once: nothing waits for a writer or a keyboard.
    QTest::newRow("a FIFO") << "fifo" << 2 << "kzd-report: %1: is a FIFO, not a file\n" << false;
    QTest::newRow("a terminal") << "terminal" << 2
                                << "kzd-report: %1: is a character device (a terminal?), not a "
                                   "file\n"
                                << false;
    QTest::newRow("/dev/null") << "/dev/null" << 2
                               << "kzd-report: %1: is a character device (a terminal?), not a "
                                  "file\n"
                               << false;
    QTest::newRow("a record file")
        << "record" << 2 << "kzd-report: %1:1: not a burn-in log that kzd-check wrote\n"
        << false;
    QTest::newRow("a header not ours")
        << "header" << 2
        << "kzd-report: %1:1: not a burn-in log that kzd-check wrote: the header has no column "
           "'time'\n"
        << false;
    QTest::newRow("a line not ours")
        << "line" << 2 << "kzd-report: %1:4: the time 'yesterday' is not one kzd-check writes\n"
        << false;
    QTest::newRow("two logs at once")
        << "two" << 2 << "kzd-report: %1: one burn-in log at a time: give this one on its own\n"
        << false;
    // The rest is used, and the cut line named.
    QTest::newRow("the last line cut off")
        << "cut" << 0
        << "kzd-report: %1:8: the log ends in the middle of this line (was the watch cut off?); "
           "the line is left out\n"
        << true;
}

// Each kind prepares its input, and the program is then run against a page that already exists.
// Afterwards input must hold the path the message names, because it is put in place of "%1". The
// kind "missing" has no branch: input.csv is simply not created. The page has a folder of its own,
// so the inputs do not show up in the final listing.
void TestReportProcess::badInput() {
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, says);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    QVERIFY(QDir().mkdir(out));
    const QString page = out + "/page.html";
    WriteFileBytes(page.toStdString(), kOldPage);
    QString input = dir.filePath("input.csv");
    QStringList inputs{input};
    const std::string log = SampleLog();
    // Declared outside the branches so that the terminal pair still exists when the program looks
    // at its path.
    std::unique_ptr<kzd::testing::PtyPair> terminal;
    if (kind == "empty") {
        WriteFileBytes(input.toStdString(), "");
    } else if (kind == "folder") {
        input = dir.filePath("logs");
        inputs = {input};
        QVERIFY(QDir().mkdir(input));
        // The content is a good log and only the name is not .csv, so the refusal shows that a
        // folder's files are picked by their ending.
        WriteFileBytes((input + "/notes.txt").toStdString(), log);
    } else if (kind == "fifo") {
        // Opening a FIFO for reading blocks until a writer comes, and none does here. A program
        // that opened it that way would run into the time limit in Report().
        QCOMPARE(::mkfifo(input.toLocal8Bit().constData(), 0600), 0);
    } else if (kind == "terminal") {
        terminal = std::make_unique<kzd::testing::PtyPair>();
        input = QString::fromStdString(terminal->SlavePath());
        inputs = {input};
    } else if (kind == "/dev/null") {
        input = kind;
        inputs = {input};
    } else if (kind == "record") {
        WriteFileBytes(input.toStdString(),
                       "time,serial,verdict\n2024-05-01T12:00:00.000Z,SN1,PASS\n");
    } else if (kind == "header") {
        WriteFileBytes(input.toStdString(), "event,serial\nstart,SN1\n");
    } else if (kind == "line") {
        std::string text = log;
        const std::size_t line4 = text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1;
        text.replace(line4, 24, "yesterday");
        WriteFileBytes(input.toStdString(), text);
    } else if (kind == "two") {
        WriteFileBytes(input.toStdString(), log);
        // input now names the second file, since that is the one the message complains about.
        input = dir.filePath("other.csv");
        WriteFileBytes(input.toStdString(), log);
        inputs.append(input);
    } else if (kind == "cut") {
        WriteFileBytes(input.toStdString(), log.substr(0, log.size() - 20));
    }
    const Run run = Report(inputs + QStringList{"-o", page});
    QCOMPARE(run.Error, says.arg(input));
    QCOMPARE(run.Status, status);
    const std::string now = ReadFileBytes(page.toStdString());
    QCOMPARE(now != kOldPage, written);
    if (written) {
        // The verdict stands in the line that was left out, so the page must say that the watch
        // did not finish rather than show FAIL.
        QVERIFY(now.find("data-figure=\"verdict\" class=\"fail\">did not finish<") !=
                std::string::npos);
    }
    QCOMPARE(DirectoryNames(out.toStdString()), std::vector<std::string>{"page.html"});
}

void TestReportProcess::pageNotWritten_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("says");
    QTest::newRow("no such folder") << "missing/page.html"
                                    << "No such file or directory";
    QTest::newRow("a folder") << "folder"
                              << "not a regular file";
    // The disk takes part of the page, then no more: the old page stays whole.
    QTest::newRow("past the file size limit") << "page.html"
                                              << "File too large";
}

// The log is good in all rows and only the target is at fault. page.html holds the old page each
// time, and besides the message and status 5 the test checks that this page and the folder's
// listing are unchanged.
void TestReportProcess::pageNotWritten() {
    QFETCH(QString, target);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString log = dir.filePath("burn-in.csv");
    WriteFileBytes(log.toStdString(), SampleLog());
    QVERIFY(QDir().mkdir(dir.filePath("folder")));
    WriteFileBytes(dir.filePath("page.html").toStdString(), kOldPage);
    const QString path = dir.filePath(target);
    const bool limited = target == "page.html";
    const Run run = Report({log, "-o", path}, [limited] {
        if (limited) {
            // Both limits are 4096 bytes, so the program cannot simply raise the soft one. The
            // page has to be longer than that for the row to work. By default a write past the
            // limit ends a process with SIGXFSZ; the message and status 5 are reached only if the
            // program gets the error EFBIG instead.
            const rlimit limit{4096, 4096};
            (void)::setrlimit(RLIMIT_FSIZE, &limit);
        }
    });
    QCOMPARE(run.Error, "kzd-report: " + path + ": " + says + "\n");
    QCOMPARE(run.Status, 5);
    QCOMPARE(ReadFileBytes(dir.filePath("page.html").toStdString()), kOldPage);
    QCOMPARE(DirectoryNames(dir.path().toStdString()),
             (std::vector<std::string>{"burn-in.csv", "folder", "page.html"}));
}

QTEST_GUILESS_MAIN(TestReportProcess)
#include "test_report_process.moc"
