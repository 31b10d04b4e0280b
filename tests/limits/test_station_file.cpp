// The station file: every key, the machine's file and the user's merged key by key,
// mistakes with their line and column, files that are no station file, where the files
// are looked for, a password never shown, and the station's name as a file name.

#include "file_bytes.h"
#include "limits/limits.h"
#include "limits/station_file.h"
#include "load_error.h"

#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The values a station file gives, as one text, so that a failing comparison shows them
// all: "key=value@file" for each key given, in the file's order of keys.
QString Shown(const kzd::StationFile& file) {
    // Values are collected in the order of the calls below, not in the order the file gives them.
    // The expected texts in keys_data and machineAndUserFiles_data follow this order, so moving a
    // call here means rewriting those rows.
    QStringList parts;
    // A key the file does not give adds nothing, so a missing key and a key given an empty value
    // look different in the result.
    const auto text = [&parts](const char* key,
                               const std::optional<kzd::StationValue<std::string>>& value) {
        if (value) {
            // The three texts go into one arg call, which fills the places in one pass: a "%1"
            // inside a value would stay as it is and not be replaced in turn.
            parts << QString("%1=%2@%3")
                         .arg(key, QString::fromStdString(value->Value),
                              QString::fromStdString(value->From));
        }
    };
    text("station", file.Station);
    text("operator", file.Operator);
    // Items are joined by | inside brackets, so a list that is given but empty still shows, as
    // "key=[]". A limits key given as one plain path is held as a list too and shows as a list of
    // one.
    const auto list =
        [&parts](const char* key,
                 const std::optional<kzd::StationValue<std::vector<std::string>>>& value) {
            if (value) {
                QStringList items;
                for (const std::string& item : value->Value) {
                    items << QString::fromStdString(item);
                }
                parts << QString("%1=[%2]@%3")
                             .arg(key, items.join('|'), QString::fromStdString(value->From));
            }
        };
    list("limits", file.Limits);
    text("record_folder", file.RecordFolder);
    text("database", file.Database);
    if (file.DatabaseWait) {
        // The number needs its own arg call because the call with several arguments takes only
        // texts. It goes in first and can hold no % sign, so the second call finds just its own
        // place. 2.5 shows as "2.5" and 30 as "30".
        parts << QString("database_wait=%1@%2")
                     .arg(file.DatabaseWait->Value)
                     .arg(QString::fromStdString(file.DatabaseWait->From));
    }
    if (file.LimitsRequired) {
        parts << QString("limits_required=%1@%2")
                     .arg(file.LimitsRequired->Value ? "true" : "false",
                          QString::fromStdString(file.LimitsRequired->From));
    }
    list("repair_codes", file.RepairCodes);
    if (file.Slots) {
        QStringList slotList;
        for (const kzd::StationSlot& slot : file.Slots->Value) {
            // Name comes before port whichever the file gives first, and the slots keep their
            // order, so a swapped pair of slots would fail the comparison.
            slotList << QString::fromStdString(slot.Name + ":" + slot.Port);
        }
        parts << QString("slot=[%1]@%2")
                     .arg(slotList.join('|'), QString::fromStdString(file.Slots->From));
    }
    return parts.join(' ');
}

} // namespace

// Qt Test finds these slots by name: it calls X_data once to fill a table, then X once for each
// row. A renamed test needs its _data function renamed with it, or its QFETCH finds no columns.
// The class has no fields, so rows share nothing and can run alone or in any order.
class TestStationFile : public QObject {
    Q_OBJECT
private slots:
    void keys_data();
    void keys();
    void errors_data();
    void errors();
    void machineAndUserFiles_data();
    void machineAndUserFiles();
    void fileThatIsNoStationFile_data();
    void fileThatIsNoStationFile();
    void whereTheFilesAre_data();
    void whereTheFilesAre();
    void stationAsFileName_data();
    void stationAsFileName();
    void limitsForSerial_data();
    void limitsForSerial();
    void repairNote_data();
    void repairNote();
};

