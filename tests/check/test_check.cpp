// The check's logic without a board: frames cut by the line's pauses, the verdict rule shared
// with the panel, the level conversion, the report's columns and the record file.

#include "board_model.h"
#include "check/board_check.h"
#include "check/board_frames.h"
#include "check/check_judging.h"
#include "check/check_options.h"
#include "check/check_text.h"
#include "check/framing_link.h"
#include "check/record_file.h"
#include "check/station_files.h"
#include "expected_indicators.h"
#include "link/board_link.h"
#include "link/board_status.h"
#include "link/frames.h"
#include "link/levels.h"
#include "link/protocol.h"
#include "link/status_view.h"
#include "nominal_board.h"
#include "results/layouts.h"
#include "results/verdict.h"
#include "text_lines.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Lets a test data column hold a std::string, as the binary `frame` column of framesFromNoBoard
// does. The macro specialises a Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(std::string)

namespace {

// A board that answers each control frame with the script's next bytes, read after it as
// an answer is, and then keeps quiet until the next control frame.
class AnsweringLink final : public kzd::BoardLink {
public:
    explicit AnsweringLink(std::deque<std::string> answers) : answers_(std::move(answers)) {}
    // Hands the waiting bytes over once and leaves none, so a second read without a control frame
    // in between finds the line quiet.
    std::string ReadAvailable() override { return std::exchange(pending_, {}); }
    // The control frame's content is ignored: each write just releases the next answer. Once the
    // script is used up, writes bring nothing more and the line stays silent.
    void WriteBytes(std::string_view) override {
        if (!answers_.empty()) {
            pending_ += answers_.front();
            answers_.pop_front();
        }
    }

private:
    std::deque<std::string> answers_;
    std::string pending_;
};

// A status frame whose every byte is `tag`, so a test sees which frame came through.
std::string Frame(char tag) {
    return std::string(kzd::kStatusFrameSize, tag);
}

// The fields of one CSV line, quotes as RFC 4180 has them.
QStringList CsvFields(const QString& line) {
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // Has to be tested before the single quote: a doubled quote inside a quoted field stands
        // for one quote character. Taken as two single quotes it would switch `quoted` off and on
        // again and lose the character.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.last() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.append(QString());
        } else {
            fields.last() += c;
        }
    }
    return fields;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot named `x_data` only fills the table
// for `x`, which then runs once per row. A new table needs both slots declared here under matching
// names.
class TestCheck : public QObject {
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void unreadableOrSilent_data();
    void unreadableOrSilent();
    void endingsCountInWords_data();
    void endingsCountInWords();
    void inResetJudgedAgainstTheRequest_data();
    void inResetJudgedAgainstTheRequest();
    void supplyWindowBounds_data();
    void supplyWindowBounds();
    void failureNamesTheWorstReading_data();
    void failureNamesTheWorstReading();
    void levelsFromDb_data();
    void levelsFromDb();
    void oneBadFrameFailsTheCheck();
    void framesFromNoBoard_data();
    void framesFromNoBoard();
    void noSimulatedFaultIsCalledNoBoard();
    void checkEndsOnAFrameFromNoBoard_data();
    void checkEndsOnAFrameFromNoBoard();
    void watchTakesNoFrameNearOneFromNoBoard_data();
    void watchTakesNoFrameNearOneFromNoBoard();
    void flagLinesOfTheTextReport_data();
    void flagLinesOfTheTextReport();
    void recordLineKeepsItsColumns();
    void recordLineOfAnUnmeasuredCheck();
    void recordTextNeverAFormula_data();
    void recordTextNeverAFormula();
    void helpHasEveryExitStatus();
    void stablePortName_data();
    void stablePortName();
    void portListLines_data();
    void portListLines();
    void replaceFile_data();
    void replaceFile();
    void recordHeaderOnceThenLines();
    void recordFromManyWritersAtOnce();
    void recordThatCannotBeWritten();
};

namespace {

// Scripted arrivals, "MS HEX" each: the bytes read from the line MS ms after the start.
void Feed(kzd::SilenceFramer& framer, const QStringList& arrivals,
          kzd::SilenceFramer::Clock::time_point start) {
    for (const QString& arrival : arrivals) {
        const QStringList parts = arrival.split(' ');
        framer.Arrived(QByteArray::fromHex(parts[1].toLatin1()).toStdString(),
                       start + std::chrono::milliseconds(parts[0].toInt()));
    }
}

} // namespace

// `given` needs one entry per poll, "" where the poll gets no frame. Frames are 13 bytes, 26 hex
// digits, so a.left(10) is the first 5 bytes and a.mid(10) the other 8.
void TestCheck::framing_data() {
    QTest::addColumn<QStringList>("arrivals"); // "MS HEX": bytes read MS ms after the start
    QTest::addColumn<QList<int>>("polls");     // when the poll takes a frame, in ms
    QTest::addColumn<QStringList>("given");    // what each poll gets, hex
    QTest::addColumn<int>("unframedBytes");    // counted after the last poll
    QTest::addColumn<int>("unframedReads");
    const QString a = QByteArray::fromStdString(Frame('a')).toHex();
    const QString b = QByteArray::fromStdString(Frame('b')).toHex();
    const auto at = [](int ms, const QString& hex) { return QString::number(ms) + " " + hex; };
    // The gap is 50 ms.
    QTest::newRow("whole frame in one burst")
        << QStringList{at(0, a)} << QList<int>{100} << QStringList{a} << 0 << 0;
    // At 49 ms the line has been quiet for 49 ms, one short of the gap, so the burst may still go
    // on and the poll gets nothing. At 100 ms it has ended and is a frame.
    QTest::newRow("a burst waits for its pause")
        << QStringList{at(0, a)} << QList<int>{49, 100} << QStringList{"", a} << 0 << 0;
    QTest::newRow("split with a short gap") << QStringList{at(0, a.left(10)), at(3, a.mid(10))}
                                            << QList<int>{100} << QStringList{a} << 0 << 0;
    // Four reads of 3, 3, 3 and 4 bytes make up the 13, with pauses of at most 2 ms between them.
    QTest::newRow("in many small reads")
        << QStringList{at(0, a.left(6)), at(1, a.mid(6, 6)), at(2, a.mid(12, 6)), at(4, a.mid(18))}
        << QList<int>{100} << QStringList{a} << 0 << 0;
    // A reader that cuts at its reads takes b's head with a's tail here.
    QTest::newRow("split around each poll")
        << QStringList{at(95, a.left(10)), at(101, a.mid(10)), at(195, b.left(10)),
                       at(201, b.mid(10))}
        << QList<int>{100, 200, 300} << QStringList{"", a, b} << 0 << 0;
    // The 60 ms pause is longer than the gap, so the 5 and the 8 bytes are two bursts and neither
    // is a frame. Together they are 13 bytes in 2 reads, and they must not be joined into one
    // frame.
    QTest::newRow("split with a long gap")
        << QStringList{at(0, a.left(10)), at(60, a.mid(10))} << QList<int>{100, 200}
        << QStringList{"", ""} << 13 << 2;
    // A burst of 26 bytes is two whole frames. The older one is dropped in favour of the newer and
    // does not count as unframed bytes.
    QTest::newRow("two frames run together: the latest")
        << QStringList{at(0, a + b)} << QList<int>{100} << QStringList{b} << 0 << 0;
    QTest::newRow("two frames, a short gap between: the latest")
        << QStringList{at(0, a), at(2, b)} << QList<int>{100} << QStringList{b} << 0 << 0;
    // At 100 ms the first burst has ended, but the second, read at 60 ms, has been followed by
    // only 40 ms of silence. So the first poll gets `a` and the second gets `b`.
    QTest::newRow("two frames, a pause between: each at its poll")
        << QStringList{at(0, a), at(60, b)} << QList<int>{100, 200} << QStringList{a, b} << 0 << 0;
    // A pause of exactly the gap ends a burst: the two stray bytes are one, the frame another.
    QTest::newRow("stray bytes, a pause of exactly the gap, then a frame")
        << QStringList{at(0, "ffee"), at(50, a)} << QList<int>{100} << QStringList{a} << 0 << 0;
    // The stray bytes came before the frame, and the counts start again at a frame, so both end at
    // 0.
    QTest::newRow("stray bytes, then a frame")
        << QStringList{at(0, "ffee"), at(100, a)} << QList<int>{200} << QStringList{a} << 0 << 0;
    // One byte short of a frame. The second poll, long after the burst ended, must not count the
    // same bytes again: 12 bytes in 1 read, not 24 in 2.
    QTest::newRow("12 bytes, then silence")
        << QStringList{at(0, a.left(24))} << QList<int>{100, 1000} << QStringList{"", ""} << 12
        << 1;
    // 14 bytes are no whole number of frames, so nothing is cut from them, although the first 13
    // are a frame by themselves.
    QTest::newRow("14 bytes in one burst")
        << QStringList{at(0, a + "ee")} << QList<int>{100} << QStringList{""} << 14 << 1;
    // Two things are held here: the frame read at 0 ms is still there for a poll at 300 ms, after
    // later bursts, and the two stray bytes behind it are counted, 2 bytes in 2 reads.
    QTest::newRow("a frame, then stray bytes: counted since the frame")
        << QStringList{at(0, a), at(100, "ff"), at(200, "ee")} << QList<int>{300} << QStringList{a}
        << 2 << 2;
}

