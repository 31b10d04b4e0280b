// The yield page's parts: every figure in the element the browser test and a reader find
// it by, the charts given the same figures, names from the records never read as markup,
// and nothing drawn where there is nothing to draw.

#include "report/yield_page.h"

#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Row = QMap<QString, QString>; // data-figure → the cell's text

// The rows of the table `id` in `html`: its data-name, and each cell by its data-figure.
QList<QPair<QString, Row>> TableRows(const QString& html, const QString& id) {
    // The opening tag must match to the letter, so a table given one more attribute is not found
    // and the list comes back empty. Callers that take row 0 without a size check count on the
    // table being there.
    const qsizetype start = html.indexOf("<table id=\"" + id + "\">");
    if (start < 0) {
        return {};
    }
    const QString table = html.mid(start, html.indexOf("</table>", start) - start);
    // The dot stops at a line break, so a row is found only when the page writes it on one line.
    // The lazy match ends at the first closing tag, which keeps two rows from running together.
    // What is captured is still HTML: an escaped name comes back with its entities.
    static const QRegularExpression rowPattern("<tr data-name=\"([^\"]*)\">(.*?)</tr>");
    // Other attributes, such as a class, may stand before data-figure, but none after it: the
    // pattern wants the closing bracket right behind its quote.
    static const QRegularExpression cellPattern("<td[^>]* data-figure=\"([^\"]+)\">(.*?)</td>");
    QList<QPair<QString, Row>> rows;
    for (const auto& row : rowPattern.globalMatch(table)) {
        Row cells;
        for (const auto& cell : cellPattern.globalMatch(row.captured(2))) {
            // The map sorts by figure, so a comparison with an expected Row ignores the order of
            // the columns. A figure named twice in one row would keep its last cell.
            cells[cell.captured(1)] = cell.captured(2);
        }
        rows.append({row.captured(1), cells});
    }
    return rows;
}

// Joins the sections' HTML and leaves their scripts out, so that a search in the result speaks of
// the page's body alone. ChartData reads the scripts.
QString AllHtml(const std::vector<kzd::PageSection>& sections) {
    QString html;
    for (const kzd::PageSection& section : sections) {
        html += QString::fromStdString(section.Html);
    }
    return html;
}

// The data a chart's script hands to Chart.js.
nlohmann::json ChartData(const std::vector<kzd::PageSection>& sections, const std::string& id) {
    for (const kzd::PageSection& section : sections) {
        // A chart is known by the canvas its script asks for, so the id here is that of the canvas
        // element, and the quotes keep one id from matching as the start of a longer one.
        if (section.Script.find("getElementById(\"" + id + "\")") == std::string::npos) {
            continue;
        }
        // 13 is the length of "const data = ", so the text taken starts at the JSON itself. Change
        // the two together.
        const std::size_t start = section.Script.find("const data = ") + 13;
        // JSON writes a line break inside a string as an escape, so a semicolon in a name cannot
        // be taken for the end of the statement.
        const std::size_t end = section.Script.find(";\n", start);
        return nlohmann::json::parse(section.Script.substr(start, end - start));
    }
    // Null JSON stands for a chart that was not found. It is not an object, which is what the
    // is_object check in chartsDrawTheFigures tells apart.
    return nullptr;
}

// Builds one row of a table from plain numbers. The three board counts come first, then the
// attempts by verdict. Nothing checks that they agree, so each caller has to keep them plausible.
kzd::YieldGroup Group(const char* name, int boards, int first, int final, int pass, int fail,
                      int noAnswer = 0) {
    // The empty braces set every verdict's count to zero. The verdicts without a parameter stay
    // so, which is why the expected row in tablesShowTheFigures has "0" for port-error and
    // stopped.
    kzd::YieldGroup group{name, boards, first, final, {}};
    group.Attempts[static_cast<std::size_t>(kzd::CheckVerdict::Pass)] = pass;
    group.Attempts[static_cast<std::size_t>(kzd::CheckVerdict::Fail)] = fail;
    group.Attempts[static_cast<std::size_t>(kzd::CheckVerdict::NoAnswer)] = noAnswer;
    return group;
}