// Each row pairs a file's text with what Shown makes of it. The s.toml after each @ is the file
// name that keys() passes to the parser.
void TestStationFile::keys_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("values");
    // No key is required: a text of zero bytes loads and gives no values at all.
    QTest::newRow("an empty file") << QByteArray() << "";
    // limits_required stands before record_folder in the input and last in the expected text,
    // because Shown sets the order. The database value holds blanks and equals signs of its own
    // and must come back unchanged.
    QTest::newRow("every key")
        << QByteArray("station = \"bench-3\"\noperator = \"Ann\"\n"
                      "limits = \"/srv/limits/kzd-a2.toml\"\nlimits_required = true\n"
                      "record_folder = \"/srv/records\"\n"
                      "database = \"host=db dbname=line user=kzd\"\ndatabase_wait = 2.5\n")
        << "station=bench-3@s.toml operator=Ann@s.toml limits=[/srv/limits/kzd-a2.toml]@s.toml "
           "record_folder=/srv/records@s.toml database=host=db dbname=line user=kzd@s.toml "
           "database_wait=2.5@s.toml limits_required=true@s.toml";
    // TOML tells integers from floats, so this row and the 2.5 above cover both types for the same
    // key.
    QTest::newRow("database_wait, whole seconds")
        << QByteArray("database_wait = 30\n") << "database_wait=30@s.toml";
    QTest::newRow("comments and UTF-8") << QByteArray("# the bench by the door\n"
                                                      "station = 'Prüfplatz 2'  # upstairs\n")
                                        << "station=Prüfplatz 2@s.toml";
    QTest::newRow("limits_required false")
        << QByteArray("limits_required = false\n") << "limits_required=false@s.toml";
    QTest::newRow("a list of limits files")
        << QByteArray("limits = [\"/srv/a2.toml\", \"/srv/b7.toml\"]\n")
        << "limits=[/srv/a2.toml|/srv/b7.toml]@s.toml";
    // repair_codes has to stand before the first [[slot]]: in TOML a key after a table's header
    // belongs to that table. The second slot gives its port first, to show that the order inside a
    // slot does not matter.
    QTest::newRow("slots and repair codes")
        << QByteArray("repair_codes = [\"R1 replaced fuse\", \"R2 reflowed U3\"]\n"
                      "[[slot]]\nname = \"left\"\nport = \"/dev/serial/by-id/usb-x-if00\"\n"
                      "[[slot]]\nport = \"/dev/ttyUSB1\"\nname = \"right\"\n")
        << "repair_codes=[R1 replaced fuse|R2 reflowed U3]@s.toml "
           "slot=[left:/dev/serial/by-id/usb-x-if00|right:/dev/ttyUSB1]@s.toml";
    // Eight is the largest count taken; the row "nine slots" in errors_data is the other side of
    // this limit.
    QTest::newRow("eight slots")
        << QByteArray("[[slot]]\nname='1'\nport='/dev/p1'\n[[slot]]\nname='2'\nport='/dev/p2'\n"
                      "[[slot]]\nname='3'\nport='/dev/p3'\n[[slot]]\nname='4'\nport='/dev/p4'\n"
                      "[[slot]]\nname='5'\nport='/dev/p5'\n[[slot]]\nname='6'\nport='/dev/p6'\n"
                      "[[slot]]\nname='7'\nport='/dev/p7'\n[[slot]]\nname='8'\nport='/dev/p8'\n")
        << "slot=[1:/dev/p1|2:/dev/p2|3:/dev/p3|4:/dev/p4|5:/dev/p5|6:/dev/p6|7:/dev/p7|8:/dev/"
           "p8]@s.toml";
    // An empty list is a valid value here, while "limits = []" is refused in errors_data.
    QTest::newRow("no repair codes")
        << QByteArray("repair_codes = []\n") << "repair_codes=[]@s.toml";
}

// Parses from memory, so no file is needed: the second argument is just the name that the values
// carry in From.
void TestStationFile::keys() {
    QFETCH(QByteArray, text);
    QFETCH(QString, values);
    QCOMPARE(Shown(kzd::ParseStationFile(text.toStdString(), "s.toml")), values);
}

