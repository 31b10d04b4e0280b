#pragma once

#include "link/status_view.h"

#include <QColor>

namespace kzd {

// The panel's colour values keep red in the low byte, green in the next, blue above.
inline QColor ToQColor(ColorValue value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF),
                  static_cast<int>(value >> 16 & 0xFF));
}

} // namespace kzd
