#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct xcb_connection_t;

namespace kzd::bench {

// A rectangle in a window's own coordinates.
struct Rect {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
    bool Intersects(const Rect& other) const;
};

struct Point {
    int X = 0;
    int Y = 0;
};

// What the X server told us, stamped with the moment we took it from the connection.
struct XNotice {
    enum class Kind { Created, Mapped, Damaged };
    Kind What = Kind::Created;
    std::uint32_t Window = 0;
    Rect Area; // damaged part, for Damaged
    std::chrono::steady_clock::time_point At;
};

// Our own client of the X server ($DISPLAY): it watches top-level windows appear, reads
// their pixels, reports where they are drawn (DAMAGE) and plays the mouse (XTEST).
class XSession {
public:
    XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession();

    int Fd() const;
    // Every event that has come so far, without waiting.
    std::vector<XNotice> TakeNotices(std::chrono::steady_clock::time_point at);

    std::optional<pid_t> WindowPid(std::uint32_t window);
    // The window's top-left corner on the screen.
    Point Origin(std::uint32_t window);
    // Damage notices for everything drawn into `window` from now on.
    void WatchDamage(std::uint32_t window);
    // The pixels of `area` of `window` (ZPixmap bytes).
    std::vector<std::uint8_t> Image(std::uint32_t window, const Rect& area);

    void MovePointer(Point onScreen);
    // Button 1 pressed and released where the pointer is, sent at once.
    void Click();
    // The close request a window manager sends for its close button (WM_DELETE_WINDOW).
    void RequestClose(std::uint32_t window);

private:
    std::uint32_t Atom(const std::string& name);
    void Check() const;

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint8_t damageFirstEvent_ = 0;
};

} // namespace kzd::bench
