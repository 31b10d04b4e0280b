// kzd-check's names where a process cannot carry them: arguments that are not text.

#include "check/check_options.h"

#include <QTest>
#include <vector>

// Hands raw byte strings straight to kzd::ParseCheckOptions, inside the test's own process, and
// checks which of them it takes as names. A data row gives an option, its bytes and the text a
// refusal must hold. A CheckUsageError is the refusal; a plain return means that the value was
// taken.
class TestCheckNames : public QObject {
    Q_OBJECT
private slots:
    void namesThatAreNoText_data();
    void namesThatAreNoText();
};

void TestCheckNames::namesThatAreNoText_data() {
    QTest::addColumn<QByteArray>("option");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("message"); // empty: taken
    QTest::newRow("a serial in Latin-1")
        << QByteArray("--serial") << QByteArray("SN-\xe9") << "--serial is not UTF-8: \"SN-\\xE9\"";
    // E2 80 opens a three-byte character whose last byte is absent.
    QTest::newRow("a station cut short")
        << QByteArray("--station") << QByteArray("bench\xe2\x80") << "--station is not UTF-8";
    QTest::newRow("an operator with a surrogate")
        << QByteArray("--operator") << QByteArray("Ann\xed\xa0\x80") << "--operator is not UTF-8";
    QTest::newRow("a serial in UTF-8")
        << QByteArray("--serial") << QByteArray("SN-\xc3\xa9") << QString();
}

void TestCheckNames::namesThatAreNoText() {
    QFETCH(QByteArray, option);
    QFETCH(QByteArray, value);
    QFETCH(QString, message);
    // The pointers refer into option and value, which outlive the call.
    const std::vector<const char*> args{"--port", "/dev/null", option.constData(),
                                        value.constData()};
    try {
        (void)kzd::ParseCheckOptions(args);
        // Reached only when nothing was thrown, so it fails a row that expects a refusal.
        QVERIFY2(message.isEmpty(), "taken");
    } catch (const kzd::CheckUsageError& error) {
        QVERIFY2(!message.isEmpty(), error.what());
        QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
    }
}

QTEST_GUILESS_MAIN(TestCheckNames)
#include "test_check_names.moc"