// Frames are cut where the line pauses, whatever the reads and whenever the polls.
void TestCheck::framing() {
    QFETCH(QStringList, arrivals);
    QFETCH(QList<int>, polls);
    QFETCH(QStringList, given);
    QFETCH(int, unframedBytes);
    QFETCH(int, unframedReads);
    // The framer gets the time with each call, so the test uses made-up times and does not sleep.
    const auto start = kzd::SilenceFramer::Clock::time_point() + std::chrono::hours(1);
    kzd::SilenceFramer framer(std::chrono::milliseconds(50));
    QStringList got;
    qsizetype next = 0;
    for (const int poll : polls) {
        QStringList before;
        // An arrival stamped with the same millisecond as the poll is fed before it. The later
        // ones wait for their own poll, so the framer sees reads and polls in the order a running
        // program would make them.
        while (next < arrivals.size() && arrivals[next].section(' ', 0, 0).toInt() <= poll) {
            before.append(arrivals[next++]);
        }
        Feed(framer, before, start);
        const std::string frame = framer.TakeFrame(start + std::chrono::milliseconds(poll));
        got.append(QString::fromLatin1(QByteArray::fromStdString(frame).toHex()));
    }
    // Guards the table: an arrival later than the last poll would not be fed, and the row would
    // test less than it says.
    QCOMPARE(next, arrivals.size());
    QCOMPARE(got, given);
    QCOMPARE(int(framer.Unframed().Bytes), unframedBytes);
    QCOMPARE(framer.Unframed().Reads, unframedReads);
}

// The dividing line is one frame's worth of bytes, 13. Fewer than that is reported as silence; 13
// or more that made no frame are reported as unreadable, with their bytes and reads counted.
void TestCheck::unreadableOrSilent_data() {
    QTest::addColumn<QStringList>("arrivals"); // "MS HEX", as for framing
    QTest::addColumn<QString>("reason");
    const QString silent = "no status frame from /dev/ttyUSB0 for 0.5 s (after 0 of 3 frames): "
                           "no board, the wrong port or the wrong wiring?";
    const QString bytes = "%1 bytes in %2, none of them a status frame: the wrong speed, "
                          "the wrong wiring, or another program on the port?";
    QTest::newRow("nothing") << QStringList{} << silent;
    // 6 and 6 bytes make 12, one short of a frame, so the line still counts as silent although
    // something was read.
    QTest::newRow("12 bytes") << QStringList{"0 010203040506", "200 070809101112"} << silent;
    // 6 and 7 bytes make 13, but 200 ms apart. The row relies on the framer's default gap being no
    // longer than that; with a longer one the two reads would join into a frame.
    QTest::newRow("13 bytes, no frame")
        << QStringList{"0 010203040506", "200 07080910111213"} << bytes.arg(13).arg("2 reads");
    // Also covers the singular: "1 read" where the row above has "2 reads".
    QTest::newRow("14 bytes in one burst")
        << QStringList{"0 0102030405060708091011121314"} << bytes.arg(14).arg("1 read");
}

// Every ending's reason says its counts as words do: "1 frame", "2 frames".
void TestCheck::endingsCountInWords_data() {
    QTest::addColumn<int>("end"); // kzd::CheckEnd
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("reason");
    QTest::newRow("gone after one frame")
        << int(kzd::CheckEnd::Gone) << 1 << 10 << "the port went away after 1 frame";
    QTest::newRow("gone after two frames")
        << int(kzd::CheckEnd::Gone) << 2 << 10 << "the port went away after 2 frames";
    QTest::newRow("stopped, one frame asked")
        << int(kzd::CheckEnd::Stopped) << 0 << 1 << "stopped by SIGTERM after 0 of 1 frame";
    QTest::newRow("silent, one frame asked")
        << int(kzd::CheckEnd::NoAnswer) << 0 << 1
        << "no status frame from /dev/ttyUSB0 for 0.5 s (after 0 of 1 frame): no board, the "
           "wrong port or the wrong wiring?";
}

// The run is put together by hand, without a line or a framer. SIGTERM is passed for each row, but
// of these endings only the stopped one has a signal in its reason; the 500 ms show up as "0.5 s".
void TestCheck::endingsCountInWords() {
    QFETCH(int, end);
    QFETCH(int, frames);
    QFETCH(int, asked);
    QFETCH(QString, reason);
    kzd::CheckRun run;
    run.End = static_cast<kzd::CheckEnd>(end);
    run.Result.Frames = frames;
    kzd::CheckContext context;
    context.Port = "/dev/ttyUSB0";
    const kzd::CheckOutcome outcome =
        kzd::JudgeCheck(run, context, asked, std::chrono::milliseconds(500), SIGTERM);
    QCOMPARE(QString::fromStdString(outcome.Reason), reason);
}

// A line that brings a frame's worth of bytes but no frame is told from a silent one.
void TestCheck::unreadableOrSilent() {
    QFETCH(QStringList, arrivals);
    QFETCH(QString, reason);
    const auto start = kzd::SilenceFramer::Clock::time_point() + std::chrono::hours(1);
    kzd::SilenceFramer framer;
    Feed(framer, arrivals, start);
    // The latest read in the table is at 200 ms, so one second after the start the bursts have
    // ended. This also proves that the row's bytes form no frame, which the reasons below depend
    // on.
    QCOMPARE(framer.TakeFrame(start + std::chrono::seconds(1)), std::string());
    kzd::CheckRun run;
    run.End = kzd::CheckEnd::NoAnswer;
    run.Unframed = framer.Unframed();
    kzd::CheckContext context;
    context.Port = "/dev/ttyUSB0";
    const kzd::CheckOutcome outcome =
        kzd::JudgeCheck(run, context, 3, std::chrono::milliseconds(500), 0);
    QCOMPARE(int(outcome.Verdict), int(kzd::CheckVerdict::NoAnswer));
    QCOMPARE(QString::fromStdString(outcome.Reason), reason);
}

// Bit 0x80 says that the amplifier chips are in reset. It passes when it agrees with the request,
// so the same flag byte passes in one row and fails in another.
void TestCheck::inResetJudgedAgainstTheRequest_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("resetRequested");
    QTest::addColumn<bool>("passes");
    QTest::newRow("held and in reset") << 0x80 << true << true;
    QTest::newRow("held but running") << 0x00 << true << false;
    QTest::newRow("released and running") << 0x00 << false << true;
    QTest::newRow("released but in reset") << 0x80 << false << false;
    QTest::newRow("held, other flags do not count") << 0xFF << true << true;
}