// The base that most tests start from and then alter. Its parts agree with each other: the two
// days add up to the totals (2 + 1 boards, 1 + 0 first passes, 2 + 0 final passes), and so do the
// two variants. Keep that when changing a number, and look through the expected cells of every
// test that uses it.
kzd::YieldFigures SomeFigures() {
    kzd::YieldFigures figures;
    figures.TimeZone = "Europe/Berlin (CEST)";
    figures.All = Group("", 3, 1, 2, 2, 2, 1);
    figures.Days = {Group("2024-05-01", 2, 1, 2, 1, 2), Group("2024-05-02", 1, 0, 0, 1, 0, 1)};
    figures.Stations = {Group("<st&1>", 3, 1, 2, 2, 2, 1)};
    figures.Variants = {Group("", 2, 1, 1, 1, 1), Group("amp-8", 1, 0, 1, 1, 1, 1)};
    // The share is left unrounded, 2 of 3 failures being 66.66666, so that the table and the chart
    // each have to round it to 66.7 themselves.
    figures.Pareto = {{"fault_b", "Fault B", 2, 66.66666}, {"v50", "+50V", 1, 100.0}};
    // The serial and the station hold characters that mean something in HTML, and the serial a
    // closing script tag. namesStayText looks for them, and the other tests run with them too.
    const kzd::AttemptRow fail{"2024-05-01 10:00:00",   "2024-05-01", "SN</script>2", "<st&1>", "",
                               kzd::CheckVerdict::Fail, "Fault B set"};
    kzd::AttemptRow pass = fail;
    pass.Time = "2024-05-02 09:00:00";
    pass.Verdict = kzd::CheckVerdict::Pass;
    pass.Reason = "";
    // One board with two attempts, oldest first. The page numbers them in this order.
    figures.Retested = {{"SN</script>2", {fail, pass}}};
    kzd::AttemptRow silent = fail;
    silent.Serial = "SN4";
    silent.Variant = "amp-8";
    silent.Verdict = kzd::CheckVerdict::NoAnswer;
    silent.Reason = "no status frame from /dev/ttyUSB0 for 3.0 s";
    // A list of its own: a NO-ANSWER attempt gives no verdict, so it does not belong to a retested
    // board here.
    figures.WithoutVerdict = {silent};
    figures.Files = {"records/st-1.csv"};
    figures.Notes = {{"records/st-1.csv", 7, "the last line is cut short; left out"}};
    return figures;
}

} // namespace

class TestYieldPage : public QObject {
    Q_OBJECT

private slots:
    void tablesShowTheFigures();
    void chartsDrawTheFigures();
    void namesStayText();
    void nothingToDraw();
    // Qt Test calls a slot ending in _data first and then runs the test of the same name once for
    // each row it added. The two names must stay paired.
    void listsSayWhatIsNotShown_data();
    void listsSayWhatIsNotShown();
    void longListsBounded();
    void percentText_data();
    void percentText();
};