// As strict as a limits file: the first problem stops the load at its place.
void TestStationFile::errors_data() {
    // Lines and columns count from 1. A wrong value is reported where the value starts, an unknown
    // key where the key starts. In station = "" the key, the blanks and the equals sign take 10
    // columns, so the value is at 1:11.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");
    // The message lists the whole set of top-level keys in order, so a key added to the parser
    // changes this row, and also needs a line in Shown to be seen by the other tests.
    QTest::newRow("a typo in a key")
        << QByteArray("station = \"b\"\nrecord_foldr = \"/r\"\n") << 2 << 1
        << "unknown key record_foldr; the top level takes station, operator, limits, "
           "limits_required, record_folder, database, database_wait, repair_codes, slot";
    QTest::newRow("a table") << QByteArray("[station]\nname = \"b\"\n") << 1 << 1
                             << "station must be a string, not a table";
    QTest::newRow("a station of the wrong type")
        << QByteArray("station = 3\n") << 1 << 11 << "station must be a string, not an integer";
    QTest::newRow("limits_required as text")
        << QByteArray("\nlimits_required = \"yes\"\n") << 2 << 19
        << "limits_required must be true or false, not a string";
    QTest::newRow("an empty station")
        << QByteArray("station = \"\"\n") << 1 << 11 << "station must not be empty";
    QTest::newRow("a station a spreadsheet would run")
        << QByteArray("station = \"=cmd\"\n") << 1 << 11 << "station must not start with =";
    // The doubled backslash puts the TOML escape \n into the file, not a real line break. The file
    // is therefore valid TOML, and the check has to look at the value after the escape is
    // resolved.
    QTest::newRow("an operator with a line break")
        << QByteArray("operator = \"Ann\\nBob\"\n") << 1 << 12
        << "operator must not hold control characters";
    QTest::newRow("a relative record folder") << QByteArray("record_folder = \"records\"\n") << 1
                                              << 17 << "record_folder must be an absolute path";
    QTest::newRow("a line break in a path")
        << QByteArray("record_folder = \"/srv/a\\nb\"\n") << 1 << 17
        << "record_folder must not hold control characters";
    // A leading ~ is not expanded to the home folder; such a path counts as relative.
    QTest::newRow("a relative limits file")
        << QByteArray("limits = \"~/a2.toml\"\n") << 1 << 10 << "limits must be an absolute path";
    QTest::newRow("a database of the wrong type")
        << QByteArray("database = { host = \"db\" }\n") << 1 << 12
        << "database must be a string, not a table";
    // Zero itself is outside the range, and a wrong type, as in the next row, gets the same
    // message as a wrong number.
    QTest::newRow("database_wait of no time")
        << QByteArray("database_wait = 0\n") << 1 << 17
        << "database_wait must be a number of seconds above 0 and at most 86400";
    QTest::newRow("database_wait as text")
        << QByteArray("database_wait = \"5 s\"\n") << 1 << 17
        << "database_wait must be a number of seconds above 0 and at most 86400";
    // A wrong number of paths concerns the list as a whole, so the place is its opening bracket in
    // column 10. The rows after this one blame a single item and point at that item.
    QTest::newRow("an empty list of limits files")
        << QByteArray("limits = []\n") << 1 << 10
        << "limits must be a path or a list of 1 to 32 paths, not 0 paths";
    // The bracket is in column 10 and the first path with its quotes fills columns 11 to 24; after
    // the comma and the blank the second path starts in column 27.
    QTest::newRow("a relative path in the list")
        << QByteArray("limits = [\"/srv/a2.toml\", \"b7.toml\"]\n") << 1 << 27
        << "limits must be an absolute path";
    // The repeated item is the one reported, not the first, which is why the column is 27 and not
    // 11.
    QTest::newRow("a limits file listed twice")
        << QByteArray("limits = [\"/srv/a2.toml\", \"/srv/a2.toml\"]\n") << 1 << 27
        << "limits lists /srv/a2.toml twice";
    QTest::newRow("a slot as a plain key")
        << QByteArray("slot = \"left\"\n") << 1 << 8
        << "slot must be tables ([[slot]] with name and port), not a string";
    // A key that is missing has no place of its own, so the slot's header stands in for it. Slots
    // are counted from 1 in messages.
    QTest::newRow("a slot without its port") << QByteArray("[[slot]]\nname = \"left\"\n") << 1 << 1
                                             << "slot 1 needs both name and port (port is missing)";
    QTest::newRow("a slot with an unknown key")
        << QByteArray("[[slot]]\nname = \"left\"\nport = \"/dev/a\"\nbaud = 9600\n") << 4 << 1
        << "unknown key slot.baud; [slot] takes name, port";
    QTest::newRow("a slot's name taken")
        << QByteArray("[[slot]]\nname = \"left\"\nport = \"/dev/a\"\n"
                      "[[slot]]\nname = \"left\"\nport = \"/dev/b\"\n")
        << 5 << 8 << "slot 2's name \"left\" is taken by an earlier slot";
    QTest::newRow("a slot's port taken")
        << QByteArray("[[slot]]\nname = \"left\"\nport = \"/dev/a\"\n"
                      "[[slot]]\nname = \"right\"\nport = \"/dev/a\"\n")
        << 6 << 8 << "slot 2's port /dev/a is the port of slot \"left\"";
    QTest::newRow("an empty slot name") << QByteArray("[[slot]]\nname = \"\"\nport = \"/dev/a\"\n")
                                        << 2 << 8 << "slot.name must not be empty";
    QTest::newRow("a relative port")
        << QByteArray("[[slot]]\nname = \"left\"\nport = \"ttyUSB0\"\n") << 3 << 8
        << "slot.port must be an absolute path";
    QTest::newRow("nine slots")
        << QByteArray("[[slot]]\nname='1'\nport='/dev/p1'\n[[slot]]\nname='2'\nport='/dev/p2'\n"
                      "[[slot]]\nname='3'\nport='/dev/p3'\n[[slot]]\nname='4'\nport='/dev/p4'\n"
                      "[[slot]]\nname='5'\nport='/dev/p5'\n[[slot]]\nname='6'\nport='/dev/p6'\n"
                      "[[slot]]\nname='7'\nport='/dev/p7'\n[[slot]]\nname='8'\nport='/dev/p8'\n"
                      "[[slot]]\nname='9'\nport='/dev/p9'\n")
        << 25 << 1 << "a station has at most 8 slots, this file gives 9";
    QTest::newRow("repair codes as one text")
        << QByteArray("repair_codes = \"R1\"\n") << 1 << 16
        << "repair_codes must be a list of at most 64 texts, not a string";
    // The list opens in column 16 and the first "R1" fills columns 17 to 20, so its repetition
    // starts in column 23.
    QTest::newRow("a repair code twice") << QByteArray("repair_codes = [\"R1\", \"R1\"]\n") << 1
                                         << 23 << "repair_codes lists \"R1\" twice";
    QTest::newRow("a repair code a spreadsheet would run")
        << QByteArray("repair_codes = [\"=R1\"]\n") << 1 << 17
        << "repair_codes: a code must not start with =";
    QTest::newRow("a repair code that is a number")
        << QByteArray("repair_codes = [1]\n") << 1 << 17
        << "repair_codes must hold texts, not an integer";
    // The line break ends the line inside a quoted string, which TOML forbids. The text before it
    // is 12 characters long, so the break is at column 13.
    QTest::newRow("TOML itself") << QByteArray("station = \"b\nx = 1\n") << 1 << 13
                                 << "Error while parsing string";
    QTest::newRow("a key given twice") << QByteArray("station = \"a\"\nstation = \"b\"\n") << 2
                                       << 11 << "cannot redefine existing string 'station'";
}

