#pragma once

namespace kzd {

// The window's fixed layout was made for the Fusion style with its own palette and a
// 12-pixel sans-serif font; another style or a desktop theme (QT_STYLE_OVERRIDE, a dark
// platform theme, a larger font) cut captions such as "Talk" and "Clr". Sets that look
// for the whole application, whatever the desktop says. Device pixel scaling
// (QT_SCALE_FACTOR) scales this look as a whole and is left alone.
void PinPanelLook();

} // namespace kzd
