// kzd-report's command line where a process cannot carry it: arguments that are not text.

#include "report/report_options.h"

#include <QTest>
#include <vector>

// Feeds ParseReportOptions an argument list directly, one serial per data row, and expects either
// the parsed serial back byte for byte or a ReportUsageError with the exact message.
class TestReportOptions : public QObject {
    Q_OBJECT
private slots:
    void serialThatIsNoText_data();
    void serialThatIsNoText();
};

void TestReportOptions::serialThatIsNoText_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<bool>("refused");
    // The literal is split because a hex escape takes as many digits as follow: "\xff1" would be
    // read as one escape.
    QTest::newRow("a byte that begins no character") << QByteArray("SN\xff"
                                                                   "1")
                                                     << true;
    QTest::newRow("a character cut short") << QByteArray("SN\xc3") << true;
    // Two bytes for what UTF-8 writes in one: 0xAF keeps the bits 0x2F, a slash.
    QTest::newRow("an overlong slash") << QByteArray("SN\xc0\xaf") << true;
    QTest::newRow("UTF-8") << QByteArray("SN-\xc3\xa9-1") << false;
}

void TestReportOptions::serialThatIsNoText() {
    QFETCH(QByteArray, serial);
    QFETCH(bool, refused);
    // The list holds bare pointers, so serial must outlive the parse.
    const std::vector<const char*> args{
        "--database", "host=/nowhere", "--serial", serial.constData(), "-o", "page.html"};
    try {
        const kzd::ReportOptions options = kzd::ParseReportOptions(args);
        QVERIFY2(!refused, "a serial that is not UTF-8 was taken");
        QCOMPARE(options.Serial.value_or(""), serial.toStdString());
    } catch (const kzd::ReportUsageError& error) {
        QVERIFY2(refused, error.what());
        QCOMPARE(QString(error.what()),
                 QString("--serial is not UTF-8 text: no board in a database has it"));
    }
}

QTEST_GUILESS_MAIN(TestReportOptions)
#include "test_report_options.moc"
