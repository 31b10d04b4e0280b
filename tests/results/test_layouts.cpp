// The layouts kzd-check has written: the one it writes now is the newest listed, in CSV
// and in JSON alike.

#include "results/layouts.h"

#include <QTest>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using Text = std::string (*)(); // a header or a JSON line as kzd-check writes it

std::string CheckLine() {
    kzd::CheckContext who;
    who.Serial = "SN1";
    return kzd::CheckJson(who, kzd::CheckResult{}, kzd::CheckOutcome{});
}

std::string WatchStartLine() {
    kzd::CheckContext who;
    who.Serial = "SN1";
    kzd::WatchEntry start;
    start.Event = "start";
    return kzd::WatchLine(who, start, kzd::OutputFormat::Json);
}

} // namespace

Q_DECLARE_METATYPE(Text)
Q_DECLARE_METATYPE(std::span<const kzd::FileLayout>)

class TestLayouts : public QObject {
    Q_OBJECT

private slots:
    void writerWritesTheNewest_data();
    void writerWritesTheNewest();
};

void TestLayouts::writerWritesTheNewest_data() {
    QTest::addColumn<std::span<const kzd::FileLayout>>("layouts");
    QTest::addColumn<Text>("header");
    QTest::addColumn<Text>("jsonLine"); // the JSON line that names the layout
    QTest::newRow("record") << kzd::RecordLayouts() << Text(&kzd::RecordHeader) << Text(&CheckLine);
    QTest::newRow("watch log") << kzd::WatchLayouts() << Text(&kzd::WatchHeader)
                               << Text(&WatchStartLine);
}

void TestLayouts::writerWritesTheNewest() {
    QFETCH(std::span<const kzd::FileLayout>, layouts);
    QFETCH(Text, header);
    QFETCH(Text, jsonLine);
    QVERIFY(!layouts.empty());
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        QCOMPARE(layouts[i].Number, int(i) + 1); // numbered in order, none left out
        QVERIFY2(kzd::FindLayout(layouts, layouts[i].Header) == &layouts[i],
                 "two layouts with one header");
    }
    const kzd::FileLayout& newest = layouts.back();
    std::string written = header();
    QVERIFY(written.ends_with('\n'));
    written.pop_back();
    const std::string next = std::to_string(newest.Number + 1);
    QVERIFY2(written == newest.Header,
             qPrintable(QString::fromStdString(
                 "the columns written are not layout " + std::to_string(newest.Number) +
                 ": add layout " + next + " to the list in src/results/layouts.cpp:\n" + written)));
    const auto json = nlohmann::json::parse(jsonLine());
    QCOMPARE(json.value("layout", 0), newest.Number);
}

QTEST_APPLESS_MAIN(TestLayouts)
#include "test_layouts.moc"