void TestYieldPage::tablesShowTheFigures() {
    const QString html = AllHtml(kzd::YieldSections(SomeFigures()));

    const auto all = TableRows(html, "yield-all");
    QCOMPARE(all.size(), 1);
    // The whole row is compared, so a column added to the page or dropped from it fails here, not
    // just a wrong number. The yields are 1 of 3 and 2 of 3 boards.
    QCOMPARE(all[0].second, (Row{{"name", "All"},
                                 {"boards", "3"},
                                 {"first-pass", "1"},
                                 {"first-pass-yield", "33.3 %"},
                                 {"final-pass", "2"},
                                 {"final-yield", "66.7 %"},
                                 {"pass", "2"},
                                 {"fail", "2"},
                                 {"no-answer", "1"},
                                 {"port-error", "0"},
                                 {"stopped", "0"}}));
    const auto days = TableRows(html, "yield-days");
    QCOMPARE(days.size(), 2);
    QCOMPARE(days[1].first, "2024-05-02");
    // One judged board and no pass gives a real 0.0 %, unlike the dash that stands for no judged
    // board at all.
    QCOMPARE(days[1].second["first-pass-yield"], "0.0 %");
    QCOMPARE(days[1].second["no-answer"], "1");
    const auto variants = TableRows(html, "yield-variants");
    QCOMPARE(variants.size(), 2);
    // The attribute keeps the empty name as it is in the data, while the cell shows a reader
    // "(none)".
    QCOMPARE(variants[0].first, "");
    QCOMPARE(variants[0].second["name"], "(none)");
    QCOMPARE(variants[1].second["final-yield"], "100.0 %");

    const auto checks = TableRows(html, "failing-checks");
    QCOMPARE(checks.size(), 2);
    QCOMPARE(checks[0].first, "fault_b");
    QCOMPARE(checks[0].second,
             (Row{{"check", "Fault B"}, {"failures", "2"}, {"cumulative-share", "66.7 %"}}));
    QCOMPARE(checks[1].second["cumulative-share"], "100.0 %");

    // One row for each attempt, not for each board: the one retested board gives two, numbered
    // from 1.
    const auto retested = TableRows(html, "retested");
    QCOMPARE(retested.size(), 2);
    QCOMPARE(retested[0].second["attempt"], "1");
    QCOMPARE(retested[0].second["verdict"], "FAIL");
    QCOMPARE(retested[1].second["attempt"], "2");
    QCOMPARE(retested[1].second["time"], "2024-05-02 09:00:00");
    QCOMPARE(retested[1].second["verdict"], "PASS");
    const auto silent = TableRows(html, "without-verdict");
    QCOMPARE(silent.size(), 1);
    QCOMPARE(silent[0].second["verdict"], "NO-ANSWER");
    QCOMPARE(silent[0].second["variant"], "amp-8");
    QCOMPARE(silent[0].second["reason"], "no status frame from /dev/ttyUSB0 for 3.0 s");

    QVERIFY(html.contains("<span id=\"time-zone\">Europe/Berlin (CEST)</span>"));
    QVERIFY(html.contains("<li>records/st-1.csv:7: the last line is cut short; left out</li>"));
}

// Each chart gets the figures of its table: yields in percent with the tables' one
// decimal, none where no board was judged; the Pareto's counts and running share.
void TestYieldPage::chartsDrawTheFigures() {
    kzd::YieldFigures figures = SomeFigures();
    // Zero judged boards with two attempts: the day has to keep its label, while its yields have
    // nothing to divide by.
    figures.Days.push_back(Group("2024-05-03", 0, 0, 0, 0, 0, 2)); // only NO-ANSWER
    const std::vector<kzd::PageSection> sections = kzd::YieldSections(figures);

    const nlohmann::json days = ChartData(sections, "chart-days");
    QVERIFY(days.is_object());
    QVERIFY(days["labels"] == nlohmann::json({"2024-05-01", "2024-05-02", "2024-05-03"}));
    // First-pass yields: 1 of 2 boards, 0 of 1, and null for the day without a judged board. A
    // zero there would draw a day on which everything failed.
    QVERIFY(days["datasets"][0]["data"] == nlohmann::json({50.0, 0.0, nullptr}));
    QVERIFY(days["datasets"][1]["data"] == nlohmann::json({100.0, 0.0, nullptr}));
    const nlohmann::json variants = ChartData(sections, "chart-variants");
    QVERIFY(variants["labels"] == nlohmann::json({"(none)", "amp-8"}));
    QVERIFY(variants["datasets"][1]["data"] == nlohmann::json({50.0, 100.0}));

    const nlohmann::json pareto = ChartData(sections, "chart-pareto");
    QVERIFY(pareto["labels"] == nlohmann::json({"Fault B", "+50V"}));
    QVERIFY(pareto["datasets"][0]["type"] == "bar");
    QVERIFY(pareto["datasets"][0]["data"] == nlohmann::json({2, 1}));
    QVERIFY(pareto["datasets"][1]["type"] == "line");
    // The line has a scale of its own, since a share up to 100 and a count of failures do not fit
    // one axis.
    QVERIFY(pareto["datasets"][1]["yAxisID"] == "share");
    QVERIFY(pareto["datasets"][1]["data"] == nlohmann::json({66.7, 100.0}));

    // Every chart has its canvas in the page, and draws with Chart.js.
    const QString html = AllHtml(sections);
    for (const char* id : {"chart-days", "chart-stations", "chart-variants", "chart-pareto"}) {
        // The tag is left open in the search, so the canvas may carry more attributes after its
        // id.
        QVERIFY2(html.contains(QString("<canvas id=\"%1\"").arg(id)), id);
    }
    for (const kzd::PageSection& section : sections) {
        // A section without a chart has an empty script and is passed over.
        if (!section.Script.empty()) {
            QVERIFY(section.Script.find("new Chart(canvas, config)") != std::string::npos);
        }
    }
}

