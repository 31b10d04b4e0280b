// The page shell: text and data put into a page never end an element early or run as
// markup, the chart libraries are embedded whole and nothing is fetched from outside.

#include "file_bytes.h"
#include "report/html_page.h"
#include "report/report_error.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>
#include <string>

using kzd::testing::WriteFileBytes;

class TestHtmlPage : public QObject {
    Q_OBJECT

private slots:
    void htmlText_data();
    void htmlText();
    void scriptJson_data();
    void scriptJson();
    void embedsLibrariesAndSections();
    void missingLibrary_data();
    void missingLibrary();
    void systemLibraries();
};

void TestHtmlPage::htmlText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain") << QByteArray("SN1041 at bench 3") << QByteArray("SN1041 at bench 3");
    QTest::newRow("markup") << QByteArray("<b onclick='x'>\"A&B\"</b>")
                            << QByteArray(
                                   "&lt;b onclick=&apos;x&apos;&gt;&quot;A&amp;B&quot;&lt;/b&gt;");
    QTest::newRow("UTF-8 kept") << QByteArray("Jürgen 5 µV") << QByteArray("Jürgen 5 µV");
    QTest::newRow("not UTF-8") << QByteArray("a\xFF"
                                             "b\xC3")
                               << QByteArray("a\xEF\xBF\xBD"
                                             "b\xEF\xBF\xBD");
    // Shapes of UTF-8 that no decoder takes: an overlong "/" and a surrogate half.
    QTest::newRow("overlong") << QByteArray("a\xC0\xAF") << QByteArray("a\xEF\xBF\xBD\xEF\xBF\xBD");
    QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80")
                                 << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    QTest::newRow("control characters")
        << QByteArray("a\x1B[31mb\tc\r\n") << QByteArray("a\xEF\xBF\xBD[31mb\tc\r\n");
    // Whole UTF-8, and still no character an XML file may hold.
    QTest::newRow("U+FFFE and U+FFFF") << QByteArray("a\xEF\xBF\xBE"
                                                     "b\xEF\xBF\xBF")
                                       << QByteArray("a\xEF\xBF\xBD"
                                                     "b\xEF\xBF\xBD");
}

void TestHtmlPage::htmlText() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(kzd::HtmlText(text.toStdString())), shown);
}

void TestHtmlPage::scriptJson_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("read"); // what a JSON parser reads back
    QTest::newRow("an element's end") << QByteArray("</script><script>alert(1)</script>")
                                      << QByteArray("</script><script>alert(1)</script>");
    QTest::newRow("a comment's start") << QByteArray("<!-- x") << QByteArray("<!-- x");
    QTest::newRow("ampersand") << QByteArray("a&b") << QByteArray("a&b");
    QTest::newRow("not UTF-8") << QByteArray("a\xFF") << QByteArray("a\xEF\xBF\xBD");
}

// Safe in a script element, and the same data once parsed.
void TestHtmlPage::scriptJson() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, read);
    const nlohmann::json data{{"reason", text.toStdString()}, {"values", {1.5, -2}}};
    const std::string json = kzd::ScriptJson(data);
    QVERIFY(json.find('<') == std::string::npos);
    QVERIFY(json.find('>') == std::string::npos);
    const nlohmann::json back = nlohmann::json::parse(json);
    QCOMPARE(QByteArray::fromStdString(back["reason"].get<std::string>()), read);
    QVERIFY(back["values"] == data["values"]);
}