// Only the in-reset indicator is looked at, so the other bits of 0xFF, which fail indicators of
// their own, do not matter here.
void TestCheck::inResetJudgedAgainstTheRequest() {
    QFETCH(int, flags);
    QFETCH(bool, resetRequested);
    QFETCH(bool, passes);
    kzd::BoardStatus status = kzd::testing::NominalStatus();
    status.Flags = static_cast<std::uint8_t>(flags);
    const kzd::IndicatorVerdicts verdicts = kzd::JudgeIndicators(status, resetRequested);
    const std::size_t inReset = kzd::FlagIndicator(kzd::kFlagTpaInReset);
    QCOMPARE(verdicts[inReset], passes);
    // The panel judges a running board whatever its reset box says: red while in reset.
    QCOMPARE(kzd::MakeStatusView(status).Indicators[inReset],
             (flags & 0x80) != 0 ? kzd::kColorRed : kzd::kColorLime);
}

// The bounds belong to the window: 42000 mV passes and 41999 mV fails. For the negative rail the
// high bound is the one nearer to zero, so -4500 mV passes and -4499 mV is above the window.
void TestCheck::supplyWindowBounds_data() {
    QTest::addColumn<int>("supply");
    QTest::addColumn<double>("millivolts");
    QTest::addColumn<bool>("passes");
    QTest::newRow("+50V low bound") << 0 << 42000.0 << true;
    QTest::newRow("+50V below") << 0 << 41999.0 << false;
    QTest::newRow("+12V high bound") << 1 << 13000.0 << true;
    QTest::newRow("+12V above") << 1 << 13001.0 << false;
    QTest::newRow("+5A below") << 2 << 4499.0 << false;
    QTest::newRow("-5A high bound") << 3 << -4500.0 << true;
    QTest::newRow("-5A above") << 3 << -4499.0 << false;
}

void TestCheck::supplyWindowBounds() {
    QFETCH(int, supply);
    QFETCH(double, millivolts);
    QFETCH(bool, passes);
    kzd::BoardStatus status = kzd::testing::NominalStatus();
    // Has to keep the order of kzd::SupplyIndex, since the row's `supply` number picks both the
    // field set here and the indicator judged below.
    double* const fields[] = {&status.V50, &status.V12, &status.V5A, &status.VMin5A};
    *fields[supply] = millivolts / kzd::kMillivoltsPerVolt;
    const kzd::IndicatorVerdicts verdicts = kzd::JudgeIndicators(status, false);
    const std::size_t judged = kzd::SupplyIndicator(static_cast<kzd::SupplyIndex>(supply));
    // Looks at every indicator, not just the supply's own: a reading outside its window must fail
    // that one and leave the others passing. This needs a nominal status that passes with the
    // reset released.
    for (std::size_t i = 0; i < kzd::kIndicatorCount; ++i) {
        QCOMPARE(verdicts[i], i == judged ? passes : true);
    }
}

// A failing check's reason names the reading its verdict stands on, judged and shown by
// the window rule of the panel (bounds in volts through ToVolts): never a reading that
// passed, and of two readings out, the one further out.
void TestCheck::failureNamesTheWorstReading_data() {
    QTest::addColumn<QString>("key");         // the check: a supply's or a clip count's
    QTest::addColumn<int>("low");             // its window, millivolts; unused for a count
    QTest::addColumn<int>("high");            // the window's top, or the highest count
    QTest::addColumn<QList<int>>("readings"); // millivolts, or counts, frame by frame
    QTest::addColumn<QString>("reason");
    // 4009 mV lies on the top edge and passes, though it comes first and last. The reason has to
    // name the 2900 mV of the middle frame, the only reading that is out.
    QTest::newRow("+5A, a passing reading on the top edge")
        << "v5a" << 3000 << 4009 << QList<int>{4009, 2900, 4009}
        << "+5A 2.900 V outside 3.000..4.009 V";
    // 4004 mV on the bottom edge passes and 5001 mV is 1 mV too high. Comparing in volts must not
    // push the edge value out through rounding.
    QTest::newRow("+5A, on the bottom edge and above")
        << "v5a" << 4004 << 5000 << QList<int>{4004, 5001} << "+5A 5.001 V outside 4.004..5.000 V";
    QTest::newRow("+50V above") << "v50" << 42000 << 55000 << QList<int>{50000, 55400}
                                << "+50V 55.400 V outside 42.000..55.000 V";
    // 38985 mV is 3015 mV below the window and 39016 mV is 2984 mV below it, so the lower one is
    // named although it is neither the first nor the last.
    QTest::newRow("+50V below, the lowest named")
        << "v50" << 42000 << 55000 << QList<int>{39016, 38985, 39016}
        << "+50V 38.985 V outside 42.000..55.000 V";
    // 41000 mV is 1000 mV too low and 55400 mV is 400 mV too high, so the low reading is named.
    QTest::newRow("+50V out both ways, the low one further")
        << "v50" << 42000 << 55000 << QList<int>{41000, 55400}
        << "+50V 41.000 V outside 42.000..55.000 V";
    // The mirror case: 41900 mV is 100 mV too low and 56000 mV is 1000 mV too high, so the high
    // reading is named.
    QTest::newRow("+50V out both ways, the high one further")
        << "v50" << 42000 << 55000 << QList<int>{41900, 56000}
        << "+50V 56.000 V outside 42.000..55.000 V";
    QTest::newRow("-5A above") << "vmin5a" << -5500 << -4500 << QList<int>{-5000, -4100}
                               << "-5A -4.100 V outside -5.500..-4.500 V";
    // The count goes from 255 back to 0 in its one byte. The last frame's 1 is within the limit of
    // 100, but the check still fails on the highest count seen, 255.
    QTest::newRow("a clip count that wraps, the highest named")
        << "clips_b" << 0 << 100 << QList<int>{254, 255, 0, 1} << "Clips B 255 above 100";
}

void TestCheck::failureNamesTheWorstReading() {
    QFETCH(QString, key);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(QList<int>, readings);
    QFETCH(QString, reason);
    kzd::CheckContext context;
    const bool clips = key == "clips_b";
    if (clips) {
        context.Judged.ClipsBMax = high;
    }
    // Index 3, the -5A supply, is also what a clip count row gets, but such a row does not use it:
    // both places that read `supply` are skipped when `clips` is true.
    const std::size_t supply = key == "v50" ? 0 : key == "v5a" ? 2 : 3;
    if (!clips) {
        context.Judged.Windows[supply] = {low, high};
    }
    kzd::CheckCollector collector(context.Judged, true);
    for (const int reading : readings) {
        kzd::BoardStatus status = kzd::testing::NominalStatus();
        // The collector is told that the reset is held, so the frame has to report it. Otherwise
        // the in-reset indicator would fail as well and could be the failure named.
        status.Flags = kzd::kFlagTpaInReset;
        double* const fields[] = {&status.V50, &status.V12, &status.V5A, &status.VMin5A};
        if (clips) {
            status.ClipsB = static_cast<std::uint8_t>(reading);
        } else {
            *fields[supply] = kzd::ToVolts(reading);
        }
        collector.Add(status);
    }
    QCOMPARE(QString::fromStdString(kzd::FailureReason(collector.Result(), context)), reason);
}

// One level step is half a decibel and 0 dB is level 192, so level = 192 + 2 * dB: -96 dB gives 0,
// -0.5 dB gives 191 and 31.5 dB gives 255. A value between steps is refused, not rounded: 0.3 dB
// would be 192.6.
void TestCheck::levelsFromDb_data() {
    QTest::addColumn<double>("db");
    QTest::addColumn<int>("level"); // -1: none
    QTest::newRow("0 dB") << 0.0 << 192;
    QTest::newRow("lowest") << -96.0 << 0;
    QTest::newRow("highest") << 31.5 << 255;
    QTest::newRow("a half step") << -0.5 << 191;
    QTest::newRow("off the grid") << 0.3 << -1;
    // The next half step past either end would be level -1 or 256, which does not fit a byte. Both
    // must be refused, not clamped or wrapped.
    QTest::newRow("below the range") << -96.5 << -1;
    QTest::newRow("above the range") << 32.0 << -1;
    QTest::newRow("not a number") << std::nan("") << -1;
}