void TestStationFile::errors() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, message);
    try {
        kzd::ParseStationFile(text.toStdString(), "station.toml");
        // A text that loads without an error must not pass. QFAIL records the failure and returns
        // from the function; it does not throw, so the catch below never sees it.
        QFAIL("loaded");
    } catch (const kzd::LimitsError& error) {
        // The colon and blank after the column belong to the comparison: without them an expected
        // column 1 would also accept 11 or 17.
        QVERIFY2(
            QString(error.what()).startsWith(QString("station.toml:%1:%2: ").arg(line).arg(column)),
            error.what());
        // Message() is searched for the expected text, so a row may give just a part of it. On
        // failure what() is printed, which has the place as well.
        QVERIFY2(QString::fromStdString(error.Message()).contains(message), error.what());
    }
}

// The user's file over the machine's, key by key; either may be missing.
void TestStationFile::machineAndUserFiles_data() {
    // A null QByteArray and an empty one mean different things in this table: QByteArray() writes
    // no file, QByteArray("") writes a file of zero bytes.
    QTest::addColumn<QByteArray>("machine"); // null: no such file
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("values");
    // A missing file is no error: both loads give a station file without values, and so does the
    // merge.
    QTest::newRow("neither") << QByteArray() << QByteArray() << "";
    QTest::newRow("the machine's alone")
        << QByteArray("station = \"bench-3\"\nlimits_required = true\n") << QByteArray()
        << "station=bench-3@etc limits_required=true@etc";
    QTest::newRow("the user's alone")
        << QByteArray() << QByteArray("operator = \"Ann\"\n") << "operator=Ann@user";
    // Shows each case in one merge: station is in both and the user's wins, operator is the user's
    // alone, record_folder the machine's alone. The user's limits_required = false replaces true,
    // so a given false counts as a value and not as "not given".
    QTest::newRow("key by key")
        << QByteArray("station = \"bench-3\"\nrecord_folder = \"/srv/records\"\n"
                      "limits_required = true\n")
        << QByteArray("station = \"bench-3b\"\noperator = \"Ann\"\nlimits_required = false\n")
        << "station=bench-3b@user operator=Ann@user record_folder=/srv/records@etc "
           "limits_required=false@user";
    // The user's value replaces the machine's as a whole: the two limits lists are not joined, nor
    // are the parts of the database text.
    QTest::newRow("the user's database and limits over the machine's")
        << QByteArray("database = \"host=line-db dbname=kzd\"\nlimits = \"/etc/standard.toml\"\n")
        << QByteArray(
               "database = \"host=test-db dbname=kzd_try\"\nlimits = \"/home/ann/mine.toml\"\n")
        << "limits=[/home/ann/mine.toml]@user database=host=test-db dbname=kzd_try@user";
    QTest::newRow("an empty user file changes nothing")
        << QByteArray("station = \"bench-3\"\n") << QByteArray("") << "station=bench-3@etc";
}

