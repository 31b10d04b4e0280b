#include "codec.h"
#include "frames.h"
#include "number_format.h"
#include "panel_state.h"

#include <QTest>
#include <string>

using namespace std::string_literals;

class TestCodec : public QObject {
    Q_OBJECT
private slots:
    void dump() { QCOMPARE(QString::fromStdString(kzd::ByteDump("\x80\xC0\xC0"s, 3)), "128:192:192:"); }
};

QTEST_APPLESS_MAIN(TestCodec)
#include "test_codec.moc"