void TestCheck::levelsFromDb() {
    QFETCH(double, db);
    QFETCH(int, level);
    const std::optional<std::uint8_t> code = kzd::DbToLevel(db);
    QCOMPARE(code ? int(*code) : -1, level);
    if (code) {
        // The level found has to lead back to the decibels it came from: 191 gives -0.5 again.
        QCOMPARE(kzd::LevelToDb(*code), db);
    }
}

// Three frames of which only the middle one is bad. The failure has to stick although the last
// frame is good, while the indicators that were good throughout still pass.
void TestCheck::oneBadFrameFailsTheCheck() {
    kzd::CheckCollector collector(kzd::Limits{}, /*resetRequested=*/true);
    kzd::BoardStatus status = kzd::testing::NominalStatus();
    status.Flags = kzd::kFlagTpaInReset;
    collector.Add(status);
    status.Flags = kzd::kFlagTpaInReset | kzd::kFlagFaultB;
    // Two failures in one frame, the fault bit and the supply: each is counted at its own
    // indicator, so each count is 1 afterwards.
    status.V50 = 56.0;
    status.RawRef = 500;
    collector.Add(status);
    status.Flags = kzd::kFlagTpaInReset;
    status.V50 = 49.0;
    status.RawRef = 520;
    collector.Add(status);
    const kzd::CheckResult& result = collector.Result();
    QCOMPARE(result.Frames, 3);
    QVERIFY(!result.Passed());
    QCOMPARE(result.FailedFrames[kzd::FlagIndicator(kzd::kFlagFaultB)], 1);
    QCOMPARE(result.FailedFrames[kzd::SupplyIndicator(kzd::kSupplyV50)], 1);
    QVERIFY(result.Passes(kzd::FlagIndicator(kzd::kFlagTpaInReset)));
    QVERIFY(result.Passes(kzd::SupplyIndicator(kzd::kSupplyV12)));
    // The supply reads nominal, 56.0 and 49.0 in turn. The last and the lowest are both 49.0 and
    // the highest is 56.0, so the spread keeps the extremes apart from the latest reading.
    const kzd::Spread& v50 = result.Supplies[std::size_t(kzd::Supply::V50)];
    QCOMPARE(v50.Last, 49.0);
    QCOMPARE(v50.Min, 49.0);
    QCOMPARE(v50.Max, 56.0);
    // The first frame keeps the reference of NominalStatus(), so that value has to lie within
    // 500..520 for these two lines to hold.
    QCOMPARE(result.RawRef.Min, 500.0);
    QCOMPARE(result.RawRef.Max, 520.0);
    QCOMPARE(int(result.Flags), 0x80); // of the latest frame
}

void TestCheck::framesFromNoBoard_data() {
    using kzd::testing::StatusFields;
    QTest::addColumn<std::string>("frame");
    QTest::addColumn<bool>("fromNoBoard");
    // Fields that a row leaves out keep the defaults of StatusFields, which pass as the first row
    // shows, so each row names just what sets it apart.
    const auto row = [](const char* name, const StatusFields& fields, bool fromNoBoard) {
        QTest::newRow(name) << kzd::testing::StatusFrame(fields) << fromNoBoard;
    };
    // A failing board is a failing board, however far off its readings.
    row("a good board", {}, false);
    row("every supply at the far end of its field",
        {.V50 = 0, .V12 = 65535, .V5A = 65535, .VMin5A = 32767}, false);
    row("the -5 V rail at its most negative", {.VMin5A = -32768}, false);
    row("every flag set", {.Flags = 0xFF}, false);
    row("clip counts at the top", {.ClipsB = 255, .ClipsMT = 255}, false);
    // A reference of 0 means that nothing was measured. It says nothing against the board, so the
    // frame stays a board's failure.
    row("no reference measurement, a supply out", {.RawRef = 0, .V50 = 60000}, false);
    row("reference at the lowest +5D a board runs on, a supply out",
        {.RawRef = kzd::kHighestBoardRawRef, .V12 = 14000}, false);
    // A reference reading no running controller gives, on a frame that fails.
    row("reference just past it, a supply out",
        {.RawRef = kzd::kHighestBoardRawRef + 1, .V12 = 14000}, true);
    row("random bytes as they decode",
        {.Flags = 0x9B,
         .RawRef = 40134,
         .V50 = 3071,
         .V12 = 56742,
         .V5A = 811,
         .VMin5A = 32322,
         .ClipsB = 215,
         .ClipsMT = 7},
        true);
    // One flag bit is enough to make the frame fail, and the reference is beyond what a board
    // gives. It takes both together; the row after this one has only the reference and is left
    // alone.
    row("reference no board gives, a flag set", {.Flags = 0x01, .RawRef = 65535}, true);
    // Never a pass taken away: a frame that passes is judged as it is.
    row("reference no board gives, every check passes", {.RawRef = 65535}, false);
}

// Which decoded frames no board sends, as a check and a watch judge them.
void TestCheck::framesFromNoBoard() {
    QFETCH(std::string, frame);
    QFETCH(bool, fromNoBoard);
    // Goes through the real decoder, so a row tests the rule on what a status frame's bytes turn
    // into, not on a status filled in by hand.
    const kzd::BoardStatus status = kzd::DecodeStatusFrame(frame);
    QCOMPARE(kzd::FromNoBoard(kzd::Limits{}, /*resetRequested=*/false, status), fromNoBoard);
}

// Whatever the simulated board plays (supplies out, any flag byte, clips rising, in reset
// or not), its frames are a board's: the rule can never turn its failures into noise.
void TestCheck::noSimulatedFaultIsCalledNoBoard() {
    // 2 supply settings, 256 flag bytes and 20 polls make 10240 frames, each judged for both reset
    // requests.
    for (const bool suppliesOut : {false, true}) {
        for (int flags = 0; flags <= 0xFF; ++flags) {
            // The seeds run from 1 to 256, one per flag byte, and are the same on every run, so a
            // failure can be repeated from the flags, supplies and poll in its message.
            kzd::BoardModel board({.Seed = std::uint64_t(flags) + 1,
                                   .SuppliesOut = suppliesOut,
                                   .ExtraFlags = std::uint8_t(flags)});
            for (int poll = 0; poll < 20; ++poll) {
                // Levels above 0 dB (clips rising) and the reset held every other poll.
                const kzd::ControlFrame control{std::uint8_t(poll % 2 == 0 ? 0x80 : 0x00), 255,
                                                255};
                const kzd::StatusFrame reply = board.Answer(control);
                const kzd::BoardStatus status =
                    kzd::DecodeStatusFrame(std::string(reply.begin(), reply.end()));
                // Each frame is judged against the request it answers and against the opposite
                // one. The mismatch fails the in-reset indicator, so frames that would otherwise
                // pass are tried as failing ones too.
                for (const bool reset : {false, true}) {
                    QVERIFY2(!kzd::FromNoBoard(kzd::Limits{}, reset, status),
                             qPrintable(QString("flags 0x%1, supplies out %2, poll %3")
                                            .arg(flags, 2, 16, QChar('0'))
                                            .arg(suppliesOut)
                                            .arg(poll)));
                }
            }
        }
    }
}

void TestCheck::checkEndsOnAFrameFromNoBoard_data() {
    QTest::addColumn<QStringList>("reads"); // the board's answers: 'g' good, 'f' a failing
                                            // board, 'n' from no board, 'p' an impossible
                                            // reference on a frame that passes
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("frames");
    QTest::newRow("from no board at once") << QStringList{"n"} << "NO-ANSWER" << 0;
    // The two good frames are taken back: the result holds 0 frames, not 2, because on a line that
    // carries such bytes they may have decoded by chance.
    QTest::newRow("after two good frames") << QStringList{"g", "g", "n"} << "NO-ANSWER" << 0;
    QTest::newRow("after a failing board's frame") << QStringList{"f", "n"} << "NO-ANSWER" << 0;
    // Failing frames alone do not end the check early. It takes its 3 frames and gives a verdict
    // on the board.
    QTest::newRow("a failing board") << QStringList{"f", "f", "f"} << "FAIL" << 3;
    // The impossible reference alone does not end the check, since these frames pass. The verdict
    // stays PASS.
    QTest::newRow("passing frames with a reference no board gives")
        << QStringList{"p", "p", "p"} << "PASS" << 3;
}