void TestStationFile::machineAndUserFiles() {
    QFETCH(QByteArray, machine);
    QFETCH(QByteArray, user);
    QFETCH(QString, values);
    QTemporaryDir dir;
    // These two are the station files themselves, not folders. Their short names end up behind the
    // @ once the temporary folder's path is cut off below.
    const std::string etc = dir.filePath("etc").toStdString();
    const std::string mine = dir.filePath("user").toStdString();
    if (!machine.isNull()) {
        kzd::testing::WriteFileBytes(etc, machine.toStdString());
    }
    if (!user.isNull()) {
        kzd::testing::WriteFileBytes(mine, user.toStdString());
    }
    // The order of the arguments decides who wins: the machine's file comes first and the user's
    // second, over it.
    const kzd::StationFile merged =
        kzd::MergeStationFiles(kzd::LoadStationFile(etc), kzd::LoadStationFile(mine));
    // From holds the full path, which differs on each run, so the folder is removed before
    // comparing: "<folder>/etc" becomes "etc".
    QCOMPARE(Shown(merged).replace(dir.path() + "/", ""), values);
}

// Only a regular file of a bounded size, in UTF-8, is read, and nothing waits on it.
void TestStationFile::fileThatIsNoStationFile_data() {
    // kind is a keyword for which the test builds something at the path, except that a kind
    // starting with / is itself the path to load.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("a folder") << "folder"
                              << "is a folder, not a station file";
    // An ordinary blocking open of a FIFO for reading waits until somebody opens it for writing.
    // Nobody does here, so a loader that opened it that way would hang the test instead of failing
    // it.
    QTest::newRow("a FIFO nobody writes") << "fifo"
                                          << "is not a regular file";
    QTest::newRow("a device") << "/dev/null"
                              << "is not a regular file";
    // The size is written out in the message, so a change of kMaxStationFileBytes needs a change
    // here too.
    QTest::newRow("one byte too large") << "large"
                                        << "is larger than a station file can be (65536 bytes)";
    QTest::newRow("not UTF-8") << "latin1"
                               << "1:18: Encountered invalid utf-8 sequence";
    QTest::newRow("unreadable") << "unreadable"
                                << "cannot be read: Permission denied";
    // A path that leads through a regular file is an error, unlike a file that is simply missing,
    // which loads as empty in machineAndUserFiles.
    QTest::newRow("under a file instead of a folder") << "under a file"
                                                      << "cannot be read: Not a directory";
}

