// The connection string as messages show it, and a database that cannot be reached: a
// clear error within the time-out, never the password.

#include "silent_listener.h"
#include "store/connection.h"
#include "store/conninfo.h"

#include <QTemporaryDir>
#include <QTest>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr const char* kSecret = "s3cr3t";

} // namespace

class TestStoreConnection : public QObject {
    Q_OBJECT
private slots:
    void masked_data();
    void masked();
    void unreachable_data();
    void unreachable();
};

void TestStoreConnection::masked_data() {
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no password") << "host=db.line dbname=kzd"
                                 << "host=db.line dbname=kzd";
    QTest::newRow("password") << "host=h password=s3cr3t dbname=kzd"
                              << "host=h password=*** dbname=kzd";
    QTest::newRow("spaces around =") << "password = s3cr3t  host=h"
                                     << "password = ***  host=h";
    QTest::newRow("quoted, with an escaped quote and spaces") << "password='s3 cr\\'3t' host=h"
                                                              << "password=*** host=h";
    QTest::newRow("unquoted, an escaped space") << "password=s3\\ cr3t host=h"
                                                << "password=*** host=h";
    QTest::newRow("quoted backslash before the end") << "host=h password='s3cr3t\\\\' user=u"
                                                     << "host=h password=*** user=u";
    QTest::newRow("twice") << "password=s3cr3t host=h password=s3cr3t2"
                           << "password=*** host=h password=***";
    QTest::newRow("empty password") << "host=h password="
                                    << "host=h password=***";
    QTest::newRow("passfile is no password") << "passfile=/etc/kzd/pgpass host=h"
                                             << "passfile=/etc/kzd/pgpass host=h";
    QTest::newRow("a service") << "service=line"
                               << "service=line";
    QTest::newRow("URI") << "postgresql://station:s3cr3t@db.line:5432/kzd"
                         << "postgresql://station:***@db.line:5432/kzd";
    QTest::newRow("URI, short scheme") << "postgres://station:s3cr3t@db.line/kzd"
                                       << "postgres://station:***@db.line/kzd";
    QTest::newRow("URI without password") << "postgresql://station@db.line/kzd?sslmode=require"
                                          << "postgresql://station@db.line/kzd?sslmode=require";
    QTest::newRow("URI, encoded @ and / in the password")
        << "postgresql://station:s3cr3t%40x%2F@db.line/kzd?sslmode=require"
        << "postgresql://station:***@db.line/kzd?sslmode=require";
    QTest::newRow("URI, two hosts") << "postgresql://station:s3cr3t@db1:5432,db2:5433/kzd"
                                    << "postgresql://station:***@db1:5432,db2:5433/kzd";
    QTest::newRow("URI, password parameter")
        << "postgresql://db.line/kzd?user=station&password=s3cr3t&sslmode=verify-full"
        << "postgresql://db.line/kzd?user=station&password=***&sslmode=verify-full";
    QTest::newRow("URI, password parameter with an encoded name")
        << "postgresql://db.line/kzd?pass%77ord=s3cr3t"
        << "postgresql://db.line/kzd?pass%77ord=***";
    QTest::newRow("URI, password in both places") << "postgresql://u:s3cr3t@h/kzd?password=s3cr3t"
                                                  << "postgresql://u:***@h/kzd?password=***";
    // The key's password is a secret libpq knows too.
    QTest::newRow("sslpassword") << "host=h sslkey=/k/station.key sslpassword=s3cr3t"
                                 << "host=h sslkey=/k/station.key sslpassword=***";
    QTest::newRow("sslpassword quoted, beside a password")
        << "sslpassword = 's3 cr3t' password=s3cr3t host=h"
        << "sslpassword = *** password=*** host=h";
    QTest::newRow("URI, sslpassword parameter")
        << "postgresql://station@db.line/kzd?sslkey=/k/s.key&sslpassword=s3cr3t&sslmode=require"
        << "postgresql://station@db.line/kzd?sslkey=/k/s.key&sslpassword=***&sslmode=require";
    QTest::newRow("URI, sslpassword parameter with an encoded name")
        << "postgresql://db.line/kzd?ssl%70assword=s3cr3t"
        << "postgresql://db.line/kzd?ssl%70assword=***";
    // A raw '@' or '/' in a URI's password: libpq takes what follows it for the host, the
    // port or the database. Only what libpq read is shown, nothing of the password.
    const QString asRead =
        " (as libpq reads the URI: a password's @ and / are written %40 and %2F)";
    QTest::newRow("URI, a raw @ in the password")
        << "postgresql://station:s3@cr3t@db.line/kzd"
        << "user=station password=*** dbname=kzd host=***" + asRead;
    QTest::newRow("URI, a raw @ in the user and the password")
        << "postgresql://st@tion:s3cr3t@db.line/kzd?sslmode=require"
        << "user=st dbname=kzd host=tion port=*** sslmode=require" + asRead;
    QTest::newRow("URI, a raw / in the password") << "postgresql://station:s3/cr3t@db.line/kzd"
                                                  << "dbname=*** host=station port=s3" + asRead;
    QTest::newRow("URI, a raw @ in a second host")
        << "postgresql://u:s3@cr3t@h1,h2/kzd"
        << "user=u password=*** dbname=kzd host=*** port=," + asRead;
    QTest::newRow("URI, a raw @ in a parameter is read as meant")
        << "postgresql://u@h/kzd?password=s3@cr3t&application_name=a%20b"
        << "postgresql://u@h/kzd?password=***&application_name=a%20b";
    // Where the password ends cannot be told: nothing of it is shown.
    QTest::newRow("unclosed quote") << "host=h password='s3cr3t user=u"
                                    << "(a connection string libpq cannot read)";
    QTest::newRow("key without value") << "host=h password s3cr3t"
                                       << "(a connection string libpq cannot read)";
}

