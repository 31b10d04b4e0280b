// A spool line: an attempt written as one line of JSON and read back as it was, and lines
// that are no attempt refused.

#include "results/iso_time.h"
#include "results/spool_line.h"
#include "results/stored_attempt.h"

#include <QTest>
#include <algorithm>
#include <cstring>
#include <string>

// Sends attempts through SpoolLine and ParseSpoolLine and compares what comes back, then feeds
// ParseSpoolLine damaged lines that must raise SpoolLineError. The rows start from one baseline
// attempt, which the round trip varies field by field and the refusals turn into a good line to
// spoil. Attempts are compared as text made by Describe, so a mismatch prints readable values. The
// metatype declaration lets an attempt travel in a QTest data column.
Q_DECLARE_METATYPE(kzd::StoredAttempt)

namespace {

// The result is dereferenced untested, so the literal must be a time ParseIsoTime takes,
// milliseconds and Z included.
std::chrono::system_clock::time_point At(const char* iso) {
    return *kzd::ParseIsoTime(iso);
}

// The values here are also search text in refused_data: the time, 13.25, FAIL and the 10 frames.
// Change one and the matching replacement there must change too.
kzd::StoredAttempt Check() {
    kzd::StoredAttempt a;
    a.Id = "01J9Z8Q4W6X2Y3Z4A5B6C7D8E9";
    a.Time = At("2026-03-01T08:15:30.125Z");
    a.Serial = "KZD-0042";
    a.Station = "bench-2";
    a.Operator = "ann";
    a.ProgramVersion = "1.2.3";
    a.Port = "/dev/ttyUSB0";
    a.Verdict = kzd::CheckVerdict::Fail;
    a.Reason = "+12V 13.250 V outside 10.000..13.000 V";
    a.Frames = 10;
    // Three shapes of check: 13.25 above a window of 10.0 to 13.0, a check with no numbers at all,
    // and 4.0 against an upper bound alone.
    a.Checks = {{"v12", 13.25, 10.0, 13.0, false},
                {"fault_b", std::nullopt, std::nullopt, std::nullopt, true},
                {"clips_b", 4.0, std::nullopt, 3.0, false}};
    return a;
}

// Every field of both, with what the comparison can show.
QString Describe(const kzd::StoredAttempt& a) {
    // A field not added to this list can be lost on the round trip without a test failing.
    QStringList parts;
    const auto s = [](const std::string& text) { return QString::fromStdString(text); };
    // Seventeen significant digits tell two different doubles apart, and "null" keeps a missing
    // reading distinct from 0.
    const auto n = [](const std::optional<double>& v) {
        return v ? QString::number(*v, 'g', 17) : QStringLiteral("null");
    };
    parts << s(a.Id) << s(std::string(kzd::AttemptKindWord(a.Kind))) << s(kzd::IsoTime(a.Time))
          << s(a.Serial) << s(a.Station) << s(a.Operator) << s(a.ProgramVersion) << s(a.Port)
          << s(a.PortById) << s(a.Variant) << s(a.LimitsVersion) << s(a.LimitsSha256)
          << s(std::string(kzd::VerdictWord(a.Verdict))) << s(a.Reason)
          << QString::number(a.Frames);
    for (const kzd::StoredCheck& c : a.Checks) {
        parts << QStringLiteral("check %1 %2 %3 %4 %5")
                     .arg(s(c.Key), n(c.Reading), n(c.WindowMin), n(c.WindowMax))
                     .arg(c.Passed);
    }
    // Added only when a watch is there, so one dropped or made up by the reader changes the text.
    if (a.Watch) {
        const kzd::StoredWatch& w = *a.Watch;
        parts << "watch" << s(kzd::IsoTime(w.Start)) << s(kzd::IsoTime(w.End)) << s(w.EndedBy)
              << s(w.Summary) << s(w.LogName) << s(w.LogSha256);
    }
    return parts.join(QLatin1Char('|'));
}

} // namespace