// A check that meets a frame no board sends ends there, without a verdict on the board,
// and says the bytes were unreadable.
void TestCheck::checkEndsOnAFrameFromNoBoard() {
    QFETCH(QStringList, reads);
    QFETCH(QString, verdict);
    QFETCH(int, frames);
    using kzd::testing::StatusFrame;
    std::deque<std::string> script; // one answer to each control frame
    for (const QString& read : reads) {
        const char kind = read.at(0).toLatin1();
        // The reset bit is set in the first three kinds because the default ControlRequest holds
        // the reset; without it 'g' and 'p' would fail. The last kind fails and has a reference no
        // board gives, which is what makes it 'n'.
        script.push_back(kind == 'g'   ? StatusFrame({.Flags = kzd::kFlagTpaInReset})
                         : kind == 'f' ? StatusFrame({.Flags = kzd::kFlagTpaInReset, .V50 = 39000})
                         : kind == 'p'
                             ? StatusFrame({.Flags = kzd::kFlagTpaInReset, .RawRef = 60000})
                             : StatusFrame({.RawRef = 40134, .V12 = 56742}));
    }
    AnsweringLink line(script);
    // Has the type a signal handler would set. It stays 0 here, so the check ends by what it reads
    // and not by a stop request.
    const volatile std::sig_atomic_t stop = 0;
    const kzd::CheckRun run =
        kzd::RunCheck(line, kzd::ControlRequest{}, kzd::Limits{}, 3, std::chrono::seconds(5), stop);
    QCOMPARE(run.Result.Frames, frames);
    const kzd::CheckOutcome outcome =
        kzd::JudgeCheck(run, kzd::CheckContext{}, 3, std::chrono::seconds(5), 0);
    QCOMPARE(QString::fromStdString(std::string(kzd::VerdictWord(outcome.Verdict))), verdict);
    if (verdict == "NO-ANSWER") {
        // The frames that came before decoded by chance: they are unread bytes too.
        const auto chance = static_cast<int>(reads.indexOf("n")) + 1;
        // For the reads g, g, n the index of "n" is 2, so 3 frames were read: 3 * 13 = 39 bytes in
        // 3 reads. The reason has to count the two good ones as well.
        QCOMPARE(QString::fromStdString(outcome.Reason),
                 QString::fromStdString(kzd::UnreadableReason(
                     {static_cast<std::size_t>(chance) * kzd::kStatusFrameSize, chance})));
    }
}

void TestCheck::watchTakesNoFrameNearOneFromNoBoard_data() {
    // One character per poll, 100 ms apart: 'b' a frame a board can send, 'n' one from no
    // board, 'R' the line opened again (no poll). What the watch took of each frame: 'T'
    // taken, '-' unreadable; and the unreadable bytes since the latest frame taken.
    QTest::addColumn<QString>("polls");
    // One character per poll, so 'R' has none and the string may be shorter than `polls`.
    QTest::addColumn<QString>("taken");
    QTest::addColumn<int>("unread");
    QTest::newRow("a board") << "bbbb"
                             << "TTTT" << 0;
    // None is taken, so all 4 frames of 13 bytes remain as unread: 52 bytes.
    QTest::newRow("no board") << "nnnn"
                              << "----" << 4 * 13;
    // The two frames marked 'b' come 100 ms after one from no board, well within the second, so
    // they are refused and count as unread too: 7 * 13 = 91 bytes.
    QTest::newRow("a frame that decodes as a board's amid others") << "nnbnnbn"
                                                                   << "-------" << 7 * 13;
    // The frame from no board comes at 200 ms and the 11 that follow at 300 to 1300 ms. The first
    // nine are 100 to 900 ms away from it and are refused; the tenth is exactly one second away
    // and is taken, which sets the unread count back to 0.
    QTest::newRow("a board again a second after the last frame from no board")
        << "bn" + QString(11, 'b') << "T-" + QString(9, '-') + "TT" << 0;
    // Opening the line again forgets the earlier noise: the next frame is taken at once, although
    // it comes only 100 ms after one from no board.
    QTest::newRow("a line opened again") << "nnRb"
                                         << "--T" << 0;
}

// In a watch, a frame from no board is unreadable bytes, and so is a frame that decodes as
// a board's within a second of one: on a line that carries such bytes it is chance.
void TestCheck::watchTakesNoFrameNearOneFromNoBoard() {
    QFETCH(QString, polls);
    QFETCH(QString, taken);
    QFETCH(int, unread);
    kzd::BoardFrameGate gate(std::chrono::seconds(1));
    auto now = kzd::BoardFrameGate::Clock::time_point{} + std::chrono::hours(1);
    QString got;
    for (const QChar poll : polls) {
        // Does not advance the time and adds nothing to `got`, so what changes for the next frame
        // comes from Restart() alone.
        if (poll == 'R') {
            gate.Restart();
            continue;
        }
        now += std::chrono::milliseconds(100);
        got += gate.Take(poll == 'n', now) ? 'T' : '-';
    }
    QCOMPARE(got, taken);
    const kzd::LineTraffic stray{5, 1}; // bytes that made no frame at all
    // The refused frames are added to the bytes that formed none, each frame as one read. For
    // "nnnn" that is 52 + 5 = 57 bytes in 4 + 1 = 5 reads.
    const kzd::LineTraffic total = gate.Unread(stray);
    QCOMPARE(int(total.Bytes), unread + 5);
    QCOMPARE(total.Reads, unread / 13 + 1);
}

void TestCheck::flagLinesOfTheTextReport_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("holdReset");
    // The report's flag lines, their columns joined by '|'.
    QTest::addColumn<QStringList>("lines");
    // Every flag line of one frame: those not named in `changed` read "bit clear", PASS.
    const auto lines = [](const QString& inReset, const QMap<QString, QString>& changed = {}) {
        QStringList all;
        // Has to loop by reference: the in-reset flag is recognised below by its address, which a
        // copy would not share. That line takes the text given for it, since its wording depends
        // on the request as well as on the bit.
        for (const kzd::testing::ExpectedIndicator& flag : kzd::testing::kExpectedFlags) {
            const QString caption = flag.Label;
            all.append(caption + "|" +
                       (&flag == &kzd::testing::kExpectedInReset
                            ? inReset
                            : changed.value(caption, "bit clear|PASS")));
        }
        return all;
    };
    // The test adds a single frame, so a failing flag has failed in 1 of 1.
    const QString failed = "FAIL (1 of 1 frame)";
    QTest::newRow("healthy, reset held")
        << 0x80 << true << lines("bit set (reset held by request)|PASS");
    QTest::newRow("healthy, reset released")
        << 0x00 << false << lines("bit clear (reset released)|PASS");
    // 0x81 is the reset bit 0x80 and 0x01. The second stands for mains that are not OK, so a set
    // bit fails although the caption says "Mains OK".
    QTest::newRow("mains not OK") << 0x81 << true
                                  << lines("bit set (reset held by request)|PASS",
                                           {{"Mains OK", "bit set|" + failed}});
    QTest::newRow("mid/treble over temperature")
        << 0x20 << false
        << lines("bit clear (reset released)|PASS", {{"OTW MT", "bit set|" + failed}});
    // 0x90 is the reset bit 0x80 and 0x10, the bass warning. The mid/treble warning in the row
    // above is a different bit, 0x20, so the two rows would catch swapped captions.
    QTest::newRow("bass over temperature")
        << 0x90 << true
        << lines("bit set (reset held by request)|PASS", {{"OTW B", "bit set|" + failed}});
    // 0x8C is 0x80, 0x08 and 0x04: two fault bits at once, each with a line of its own, and
    // neither hides the other.
    QTest::newRow("both faults") << 0x8C << true
                                 << lines("bit set (reset held by request)|PASS",
                                          {{"Fault B", "bit set|" + failed},
                                           {"Fault MT", "bit set|" + failed}});
    QTest::newRow("supplies not OK")
        << 0x02 << false
        << lines("bit clear (reset released)|PASS", {{"Supplies OK", "bit set|" + failed}});
    // The bit is clear, which is a pass for the other flags but a failure here: the reset was
    // asked for and the chips run.
    QTest::newRow("reset held, chips running")
        << 0x00 << true << lines("bit clear (reset held by request)|" + failed);
    QTest::newRow("reset released, chips in reset")
        << 0x80 << false << lines("bit set (reset released)|" + failed);
    // The lines are those of a flag byte of 0x00: an unassigned bit neither fails the check nor
    // adds a line.
    QTest::newRow("bit 6 is shown nowhere")
        << 0x40 << false << lines("bit clear (reset released)|PASS");
}