void TestStoreConnection::masked() {
    QFETCH(QString, conninfo);
    QFETCH(QString, shown);
    const QString masked = QString::fromStdString(kzd::MaskedConninfo(conninfo.toStdString()));
    QCOMPARE(masked, shown);
    QVERIFY(!masked.contains(kSecret));
    QVERIFY(!masked.contains("cr3t"));
}

void TestStoreConnection::unreachable_data() {
    QTest::addColumn<QString>(
        "conninfo"); // {dir}: a folder without a server; {port}: a silent port
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("hangs"); // the time-out ends the wait, not the system
    QTest::newRow("no server on the socket")
        << "host={dir} port=5432 user=station password=s3cr3t dbname=kzd"
        << "host={dir} port=5432 user=station password=*** dbname=kzd" << false;
    QTest::newRow("no server, URI") << "postgresql://station:s3cr3t@/kzd?host={dir}"
                                    << "postgresql://station:***@/kzd?host={dir}" << false;
    QTest::newRow("a server that never answers")
        << "host=127.0.0.1 port={port} user=station password='s3cr3t' dbname=kzd sslmode=disable"
        << "host=127.0.0.1 port={port} user=station password=*** dbname=kzd sslmode=disable"
        << true;
    QTest::newRow("a server that never answers, URI")
        << "postgresql://station:s3cr3t@127.0.0.1:{port}/kzd?sslmode=prefer"
        << "postgresql://station:***@127.0.0.1:{port}/kzd?sslmode=prefer" << true;
    // libpq takes "cr3t@127.0.0.1" for the host, and its reason quotes the host.
    QTest::newRow("a raw @ in a URI's password")
        << "postgresql://station:s3@cr3t@127.0.0.1/kzd"
        << "user=station password=*** dbname=kzd host=*** (as libpq reads the URI: a "
           "password's @ and / are written %40 and %2F)"
        << false;
    // libpq's reason would be `missing "=" after "s3cr3t"`.
    QTest::newRow("a string libpq cannot read")
        << "host={dir} password=x s3cr3t dbname=kzd"
        << "(a connection string libpq cannot read)" << false;
}

void TestStoreConnection::unreachable() {
    QFETCH(QString, conninfo);
    QFETCH(QString, shown);
    QFETCH(bool, hangs);
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    const kzd::testing::SilentListener silent;
    QVERIFY(silent.Port() != 0);
    const auto fill = [&](const QString& text) {
        return QString(text)
            .replace("{dir}", empty.path())
            .replace("{port}", QString::number(silent.Port()))
            .toStdString();
    };
    kzd::ConnectOptions options;
    options.Timeout = 2s;
    const auto start = std::chrono::steady_clock::now();
    try {
        kzd::PgConnection connection(fill(conninfo), options);
        QFAIL("connected to a database that is not there");
    } catch (const kzd::StoreError& error) {
        const auto took = std::chrono::steady_clock::now() - start;
        const QString message = QString::fromUtf8(error.what());
        const QString named =
            "cannot connect to the database " + QString::fromStdString(fill(shown)) + ": ";
        QVERIFY2(message.startsWith(named), qPrintable(message));
        QVERIFY2(message.size() > named.size() + 5, qPrintable(message)); // and libpq's reason
        QVERIFY2(!message.contains(kSecret), qPrintable(message));
        QVERIFY2(!message.contains("cr3t"), qPrintable(message)); // nor a piece of it
        // libpq's time-out, once per attempt (with and without SSL), and some slack.
        const QString ms =
            QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        QVERIFY2(took < 9s, qPrintable(ms));
        QVERIFY2(!hangs || took >= 1900ms, qPrintable(ms));
    }
}

QTEST_GUILESS_MAIN(TestStoreConnection)
#include "test_store_connection.moc"