void TestStationFile::fileThatIsNoStationFile() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    std::string path = dir.filePath("station.toml").toStdString();
    if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("station.toml"));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind.startsWith('/')) {
        path = kind.toStdString();
    } else if (kind == "large") {
        std::string text;
        // The text is made of comment lines of 63 bytes, so it is valid TOML without any key. The
        // loop overshoots: for 65536 bytes it takes 1041 lines, 65583 bytes, and the resize cuts
        // the last one short.
        while (text.size() < kzd::kMaxStationFileBytes) {
            text += "# " + std::string(60, 'x') + "\n";
        }
        text.resize(kzd::kMaxStationFileBytes);
        // The cut falls inside a comment, so the last byte is turned into a line break: the text
        // ends with a whole line and is still exactly the largest size.
        text.back() = '\n';
        kzd::testing::WriteFileBytes(path, text);
        QCOMPARE(Shown(kzd::LoadStationFile(path)), QString()); // at the size: read
        // One more line break keeps the content valid, so the size is the sole reason left for
        // refusing the file.
        kzd::testing::WriteFileBytes(path, text + "\n");
    } else if (kind == "latin1") {
        // The first ü is proper UTF-8 from the source; the single byte FC after it is ü in Latin-1
        // and can stand nowhere in UTF-8.
        kzd::testing::WriteFileBytes(path, "station = \"Prüfung\xfc\"\n");
    } else if (kind == "unreadable") {
        kzd::testing::WriteFileBytes(path, "station = \"b\"\n");
        QCOMPARE(::chmod(path.c_str(), 0), 0);
        // Root reads a file whatever its mode: the load runs as nobody then, who may
        // reach the folder.
        QCOMPARE(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    } else if (kind == "under a file") {
        // The file is created first and then used as if it were a folder, which makes the system
        // refuse the path with "Not a directory".
        kzd::testing::WriteFileBytes(path, "");
        path += "/station.toml";
    }
    // The last argument is true just for the unreadable file, where the load must not run with
    // root's rights; the other kinds load as the user running the test.
    const std::string said =
        kzd::testing::LoadError([](const std::string& file) { (void)kzd::LoadStationFile(file); },
                                path, kind == "unreadable");
    // The message has to begin with the path, so that a reader knows which of the two station
    // files is meant.
    QVERIFY2(QString::fromStdString(said).startsWith(QString::fromStdString(path) + ":"),
             said.c_str());
    QVERIFY2(QString::fromStdString(said).contains(message), said.c_str());
}

void TestStationFile::whereTheFilesAre_data() {
    // In the first three columns QString() stands for an unset variable and "" for one that is set
    // but empty; the test keeps the two apart.
    QTest::addColumn<QString>("etc"); // null: unset
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("user");
    QTest::newRow("the machine's folder and the user's config")
        << QString() << "/home/ann/cfg"
        << "/home/ann"
        << "/etc/kzd-panel/station.toml"
        << "/home/ann/cfg/kzd-panel/station.toml";
    QTest::newRow("no XDG_CONFIG_HOME: ~/.config") << QString() << QString() << "/home/ann"
                                                   << "/etc/kzd-panel/station.toml"
                                                   << "/home/ann/.config/kzd-panel/station.toml";
    QTest::newRow("a relative XDG_CONFIG_HOME counts as unset")
        << QString() << "cfg"
        << "/home/ann"
        << "/etc/kzd-panel/station.toml"
        << "/home/ann/.config/kzd-panel/station.toml";
    QTest::newRow("an empty KZD_PANEL_ETC counts as unset")
        << "" << QString() << "/home/ann"
        << "/etc/kzd-panel/station.toml"
        << "/home/ann/.config/kzd-panel/station.toml";
    // With neither a config folder nor a home there is nowhere to look, which shows as an empty
    // path for the user's file; the machine's path does not depend on either.
    QTest::newRow("no home: no user file")
        << QString() << QString() << QString() << "/etc/kzd-panel/station.toml"
        << "";
    // The given folder is used as it is, with just station.toml added: the kzd-panel part belongs
    // to the default under /etc and to the user's config folder.
    QTest::newRow("the machine's folder elsewhere") << "/tmp/t/etc" << QString() << "/home/ann"
                                                    << "/tmp/t/etc/station.toml"
                                                    << "/home/ann/.config/kzd-panel/station.toml";
}