void TestCheck::flagLinesOfTheTextReport() {
    QFETCH(int, flags);
    QFETCH(bool, holdReset);
    QFETCH(QStringList, lines);
    kzd::CheckCollector collector(kzd::Limits{}, holdReset);
    kzd::BoardStatus status = kzd::testing::NominalStatus();
    status.Flags = static_cast<std::uint8_t>(flags);
    collector.Add(status);
    kzd::CheckContext context;
    context.Port = "/dev/ttyUSB0";
    context.Serial = "SN1";
    // The request goes in twice: the collector judges by its own copy, and the text words the line
    // by this one. Set differently, the wording and the verdict would contradict each other.
    context.Sent.HoldReset = holdReset;
    const QStringList report =
        TextLines(QByteArray::fromStdString(kzd::CheckText(context, collector.Result())));
    for (const QString& line : report) {
        QVERIFY2(!line.endsWith(' '), qPrintable(line)); // nothing a diff would flag
    }
    const qsizetype header = report.indexOf(QRegularExpression("^Flag +last +verdict$"));
    QVERIFY2(header >= 0, qPrintable(report.join('\n')));
    QStringList got;
    // The flag table runs from below its heading to the "Flag byte" line, or to the end of the
    // report if there is none.
    for (qsizetype i = header + 1; i < report.size() && !report[i].startsWith("Flag byte"); ++i) {
        // Columns are at least two blanks apart, while a cell has single blanks inside. Splitting
        // at two or more keeps "bit set (reset held by request)" in one piece.
        got.append(report[i].split(QRegularExpression(" {2,}")).join('|'));
    }
    QCOMPARE(got, lines);
}

// The port holds a comma and the serial number holds quotes and a comma, the characters that would
// shift the columns of a CSV line if they were not quoted.
void TestCheck::recordLineKeepsItsColumns() {
    kzd::CheckCollector collector(kzd::Limits{}, true);
    kzd::BoardStatus status = kzd::testing::NominalStatus();
    status.Flags = kzd::kFlagTpaInReset;
    collector.Add(status);
    kzd::CheckContext context;
    context.Port = "/dev/tty,USB0";
    context.Serial = "SN \"7\", rev B";
    const QStringList header = CsvFields(QString::fromStdString(kzd::RecordHeader()).trimmed());
    const QString line = QString::fromStdString(kzd::RecordLine(context, collector.Result(), {}));
    QVERIFY(line.endsWith('\n'));
    // The one newline is the line's end. A second would split the check over two lines of the
    // record.
    QCOMPARE(line.count('\n'), 1);
    const QStringList fields = CsvFields(line.trimmed());
    QCOMPARE(fields.size(), header.size());
    // Values are looked up by the header's names, so columns may move without breaking the test as
    // long as header and line move together.
    QCOMPARE(fields[header.indexOf("serial")], QString("SN \"7\", rev B"));
    QCOMPARE(fields[header.indexOf("port")], QString("/dev/tty,USB0"));
    QCOMPARE(fields[header.indexOf("verdict")], QString("PASS"));
    QCOMPARE(fields[header.indexOf("tpa_in_reset_verdict")], QString("PASS"));
    QCOMPARE(fields[header.indexOf("v50")], QString("50.000"));
}

// A CheckResult without frames still gives a full line with as many fields as the header. The
// verdict and reason come from the outcome passed in, as there is no measurement to derive them
// from.
void TestCheck::recordLineOfAnUnmeasuredCheck() {
    kzd::CheckContext context;
    context.Port = "/dev/ttyUSB0";
    context.Serial = "SN1";
    const kzd::CheckOutcome outcome{kzd::CheckVerdict::NoAnswer, "no status frame"};
    const QStringList header = CsvFields(QString::fromStdString(kzd::RecordHeader()).trimmed());
    const QStringList fields = CsvFields(
        QString::fromStdString(kzd::RecordLine(context, kzd::CheckResult{}, outcome)).trimmed());
    QCOMPARE(fields.size(), header.size());
    QCOMPARE(fields[header.indexOf("verdict")], QString("NO-ANSWER"));
    QCOMPARE(fields[header.indexOf("reason")], QString("no status frame"));
    QCOMPARE(fields[header.indexOf("frames")], QString("0"));
    // Nothing measured: no zero volts, no flags, no verdicts of indicators.
    for (const char* column :
         {"reference", "v50", "v5d_max", "flags", "clips_b", "fault_b_verdict"}) {
        // The defaults of an empty result are zeros, which in a record would read as measured
        // values, so these cells have to be empty.
        QVERIFY2(fields[header.indexOf(column)].isEmpty(), column);
    }
    // The request is known even when nothing answered, so it is recorded. The context is left as
    // made, and a CheckContext asks for the reset to be held unless told otherwise.
    QCOMPARE(fields[header.indexOf("reset_held")], QString("yes"));
}

// No text cell of the record reads as a formula in a spreadsheet, whatever column it is
// in and whoever wrote it: the program's own text (a reason that starts with a supply's
// name) is marked as text, and reads back as it was.
void TestCheck::recordTextNeverAFormula_data() {
    // The texts start with one of =, +, - and @, the characters by which a spreadsheet takes a
    // cell for a formula. Each text column of the record needs a row here.
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("text");
    QTest::newRow("reason, a supply first") << "reason"
                                            << "+50V 55.400 V outside 42.000..55.000 V";
    QTest::newRow("reason, the -5A supply") << "reason"
                                            << "-5A -4.100 V outside -5.500..-4.500 V";
    // This text also holds a comma and quotes, so it has to be marked and quoted at once and still
    // come back as one field.
    QTest::newRow("port") << "port"
                          << "=HYPERLINK(\"http://x/\"&A1,\"open\")";
    QTest::newRow("port by id") << "port_by_id"
                                << "@SUM(A1:A9)";
    QTest::newRow("variant") << "variant"
                             << "=1+1";
    QTest::newRow("limits version") << "limits_version"
                                    << "+2026";
    QTest::newRow("version") << "version"
                             << "-1";
    QTest::newRow("serial") << "serial"
                            << "=cmd|' /C calc'!A0";
    QTest::newRow("station") << "station"
                             << "+bench";
    QTest::newRow("operator") << "operator"
                              << "@Ann";
}