void TestHtmlPage::embedsLibrariesAndSections() {
    QTemporaryDir dir;
    const kzd::LibraryFiles files{dir.filePath("d.js").toStdString(),
                                  dir.filePath("d.css").toStdString(),
                                  dir.filePath("c.js").toStdString()};
    WriteFileBytes(files.DygraphsJs, "var Dygraph = {end: '</script>', END: '</SCRIPT '};\n"
                                     "s.replace(/</g, '&lt;');\n//# sourceMappingURL=d.js.map\n");
    WriteFileBytes(files.DygraphsCss,
                   ".dygraph-legend { x: 1 }\n/*# sourceMappingURL=d.css.map */");
    WriteFileBytes(files.ChartJs, "var Chart = 1;\n");
    const std::vector<kzd::PageSection> sections{{"<h1 id=\"one\">One</h1>", "drawOne();"},
                                                 {"<h2 id=\"two\">Two</h2>", ""}};
    const std::string page =
        kzd::HtmlPage("Burn-in <SN1>", sections, {kzd::ChartLibrary::Dygraphs}, files);

    QVERIFY(page.starts_with("<!DOCTYPE html>"));
    QVERIFY(page.find("<title>Burn-in &lt;SN1&gt;</title>") != std::string::npos);
    // The library whole, but for what would close its element and the map a browser's
    // tools would look for beside the page.
    QVERIFY(page.find("var Dygraph = {end: '<\\/script>', END: '<\\/SCRIPT '};") !=
            std::string::npos);
    QVERIFY(page.find("s.replace(/</g, '&lt;');") != std::string::npos);
    QVERIFY(page.find(".dygraph-legend { x: 1 }") != std::string::npos);
    QVERIFY(page.find("sourceMappingURL") == std::string::npos);
    QVERIFY(page.find("var Chart") == std::string::npos); // not asked for
    // Nothing may be fetched.
    QVERIFY(page.find("Content-Security-Policy\" content=\"default-src 'none';") !=
            std::string::npos);
    // The sections in order, each script after every section's body.
    const std::size_t one = page.find("<h1 id=\"one\">");
    const std::size_t two = page.find("<h2 id=\"two\">");
    const std::size_t draw = page.find("drawOne();");
    QVERIFY(one != std::string::npos && two != std::string::npos && draw != std::string::npos);
    QVERIFY(one < two && two < draw);
    QVERIFY(page.find("<h1 id=\"one\">") > page.find("var Dygraph"));
}

void TestHtmlPage::missingLibrary_data() {
    QTest::addColumn<int>("library");
    QTest::addColumn<QString>("file"); // the library's file at fault
    QTest::addColumn<QString>("made"); // what is there: nothing, a folder, a file's text
    const int dygraphs = int(kzd::ChartLibrary::Dygraphs);
    const int chartJs = int(kzd::ChartLibrary::ChartJs);
    QTest::newRow("dygraphs' code missing") << dygraphs << QString("d.js") << QString("nothing");
    QTest::newRow("dygraphs' style missing") << dygraphs << QString("d.css") << QString("nothing");
    QTest::newRow("Chart.js missing") << chartJs << QString("c.js") << QString("nothing");
    QTest::newRow("Chart.js a folder") << chartJs << QString("c.js") << QString("folder");
    QTest::newRow("Chart.js empty") << chartJs << QString("c.js") << QString("empty");
    // A comment's start could turn the rest of the page into script text.
    QTest::newRow("Chart.js holding <!--") << chartJs << QString("c.js") << QString("<!--");
}

// Names the library's file, and no page is made.
void TestHtmlPage::missingLibrary() {
    QFETCH(int, library);
    QFETCH(QString, file);
    QFETCH(QString, made);
    QTemporaryDir dir;
    const kzd::LibraryFiles files{dir.filePath("d.js").toStdString(),
                                  dir.filePath("d.css").toStdString(),
                                  dir.filePath("c.js").toStdString()};
    for (const QString name : {"d.js", "d.css", "c.js"}) {
        if (name != file) {
            WriteFileBytes(dir.filePath(name).toStdString(), "x");
        }
    }
    if (made == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(file));
    } else if (made == "empty") {
        WriteFileBytes(dir.filePath(file).toStdString(), "");
    } else if (made == "<!--") {
        WriteFileBytes(dir.filePath(file).toStdString(), "var s = '<!--';\n");
    }
    try {
        (void)kzd::HtmlPage("t", {}, {static_cast<kzd::ChartLibrary>(library)}, files);
        QFAIL("a page without its library");
    } catch (const kzd::InputError& error) {
        QCOMPARE(QString::fromStdString(error.File), dir.filePath(file));
        QCOMPARE(error.Line, std::size_t(0));
    }
}

// The libraries this build embeds are there and are the ones named.
void TestHtmlPage::systemLibraries() {
    const std::string page =
        kzd::HtmlPage("t", {}, {kzd::ChartLibrary::Dygraphs, kzd::ChartLibrary::ChartJs});
    QVERIFY(page.find("Dygraph") != std::string::npos);
    QVERIFY(page.find("Chart.js v") != std::string::npos);
    QVERIFY(page.size() > 300'000);
}

QTEST_GUILESS_MAIN(TestHtmlPage)
#include "test_html_page.moc"