// A station, a serial or a reason holding markup shows as text, in the tables and in
// the charts' data.
void TestYieldPage::namesStayText() {
    const std::vector<kzd::PageSection> sections = kzd::YieldSections(SomeFigures());
    const QString html = AllHtml(sections);
    // Both halves are needed: the raw name must be gone, and the escaped one must be there, or a
    // page that dropped the name would pass.
    QVERIFY(!html.contains("<st&1>"));
    QVERIFY(html.contains("&lt;st&amp;1&gt;"));
    QVERIFY(!html.contains("SN</script>"));
    QVERIFY(html.contains("SN&lt;/script&gt;2"));
    for (const kzd::PageSection& section : sections) {
        // A browser ends a script element at its closing tag even inside a string, so no script
        // may hold these two characters in a row, whatever the data.
        QVERIFY(section.Script.find("</") == std::string::npos);
    }
    // Parsed back, the label is the plain name again. HTML entities in the JSON would show up
    // here, as Chart.js would draw them letter for letter.
    QVERIFY(ChartData(sections, "chart-stations")["labels"] == nlohmann::json({"<st&1>"}));
}

// No attempts, no failing check, no retest: a line of text each, no chart left empty.
void TestYieldPage::nothingToDraw() {
    kzd::YieldFigures figures;
    figures.TimeZone = "UTC";
    const std::vector<kzd::PageSection> sections = kzd::YieldSections(figures);
    const QString html = AllHtml(sections);
    QVERIFY(!html.contains("<canvas"));
    for (const kzd::PageSection& section : sections) {
        QVERIFY(section.Script.empty());
    }
    QCOMPARE(html.count("No attempts."), 3);
    QVERIFY(html.contains("No check failed."));
    // The totals keep their row even with no boards, and its yield is a dash in place of 0 divided
    // by 0.
    QCOMPARE(TableRows(html, "yield-all")[0].second["first-pass-yield"], "\u2013");
    // With no notes the whole list is absent, not just empty.
    QVERIFY(!html.contains("id=\"read-notes\""));
}