class TestSpoolLine : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this first, then runs roundTrip once for each row.
    void roundTrip_data() {
        QTest::addColumn<kzd::StoredAttempt>("attempt");

        QTest::newRow("a failed check") << Check();

        kzd::StoredAttempt hostile = Check();
        // Quote, newline, tab, backslash and control byte must all be escaped in JSON; a raw
        // newline would also split the spool line in two.
        hostile.Serial = "\"quoted\", comma\nnew line\ttab \\ back\x01";
        hostile.Operator = "Zoë 日本 \xF0\x9F\x94\xA7";
        hostile.Reason = "=cmd|' /C calc'!A0";
        // Text that looks like a layout field must stay text and not be taken for the line's own
        // layout number.
        hostile.Station = "{\"spool\": 2}";
        QTest::newRow("hostile text") << hostile;

        kzd::StoredAttempt unanswered = Check();
        unanswered.Verdict = kzd::CheckVerdict::NoAnswer;
        unanswered.Frames = 0;
        unanswered.Checks.clear();
        unanswered.Reason = "no answer in 2000 ms";
        QTest::newRow("no frames, no checks") << unanswered;

        kzd::StoredAttempt readings = Check();
        // A reading of 0.0 must come back as zero and a missing one as null, never one for the
        // other.
        readings.Checks = {{"vmin5a", -5.0009999999999994, -5.5, -4.5, true},
                           {"v5d", 0.0, 4.75, 5.25, false},
                           {"clips_mt", std::nullopt, std::nullopt, 0.0, true}};
        readings.PortById = "/dev/serial/by-id/usb-FTDI_x-if00-port0";
        readings.Variant = "kzd-b";
        readings.LimitsVersion = "";
        readings.LimitsSha256 = std::string(64, 'f');
        QTest::newRow("exact readings, null and zero") << readings;

        kzd::StoredAttempt watch = Check();
        watch.Kind = kzd::AttemptKind::Watch;
        watch.Verdict = kzd::CheckVerdict::Stopped;
        // Both log fields are empty, yet the watch itself must still be there after reading.
        watch.Watch = kzd::StoredWatch{At("2026-03-01T06:00:00.000Z"),
                                       At("2026-03-01T08:15:30.125Z"),
                                       "SIGTERM",
                                       "9000 frames, STOPPED",
                                       "",
                                       ""};
        QTest::newRow("a stopped watch without a log") << watch;
    }

    void roundTrip() {
        QFETCH(kzd::StoredAttempt, attempt);
        const std::string line = kzd::SpoolLine(attempt);
        QVERIFY(line.ends_with('\n'));
        // One line whatever the text holds: a reader splits the spool at newlines.
        QCOMPARE(std::count(line.begin(), line.end(), '\n'), 1);
        // Written without spaces, which the replacements in refused_data also count on.
        QVERIFY(line.find("\"spool\":1") != std::string::npos);
        QCOMPARE(Describe(kzd::ParseSpoolLine(line)), Describe(attempt));
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("line");
        const std::string good = kzd::SpoolLine(Check());
        // Changes the first match only. Text that is not found stops at the assertion, or, where
        // assertions are compiled out, replace throws out_of_range, so a row cannot quietly test
        // an unspoiled line.
        const auto replaced = [&good](const char* from, const char* to) {
            std::string text = good;
            const std::size_t at = text.find(from);
            Q_ASSERT(at != std::string::npos);
            text.replace(at, std::strlen(from), to);
            return QByteArray::fromStdString(text);
        };
        QTest::newRow("cut off") << QByteArray::fromStdString(good.substr(0, good.size() / 2));
        QTest::newRow("a list") << QByteArray("[1, 2]");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("a later layout") << replaced("\"spool\":1", "\"spool\":2");
        // The comma goes too, so what is left is still valid JSON and is refused for the missing
        // number, not for its syntax.
        QTest::newRow("no layout") << replaced("\"spool\":1,", "");
        QTest::newRow("no id") << replaced("\"id\":", "\"ID\":");
        QTest::newRow("a verdict no attempt has") << replaced("\"FAIL\"", "\"MAYBE\"");
        QTest::newRow("a kind no attempt has") << replaced("\"check\"", "\"burn\"");
        QTest::newRow("a time of another form")
            << replaced("2026-03-01T08:15:30.125Z", "2026-03-01 08:15:30");
        QTest::newRow("a reading as text")
            << replaced("\"reading\":13.25", "\"reading\":\"13.25\"");
        QTest::newRow("negative frames") << replaced("\"frames\":10", "\"frames\":-1");
        // Only the kind changes: the line now claims a watch but carries none of its fields.
        QTest::newRow("a check without its watch fields")
            << replaced("\"kind\":\"check\"", "\"kind\":\"watch\"");
    }

    void refused() {
        QFETCH(QByteArray, line);
        // Another exception type, such as one from a JSON parser, fails the test as surely as
        // none.
        QVERIFY_THROWS_EXCEPTION(kzd::SpoolLineError, kzd::ParseSpoolLine(line.toStdString()));
    }
};

QTEST_APPLESS_MAIN(TestSpoolLine)
#include "test_spool_line.moc"
