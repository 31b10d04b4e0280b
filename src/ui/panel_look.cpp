/*
 * Replaces the application's style, palette and font, in that order.
 */
#include "panel_look.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

namespace kzd {

void PinPanelLook() {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    // Must follow setStyle(): the palette is taken from the style now active, which stays the
    // previous one if create() returned null.
    QApplication::setPalette(QApplication::style()->standardPalette());
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(12);
    QApplication::setFont(font);
}

} // namespace kzd