// The lists say how many they count and, when they show fewer, how many they leave out
// and where every attempt is.
void TestYieldPage::listsSayWhatIsNotShown_data() {
    QTest::addColumn<int>("retested");
    QTest::addColumn<int>("attempts"); // of the retested board
    QTest::addColumn<int>("silent");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("unsaid");
    QTest::addColumn<QStringList>("numbers"); // the retested rows' attempt numbers

    const QString where = "Every attempt is in the record files: look for a board's serial there.";
    // Nothing is left out, so the sentences are in the singular and end there. "not-shown" is part
    // of the name of each figure that counts left-out entries, so one search covers them all.
    QTest::newRow("all shown")
        << 1 << 2 << 1
        << QStringList{"<span data-figure=\"retested-boards\">1</span> board was tested more "
                       "than once.</p>",
                       "<span data-figure=\"without-verdict-attempts\">1</span> attempt without "
                       "a verdict.</p>"}
        << QStringList{"not-shown", where} << QStringList{"1", "2"};
    // The lists still hold one board and one attempt, so the page must get the rest by
    // subtraction: 250 - 1 = 249 boards and 7000 - 1 = 6999 attempts.
    QTest::newRow("more than shown")
        << 250 << 2 << 7000
        << QStringList{"<span data-figure=\"retested-boards\">250</span> boards were tested",
                       "the 1 tested again most recently",
                       "<span data-figure=\"retested-not-shown\">249</span> boards are not shown.",
                       "<span data-figure=\"without-verdict-attempts\">7000</span> attempts",
                       "Listed are the latest 1,",
                       "<span data-figure=\"without-verdict-not-shown\">6999</span> earlier ones "
                       "are not shown.",
                       where}
        << QStringList() << QStringList{"1", "2"};
    // Two of the board's 12 attempts are given, so they are numbers 11 and 12 and not 1 and 2. No
    // board is missing, hence no "not-shown".
    QTest::newRow("a board's latest attempts")
        << 1 << 12 << 1
        << QStringList{"shows its latest attempts, numbered from its first. " + where}
        << QStringList{"not-shown"} << QStringList{"11", "12"};
}

void TestYieldPage::listsSayWhatIsNotShown() {
    QFETCH(int, retested);
    QFETCH(int, attempts);
    QFETCH(int, silent);
    QFETCH(QStringList, said);
    QFETCH(QStringList, unsaid);
    QFETCH(QStringList, numbers);
    kzd::YieldFigures figures = SomeFigures();
    // Only the counts change. The lists stay as short as SomeFigures made them, as if the oldest
    // entries had been cut off before the page was made.
    figures.RetestedCount = retested;
    figures.Retested[0].AttemptCount = attempts;
    figures.WithoutVerdictCount = silent;
    const QString html = AllHtml(kzd::YieldSections(figures));
    for (const QString& text : said) {
        QVERIFY2(html.contains(text), qPrintable(text));
    }
    for (const QString& text : unsaid) {
        QVERIFY2(!html.contains(text), qPrintable(text));
    }
    QStringList shown;
    for (const auto& row : TableRows(html, "retested")) {
        shown << row.second["attempt"];
    }
    QCOMPARE(shown, numbers);
}