void TestStationFile::whereTheFilesAre() {
    QFETCH(QString, etc);
    QFETCH(QString, configHome);
    QFETCH(QString, home);
    QFETCH(QString, system);
    QFETCH(QString, user);
    // Turns a null QString into no value and an empty one into an empty text, the difference the
    // row with the empty KZD_PANEL_ETC relies on.
    const auto given = [](const QString& value) -> std::optional<std::string> {
        return value.isNull() ? std::nullopt : std::optional(value.toStdString());
    };
    // The three texts are kept in named variables because c_str() points into them: they must live
    // until StationFilesAt has returned.
    const auto etcText = given(etc);
    const auto configText = given(configHome);
    const auto homeText = given(home);
    // The settings are passed as arguments, with a null pointer for unset, so the test neither
    // reads nor changes its own environment.
    const kzd::StationFilePaths paths = kzd::StationFilesAt(
        etcText ? etcText->c_str() : nullptr, configText ? configText->c_str() : nullptr,
        homeText ? homeText->c_str() : nullptr);
    QCOMPARE(QString::fromStdString(paths.System), system);
    QCOMPARE(QString::fromStdString(paths.User), user);
}

void TestStationFile::stationAsFileName_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("name");
    QTest::newRow("a plain name") << "bench-3_b.2"
                                  << "bench-3_b.2";
    // A dot is replaced only at the start and each slash everywhere: of "../etc/x" the first dot
    // becomes _, the second stays, and both slashes become _, giving "_._etc_x". No folder can
    // come out of the name.
    QTest::newRow("a folder in the name") << "../etc/x"
                                          << "_._etc_x";
    QTest::newRow("a hidden name") << ".bench"
                                   << "_bench";
    // Replacement goes byte by byte: ü is two bytes in UTF-8 and gives two underscores, the blank
    // gives one.
    QTest::newRow("blanks and UTF-8") << "Prüf 2"
                                      << "Pr__f_2";
    // An empty name would leave no file name at all, so a fixed word takes its place.
    QTest::newRow("empty") << ""
                           << "station";
}

void TestStationFile::stationAsFileName() {
    QFETCH(QString, station);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(kzd::StationFileName(station.toStdString())), name);
}

// The serial's pattern chooses among the station's variants: one, never none or two.
void TestStationFile::limitsForSerial_data() {
    // chosen is an index into patterns. Where it is 0 or more, the test wants an empty problem and
    // does not look at the problem column.
    QTest::addColumn<QStringList>("patterns"); // one limits file each; "" for none
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("chosen"); // -1: none
    QTest::addColumn<QString>("problem");
    QTest::newRow("the first") << QStringList{"A2-\\d+", "B7-\\d+"} << "A2-1" << 0 << "";
    QTest::newRow("the second") << QStringList{"A2-\\d+", "B7-\\d+"} << "B7-1" << 1 << "";
    QTest::newRow("one file without a pattern takes every serial")
        << QStringList{""} << "anything" << 0 << "";
    // XA2-1 contains A2-1, which fits the first pattern, so a search inside the serial would
    // wrongly choose v0. The message names each variant with its pattern and file.
    QTest::newRow("a whole match, not a part")
        << QStringList{"A2-\\d+", "B7-\\d+"} << "XA2-1" << -1
        << "the serial XA2-1 is of none of this station's variants (v0: serial_pattern = "
           "\"A2-\\d+\" in /l/0.toml; v1: serial_pattern = \"B7-\\d+\" in /l/1.toml): nothing "
           "was checked";
    // A2-12 fits both "A2-\d+" and "A2-1\d*". The first match is not preferred: with two, none is
    // chosen.
    QTest::newRow("two patterns match")
        << QStringList{"A2-\\d+", "A2-1\\d*"} << "A2-12" << -1
        << "the serial A2-12 matches 2 variants, v0 (/l/0.toml), v1 (/l/1.toml): a board is "
           "judged by one variant's limits, so nothing was checked (the limits files' serial "
           "patterns must not overlap)";
    // A file without a pattern matches this serial too, so it makes two matches and is no fallback
    // for serials the others leave over. Just the start of the message is given, which is enough
    // for the comparison by startsWith.
    QTest::newRow("a file without a pattern beside one with")
        << QStringList{"A2-\\d+", ""} << "A2-12" << -1
        << "the serial A2-12 matches 2 variants, v0 (/l/0.toml), v1 (/l/1.toml)";
    // The two blanks in the expected text are right: the empty serial stands between them.
    QTest::newRow("an empty serial") << QStringList{"A2-\\d+", "B7-\\d*"} << "" << -1
                                     << "the serial  is of none of this station's variants";
}