void TestCheck::recordTextNeverAFormula() {
    QFETCH(QString, column);
    QFETCH(QString, text);
    kzd::CheckContext context;
    context.Port = "/dev/ttyUSB0";
    context.Serial = "SN1";
    kzd::CheckOutcome outcome{kzd::CheckVerdict::Fail, "Fault B set"};
    const std::string value = text.toStdString();
    // Picks the member that fills the row's column. The operator is the fallback: a new row needs
    // its own branch here, or its text lands in the wrong column and the comparison below fails.
    std::string* const field = column == "reason"           ? &outcome.Reason
                               : column == "port"           ? &context.Port
                               : column == "port_by_id"     ? &context.PortById
                               : column == "variant"        ? &context.FromFile.Variant
                               : column == "limits_version" ? &context.FromFile.Version
                               : column == "version"        ? &context.Version
                               : column == "serial"         ? &context.Serial
                               : column == "station"        ? &context.Station
                                                            : &context.Operator;
    *field = value;
    const QStringList header = CsvFields(QString::fromStdString(kzd::RecordHeader()).trimmed());
    const QStringList fields = CsvFields(
        QString::fromStdString(kzd::RecordLine(context, kzd::CheckResult{}, outcome)).trimmed());
    QCOMPARE(fields.size(), header.size());
    // The mark is one apostrophe in front, inside the CSV quoting; the rest of the text is
    // unchanged.
    QCOMPARE(fields[header.indexOf(column)], "'" + text);
    // The JSON says it as it is.
    const QString json = QString::fromStdString(kzd::CheckJson(context, {}, outcome));
    QVERIFY2(!json.contains("'" + text), qPrintable(json));
}

void TestCheck::helpHasEveryExitStatus() {
    // simplified() turns line breaks and runs of blanks into single blanks, so a status text
    // matches even where the help wraps it over indented lines.
    const QString help = QString::fromStdString(kzd::CheckHelpText()).simplified();
    for (const kzd::ExitStatusText& status : kzd::kExitStatusTexts) {
        const QString line = QString::number(status.Status) + " " +
                             QString::fromUtf8(status.Text.data(), qsizetype(status.Text.size()));
        QVERIFY2(help.contains(line), qPrintable(line));
    }
}

// The /dev/serial/by-id name of a port however it was given, in a folder made to look
// like /dev.
void TestCheck::stablePortName_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("stable");
    const QString byId = "/dev/serial/by-id/usb-Maker_Bridge_0042-if00-port0";
    QTest::newRow("the device") << "/dev/ttyUSB1" << byId;
    QTest::newRow("the by-id name itself") << byId << byId;
    // This device exists but has no by-id link, so the answer is empty and not the link of its
    // neighbour.
    QTest::newRow("another device") << "/dev/ttyUSB0"
                                    << "";
    QTest::newRow("no such device") << "/dev/ttyUSB7"
                                    << "";
}

void TestCheck::stablePortName() {
    QFETCH(QString, port);
    QFETCH(QString, stable);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("dev/serial/by-id"));
    // Plain files stand in for the devices: names and links are compared here, and no port is
    // opened.
    for (const char* device : {"dev/ttyUSB0", "dev/ttyUSB1"}) {
        QFile file(root.filePath(device));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The target is relative to the link's own folder: two levels up from dev/serial/by-id is dev,
    // so it ends at dev/ttyUSB1 inside the temporary folder. An absolute target would leave it for
    // the machine's own /dev.
    QVERIFY(QFile::link("../../ttyUSB1",
                        root.filePath("dev/serial/by-id/usb-Maker_Bridge_0042-if00-port0")));
    // The port goes in and the name comes out without the temporary folder in front, as they would
    // be with the real /dev.
    QCOMPARE(
        QString::fromStdString(kzd::StablePortName(port.toStdString(), root.path().toStdString())),
        stable);
}

// One line per device whatever its name holds, readable as `ls -b` shows names.
void TestCheck::portListLines_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain") << QByteArray("/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0")
                           << QByteArray("/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
    QTest::newRow("newline") << QByteArray("/dev/serial/by-id/a\nb")
                             << QByteArray("/dev/serial/by-id/a\\nb");
    QTest::newRow("tab and blank") << QByteArray("/dev/x\ty z") << QByteArray("/dev/x\\ty\\ z");
    // A backslash followed by the letter n is shown with the backslash doubled, which keeps it
    // apart from a real newline, shown as one backslash and n.
    QTest::newRow("backslash") << QByteArray("/dev/a\\nb") << QByteArray("/dev/a\\\\nb");
    // Control characters without a short form become three octal digits: ESC 033, carriage return
    // 015, delete 177. Printed raw, they could move the cursor or clear the screen.
    QTest::newRow("escape, carriage return, delete")
        << QByteArray("/dev/\x1b[2J\r\x7f") << QByteArray("/dev/\\033[2J\\015\\177");
    // The bytes of a printable letter outside ASCII go through as they are, so escaping by "above
    // 0x7F" would be wrong.
    QTest::newRow("UTF-8 kept") << QByteArray("/dev/serial/by-id/usb-Gerät")
                                << QByteArray("/dev/serial/by-id/usb-Gerät");
    // U+009B is a terminal's CSI as much as ESC [ is.
    QTest::newRow("C1 control") << QByteArray("/dev/a\xC2\x9B"
                                              "2Jb")
                                << QByteArray("/dev/a\\302\\233"
                                              "2Jb");
}

void TestCheck::portListLines() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    // Three shapes of entry: a name with its device, a plain device without a second name, and an
    // escaped name without a device. An empty second part leaves out the arrow.
    const std::vector<kzd::SerialPortEntry> entries{
        {name.toStdString(), "/dev/ttyUSB0"}, {"/dev/ttyUSB0", ""}, {name.toStdString(), ""}};
    const QByteArray text = QByteArray::fromStdString(kzd::PortListText(entries));
    QCOMPARE(text, shown + " -> /dev/ttyUSB0\n/dev/ttyUSB0\n" + shown + "\n");
}

// Replaced whole. A new file gets the mode an open would give; a file replaced keeps its
// own. A link is followed: the file it points to is replaced (or made), the link stays.
void TestCheck::replaceFile_data() {
    // Steps are separated by ", " and done in order: "file MODE [NAME]", "link TARGET [NAME]" or
    // "folder". NAME is board.xml when left out, and the folder ci/ is there in every row.
    QTest::addColumn<QString>("setup");  // what is at board.xml before
    QTest::addColumn<QString>("target"); // the file that gets the text; empty: refused
    QTest::addColumn<int>("mode");       // the target's mode after
    // A new file is made as 0666 less the mask 022 that the test sets: 0644.
    QTest::newRow("nothing there") << ""
                                   << "board.xml" << 0644;
    QTest::newRow("a file") << "file 0600"
                            << "board.xml" << 0600;
    QTest::newRow("a link to a file") << "file 0640 ci/board.xml, link ci/board.xml"
                                      << "ci/board.xml" << 0640;
    // board.xml leads to ci/board.xml, which leads to real.xml. A link's target counts from the
    // link's own folder, so the file reached is ci/real.xml; counted from the top folder it would
    // be a new real.xml.
    QTest::newRow("a link to a link to a file")
        << "file 0600 ci/real.xml, link real.xml ci/board.xml, link ci/board.xml"
        << "ci/real.xml" << 0600;
    // The folder exists and only the file is missing, so it is made at the far end of the link. In
    // the refused row further down the folder is missing, and it is not made.
    QTest::newRow("a link that leads nowhere") << "link ci/board.xml"
                                               << "ci/board.xml" << 0644;
    // board.xml points to itself. Following links has to give up with an error here instead of
    // going round without end.
    QTest::newRow("a link that leads in a circle") << "link board.xml"
                                                   << "" << 0;
    QTest::newRow("a link into a missing folder") << "link missing/board.xml"
                                                  << "" << 0;
    QTest::newRow("a link to a folder") << "link ci"
                                        << "" << 0;
    QTest::newRow("a folder") << "folder"
                              << "" << 0;
}