// What grows with the records is bounded on the page: the latest days, the stations with
// the most attempts (and what the others add up to), the first notes and files.
void TestYieldPage::longListsBounded() {
    kzd::YieldFigures figures = SomeFigures();
    figures.Days.clear();
    for (int day = 0; day < 800; ++day) {
        char name[16];
        // The zeros in front make the order by text the same as the order by number, which the
        // checks of the first and last names rely on.
        std::snprintf(name, sizeof name, "D%03d", day);
        figures.Days.push_back(Group(name, 1, 1, 1, 1, 0));
    }
    figures.Stations.clear();
    for (int i = 0; i < 150; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "st-%03d", i);
        // 37 and 150 share no factor, so the 150 stations get each count from 1 to 150 once, in
        // mixed order: st-000 has 1, st-001 has 38, st-005 has 36. Taking the first 100 names
        // would thus not give the 100 busiest.
        figures.Stations.push_back(Group(name, 1, 1, 1, (i * 37) % 150 + 1, 0));
    }
    // Identical entries are enough here, as the test counts how often the line appears.
    figures.Notes.assign(60, {"records/x.csv", 0, "not a regular file; left out"});
    figures.Files.assign(250, "records/st-1.csv");
    // A header may name any number of checks, each as long as a line.
    figures.Pareto.clear();
    for (int i = 0; i < 70; ++i) {
        const std::string key = "k" + std::to_string(i) + std::string(100000, 'x');
        // The failures fall from 70 to 1, so the list is already in the order of a Pareto. Names
        // this long would take 5 MB for 50 checks if written whole, far over the size allowed
        // below.
        figures.Pareto.push_back({key, key, 70 - i, 100.0 * (i + 1) / 70});
    }
    const std::vector<kzd::PageSection> sections = kzd::YieldSections(figures);
    const QString html = AllHtml(sections);

    const auto days = TableRows(html, "yield-days");
    QCOMPARE(days.size(), 731);
    // 800 - 731 = 69 days go, and they are the oldest: D000 to D068. Each had one attempt of one
    // board, hence the two 69s in the sentence below.
    QCOMPARE(days.front().first, "D069");
    QCOMPARE(days.back().first, "D799");
    QCOMPARE(ChartData(sections, "chart-days")["labels"].size(), std::size_t(731));
    QVERIFY(html.contains("the latest 731 days are shown; 69 more days, with 69 attempts of 69 "
                          "boards, are not"));

    // Stations with 1 to 150 attempts: those with 51 and more are shown, in name order.
    const auto stations = TableRows(html, "yield-stations");
    QCOMPARE(stations.size(), 100);
    int least = 150;
    for (int i = 0; i < stations.size(); ++i) {
        // These stations have passes alone, so the pass cell is the number of attempts.
        least = std::min(least, stations[i].second["pass"].toInt());
        QVERIFY(i == 0 || stations[i - 1].first < stations[i].first);
    }
    QCOMPARE(least, 51);
    // The 50 stations left out have 1 to 50 attempts, which add up to 50 * 51 / 2 = 1275.
    QVERIFY(html.contains("the 100 with the most attempts are shown; 50 more stations, with 1275 "
                          "attempts of 50 boards, are not"));

    // The 50 checks that failed most, their names cut; the 20 others and their 210 failures
    // (20 + 19 + ... + 1) said.
    QCOMPARE(TableRows(html, "failing-checks").size(), 50);
    // The chart is cut at the same place as the table.
    QCOMPARE(ChartData(sections, "chart-pareto")["labels"].size(), std::size_t(50));
    QVERIFY(html.contains("20 more checks failed, 210 times in all: not shown."));
    QVERIFY(html.size() < 1'000'000);

    QCOMPARE(html.count("<li>records/x.csv: not a regular file; left out</li>"), 50);
    // 60 notes less the 50 listed.
    QVERIFY(html.contains("and 10 more, said on standard error"));
    QCOMPARE(html.count("<li>records/st-1.csv</li>"), 200);
    QVERIFY(html.contains("<p data-figure=\"files-not-shown\">and 50 more.</p>"));
}

void TestYieldPage::percentText_data() {
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("whole");
    QTest::addColumn<QString>("text");
    QTest::newRow("a third") << 1 << 3 << "33.3 %";
    // 66.67 goes up to 66.7, which tells rounding from cutting off.
    QTest::newRow("two thirds") << 2 << 3 << "66.7 %";
    QTest::newRow("all") << 7 << 7 << "100.0 %";
    QTest::newRow("none") << 0 << 7 << "0.0 %";
    // The zero whole must be caught before the division. The dash keeps "nothing judged" apart
    // from "all failed".
    QTest::newRow("no boards") << 0 << 0 << "\u2013";
}

void TestYieldPage::percentText() {
    QFETCH(int, part);
    QFETCH(int, whole);
    QFETCH(QString, text);
    // The text is read as UTF-8, which matters for the dash: it is more than one byte there.
    QCOMPARE(QString::fromStdString(kzd::PercentText(part, whole)), text);
}

// Runs without a window system, as the page is made as text. The moc file is included below
// because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestYieldPage)
#include "test_yield_page.moc"
