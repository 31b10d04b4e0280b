#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <ctime>

// Sets TZ, and the C library's zone from it, for as long as it lives.
class ZoneFor {
public:
    explicit ZoneFor(const QByteArray& zone)
        : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ZoneFor() {
        if (had_) {
            qputenv("TZ", old_);
        } else {
            qunsetenv("TZ");
        }
        ::tzset();
    }
    ZoneFor(const ZoneFor&) = delete;
    ZoneFor& operator=(const ZoneFor&) = delete;

private:
    QByteArray old_;
    bool had_;
};
