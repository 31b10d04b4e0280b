// An attempt's id: 128 random bits as a lower-case version 4 UUID, never the same twice,
// and an error, never a weak id, when no random bytes can be had.

#include "results/attempt_id.h"

#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(kzd::AttemptIdBits)

namespace {

// Told apart from the code under test: RFC 4122's form of a version 4 UUID, lower case.
const QRegularExpression
    kForm("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// A source that hands out `bytes` in pieces of at most `piece`, after `interrupted`
// calls cut short by a signal.
kzd::RandomSource Scripted(std::vector<std::uint8_t> bytes, std::size_t piece,
                           int interrupted = 0) {
    auto at = std::make_shared<std::size_t>(0);
    auto cuts = std::make_shared<int>(interrupted);
    return [bytes, piece, at, cuts](void* buffer, std::size_t size) -> long {
        if ((*cuts)-- > 0) {
            errno = EINTR;
            return -1;
        }
        const std::size_t count = std::min({size, piece, bytes.size() - *at});
        std::memcpy(buffer, bytes.data() + *at, count);
        *at += count;
        return static_cast<long>(count);
    };
}

std::vector<std::uint8_t> Counting() {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 16; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i));
    }
    return bytes;
}

} // namespace

class TestAttemptId : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void recognised_data();
    void recognised();
    void neverTheSameTwice();
    void sourceCutShort_data();
    void sourceCutShort();
    void noRandomBytes_data();
    void noRandomBytes();
};

// The version and the variant take their bits; the other 122 stay as drawn.
void TestAttemptId::text_data() {
    QTest::addColumn<kzd::AttemptIdBits>("bits");
    QTest::addColumn<QString>("text");
    QTest::newRow("all zeros") << kzd::AttemptIdBits{} << "00000000-0000-4000-8000-000000000000";
    kzd::AttemptIdBits ones;
    ones.fill(0xff);
    QTest::newRow("all ones") << ones << "ffffffff-ffff-4fff-bfff-ffffffffffff";
    kzd::AttemptIdBits counting{};
    for (std::size_t i = 0; i < counting.size(); ++i) {
        counting[i] = static_cast<std::uint8_t>(i * 0x11);
    }
    QTest::newRow("counting") << counting << "00112233-4455-4677-8899-aabbccddeeff";
}

void TestAttemptId::text() {
    QFETCH(kzd::AttemptIdBits, bits);
    QFETCH(QString, text);
    const std::string id = kzd::AttemptIdText(bits);
    QCOMPARE(QString::fromStdString(id), text);
    QVERIFY(kForm.match(QString::fromStdString(id)).hasMatch());
}

void TestAttemptId::recognised_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("id");
    QTest::newRow("as written") << "0f8fad5b-d9cb-469f-a165-70867728950e" << true;
    QTest::newRow("variant b") << "0f8fad5b-d9cb-469f-b165-70867728950e" << true;
    QTest::newRow("upper case") << "0F8FAD5B-D9CB-469F-A165-70867728950E" << false;
    QTest::newRow("version 1") << "0f8fad5b-d9cb-169f-a165-70867728950e" << false;
    QTest::newRow("another variant") << "0f8fad5b-d9cb-469f-c165-70867728950e" << false;
    QTest::newRow("no dashes") << "0f8fad5bd9cb469fa16570867728950e" << false;
    QTest::newRow("a dash moved") << "0f8fad5-bd9cb-469f-a165-70867728950e" << false;
    QTest::newRow("one digit short") << "0f8fad5b-d9cb-469f-a165-70867728950" << false;
    QTest::newRow("in braces") << "{0f8fad5b-d9cb-469f-a165-70867728950e}" << false;
    QTest::newRow("not hex") << "0f8fad5b-d9cb-469f-a165-70867728950g" << false;
    QTest::newRow("empty") << "" << false;
}

void TestAttemptId::recognised() {
    QFETCH(QString, text);
    QFETCH(bool, id);
    QCOMPARE(kzd::IsAttemptId(text.toStdString()), id);
}

// Ids drawn from the system's random bytes: each of the form, none met twice.
void TestAttemptId::neverTheSameTwice() {
    constexpr int kCount = 20000;
    std::set<std::string> ids;
    for (int i = 0; i < kCount; ++i) {
        const std::string id = kzd::NewAttemptId();
        QVERIFY2(kForm.match(QString::fromStdString(id)).hasMatch(), id.c_str());
        ids.insert(id);
    }
    QCOMPARE(ids.size(), std::size_t(kCount));
}

// A source that gives fewer bytes than asked, or is cut short by a signal, is asked again
// until the 16 bytes are there.
void TestAttemptId::sourceCutShort_data() {
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("interrupted");
    QTest::newRow("all at once") << 16 << 0;
    QTest::newRow("five bytes at a time") << 5 << 0;
    QTest::newRow("a byte at a time") << 1 << 0;
    QTest::newRow("two signals first") << 16 << 2;
}

void TestAttemptId::sourceCutShort() {
    QFETCH(int, piece);
    QFETCH(int, interrupted);
    const std::string id =
        kzd::NewAttemptId(Scripted(Counting(), static_cast<std::size_t>(piece), interrupted));
    QCOMPARE(id, std::string("00010203-0405-4607-8809-0a0b0c0d0e0f"));
}

// No random bytes: an error that says so, never an id made of what was there.
void TestAttemptId::noRandomBytes_data() {
    QTest::addColumn<int>("error"); // set by the source; 0: it gives nothing, no error
    QTest::addColumn<QString>("reason");
    QTest::newRow("no getrandom") << ENOSYS << QString::fromUtf8(std::strerror(ENOSYS));
    QTest::newRow("no entropy yet") << EAGAIN << QString::fromUtf8(std::strerror(EAGAIN));
    QTest::newRow("nothing given") << 0 << QString::fromUtf8(std::strerror(EIO));
}

void TestAttemptId::noRandomBytes() {
    QFETCH(int, error);
    QFETCH(QString, reason);
    try {
        const std::string id = kzd::NewAttemptId([error](void*, std::size_t) -> long {
            errno = error;
            return error != 0 ? -1 : 0;
        });
        QFAIL(qPrintable("an id without random bytes: " + QString::fromStdString(id)));
    } catch (const kzd::AttemptIdError& failure) {
        QCOMPARE(QString::fromUtf8(failure.what()),
                 "could not make the attempt's id: no random bytes (" + reason + ")");
    }
}

QTEST_APPLESS_MAIN(TestAttemptId)
#include "test_attempt_id.moc"