void TestCheck::replaceFile() {
    QFETCH(QString, setup);
    QFETCH(QString, target);
    QFETCH(int, mode);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("ci"));
    const std::string path = dir.filePath("board.xml").toStdString();
    for (const QString& step : setup.split(", ", Qt::SkipEmptyParts)) {
        const QStringList words = step.split(' ');
        if (words[0] == "file") {
            const QString name = words.size() > 2 ? words[2] : "board.xml";
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old\n") == 4);
            file.close();
            // The mode is set by chmod after the file is made, so the mask has no part in it and
            // the row's octal digits are what the file really has.
            QCOMPARE(
                ::chmod(file.fileName().toLocal8Bit().constData(), words[1].toUInt(nullptr, 8)), 0);
        } else if (words[0] == "link") {
            // "link TARGET [NAME]": a link at NAME (board.xml) to TARGET, as written.
            const QString name = words.size() > 2 ? words[2] : "board.xml";
            QCOMPARE(::symlink(words[1].toLocal8Bit().constData(),
                               dir.filePath(name).toLocal8Bit().constData()),
                     0);
        } else if (words[0] == "folder") {
            QVERIFY(QDir(dir.path()).mkdir("board.xml"));
        }
    }
    // Every name in the folder and in ci/, links that lead nowhere too, sorted.
    const auto listing = [&dir] {
        QStringList names;
        for (const QString& folder : {QString(), QString("ci/")}) {
            // Hidden brings in names that start with a dot, as a leftover temporary file might
            // have; System brings in links that lead nowhere, which QDir otherwise leaves out.
            for (const QString& name : QDir(dir.filePath(folder))
                                           .entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot)) {
                names << folder + name;
            }
        }
        names.sort();
        return names;
    };
    const QStringList before = listing();
    // The mask belongs to the whole process. It is fixed for the call so that the mode of a new
    // file does not depend on the shell that started the tests, and put back afterwards.
    const mode_t oldMask = ::umask(022);
    bool refused = false;
    try {
        kzd::ReplaceFile(path, "new\n");
    } catch (const kzd::OutputFileError& error) {
        refused = true;
        // The message has to name the path the caller gave, not just the end of the link.
        QVERIFY2(QString(error.what()).contains(QString::fromStdString(path)), error.what());
    }
    ::umask(oldMask);
    QCOMPARE(refused, target.isEmpty());
    if (refused) {
        QCOMPARE(listing(), before); // nothing left beside it
        return;
    }
    QFile file(dir.filePath(target));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new\n"));
    struct stat info {};
    QCOMPARE(::stat(file.fileName().toLocal8Bit().constData(), &info), 0);
    // 07777 takes in the set-user, set-group and sticky bits too, so an extra one would show.
    QCOMPARE(int(info.st_mode & 07777), mode);
    // The link is still a link, and nothing is left beside the file.
    QCOMPARE(::lstat(path.c_str(), &info), 0);
    // lstat looks at the link itself. Had the new text been renamed over board.xml, the link would
    // now be a plain file.
    QCOMPARE(S_ISLNK(info.st_mode), setup.contains("link"));
    QStringList expected = before;
    // A file made where there was none adds one name; one replaced adds none. For the link that
    // leads nowhere, ci/board.xml joins board.xml and ci.
    if (!expected.contains(target)) {
        expected << target;
        expected.sort();
    }
    QCOMPARE(listing(), expected);
}

void TestCheck::recordHeaderOnceThenLines() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("boards.csv").toStdString();
    // The first call makes the file and puts the header in; the second finds content and adds its
    // line alone.
    kzd::AppendRecord(path, "h\n", "one\n");
    kzd::AppendRecord(path, "h\n", "two\n");
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("h\none\ntwo\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"boards.csv"}); // nothing aside

    // Made as an open would make it: a group that shares the record may append to it.
    const mode_t oldMask = ::umask(002);
    // With the mask 002 a new file is 0666 less 002, so 0664. A file made through a private
    // temporary one would typically be 0600 and shut the group out.
    const std::string shared = dir.filePath("shared.csv").toStdString();
    kzd::AppendRecord(shared, "h\n", "one\n");
    ::umask(oldMask);
    struct stat info {};
    QCOMPARE(::stat(shared.c_str(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0664));

    // A file made empty for the record gets its header; one with lines gets none.
    const std::string empty = dir.filePath("empty.csv").toStdString();
    // Opening for writing makes the file with no bytes in it, and the temporary QFile closes it at
    // once. The header therefore has to depend on the file being empty, not on its being absent.
    QFile(QString::fromStdString(empty)).open(QIODevice::WriteOnly);
    kzd::AppendRecord(empty, "h\n", "one\n");
    QFile emptyFile(QString::fromStdString(empty));
    QVERIFY(emptyFile.open(QIODevice::ReadOnly));
    QCOMPARE(emptyFile.readAll(), QByteArray("h\none\n"));
}

// Four threads append to a file that does not exist yet, so they also compete for writing the
// header. Each line carries its writer, 500 copies of that writer's letter and a running number,
// so a mixed or lost line can be recognised.
void TestCheck::recordFromManyWritersAtOnce() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("shared.csv").toStdString();
    constexpr int kWriters = 4;
    constexpr int kLines = 100;
    const std::string header = "time,serial,verdict\n";
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // `w` is captured by value: the loop changes it while the threads already run. The rest is
        // shared by reference and outlives them, as they are joined below.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i) {
                // Long lines, so a torn write would show.
                kzd::AppendRecord(path, header,
                                  std::to_string(w) + "," + std::string(500, char('a' + w)) + "," +
                                      std::to_string(i) + "\n");
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = TextLines(file.readAll());
    // 4 writers with 100 lines each and one header: 401 lines. A second header or a lost line
    // changes the count.
    QCOMPARE(lines.size(), 1 + kWriters * kLines);
    QCOMPARE(lines.first() + "\n", QString::fromStdString(header));
    // The next number expected from each writer. Lines of different writers may come in any order,
    // but those of one writer have to run 0, 1, 2 and so on.
    std::vector<int> next(kWriters, 0);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(',');
        QCOMPARE(fields.size(), 3);
        const int w = fields[0].toInt();
        QCOMPARE(fields[1], QString(500, QChar('a' + w)));
        QCOMPARE(fields[2].toInt(), next[w]++); // each writer's lines whole and in order
    }
}

void TestCheck::recordThatCannotBeWritten() {
    QTemporaryDir dir;
    const std::string missing = dir.filePath("no/such/folder/boards.csv").toStdString();
    try {
        kzd::AppendRecord(missing, "h\n", "one\n");
        QFAIL("no error");
    } catch (const kzd::RecordError& error) {
        // The message gives the system's reason and the path, so whoever runs the check can tell
        // which file is meant and why it failed.
        QVERIFY2(QString(error.what()).contains("No such file or directory"), error.what());
        QVERIFY2(QString(error.what()).contains(QString::fromStdString(missing)), error.what());
    }
    // A pipe nobody reads must not hold the check up: it is reported, not waited on.
    const std::string fifo = dir.filePath("boards.fifo").toStdString();
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    // Runs on a thread of its own because opening a pipe for writing can block until a reader
    // comes; called directly, it would hang the whole test program.
    auto append = std::async(std::launch::async, [&] {
        try {
            kzd::AppendRecord(fifo, "h\n", "one\n");
        } catch (const kzd::RecordError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    });
    if (append.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Opening the reading end lets a blocked open for writing go on, and O_NONBLOCK keeps this
        // open from waiting in turn. It has to come before the result is fetched: the future of
        // std::async waits for its thread even when destroyed, so the test would not end.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // unblocks it
        (void)append.get();
        ::close(reader);
        QFAIL("the record waited for a reader of the pipe");
    }
    const std::string said = append.get();
    // Covers the case of no error as well: the text "no error" does not hold the pipe's path.
    QVERIFY2(QString::fromStdString(said).contains(QString::fromStdString(fifo)), said.c_str());
    if (::geteuid() != 0) { // root writes through any mode
        const QString locked = dir.filePath("locked");
        QVERIFY(QDir().mkdir(locked));
        // Without write permission on the folder no file can be made in it, so the append has to
        // throw and not just drop the line.
        QVERIFY(::chmod(locked.toLocal8Bit().constData(), 0555) == 0);
        QVERIFY_THROWS_EXCEPTION(
            kzd::RecordError,
            kzd::AppendRecord((locked + "/boards.csv").toStdString(), "h\n", "one\n"));
    }
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCheck)
#include "test_check.moc"