void TestStationFile::limitsForSerial() {
    QFETCH(QStringList, patterns);
    QFETCH(QString, serial);
    QFETCH(int, chosen);
    QFETCH(QString, problem);
    // The vector gets its full size at once and is not resized later, since the choice below
    // points at one of its elements.
    std::vector<kzd::LimitsFile> files(static_cast<std::size_t>(patterns.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The names follow the index, so the messages expected in the rows can be written by hand:
        // index 1 is v1 at /l/1.toml.
        files[i].Source.Variant = "v" + std::to_string(i);
        files[i].Source.Path = "/l/" + std::to_string(i) + ".toml";
        files[i].Values.SerialPattern = patterns[static_cast<qsizetype>(i)].toStdString();
    }
    const kzd::LimitsChoice choice = kzd::LimitsForSerial(files, serial.toStdString());
    if (chosen >= 0) {
        // Compares addresses, not contents: the choice must point at the caller's own element, so
        // it is valid only as long as the vector is.
        QCOMPARE(choice.Chosen, &files[static_cast<std::size_t>(chosen)]);
        QVERIFY(choice.Problem.empty());
        return;
    }
    QCOMPARE(choice.Chosen, nullptr);
    QVERIFY2(QString::fromStdString(choice.Problem).startsWith(problem), choice.Problem.c_str());
}

// A repair note typed at a retest: a short line that a record, a page and a spreadsheet
// carry as it is.
void TestStationFile::repairNote_data() {
    QTest::addColumn<QByteArray>("note");
    QTest::addColumn<QString>("problem"); // empty: taken
    QTest::newRow("a code") << QByteArray("R1 replaced fuse") << "";
    QTest::newRow("a sentence past a name's length")
        << QByteArray(std::string(120, 'x').c_str()) << "";
    // The limit counts bytes, not characters: 198 letters and the two bytes of ä make exactly 200
    // bytes but 199 characters, and are still taken. The temporary string lives until QByteArray
    // has copied it.
    QTest::newRow("UTF-8 at the limit")
        << QByteArray(std::string(198, 'x').append("\xc3\xa4").c_str()) << "";
    QTest::newRow("one byte too long")
        << QByteArray(std::string(201, 'x').c_str()) << "takes at most 200 bytes";
    QTest::newRow("empty") << QByteArray("") << "must not be empty";
    QTest::newRow("a line break") << QByteArray("fuse\nU3") << "must not hold control characters";
    QTest::newRow("a formula") << QByteArray("+1 fuse") << "must not start with =, +, - or @";
    // The three bytes are U+202E in UTF-8, which turns the direction of the text after it. It is
    // no ASCII control character, and the message it gets is one of its own.
    QTest::newRow("a right-to-left override")
        << QByteArray("fuse \xe2\x80\xae") << "must not hold bidirectional";
}

void TestStationFile::repairNote() {
    QFETCH(QByteArray, note);
    QFETCH(QString, problem);
    // The result is the problem in words, and an empty result means that the note is taken.
    const QString said = QString::fromStdString(kzd::RepairNoteProblem(note.toStdString()));
    if (problem.isEmpty()) {
        // Compared with an empty text instead of tested for emptiness, so that a note wrongly
        // refused shows the reason in the test's output.
        QCOMPARE(said, QString());
    } else {
        QVERIFY2(said.startsWith(problem), qPrintable(said));
    }
}

// The guiless main sets up a QCoreApplication, so the test runs without a display. The class is
// declared in a .cpp file, so the code moc generates for it has to be included here, after the
// class.
QTEST_GUILESS_MAIN(TestStationFile)
#include "test_station_file.moc"
