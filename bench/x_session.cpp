/*
 * Wraps one xcb connection to watch windows, read their pixels and send them input. The
 * constructor connects, finds the root window, requires DAMAGE and XTEST, and subscribes to the
 * root's substructure events. Those events, and the damage events that WatchDamage asks for, queue
 * on the connection until TakeNotices drains them into XNotice values. Queries wait for a reply
 * and throw or return nothing without one, while requests that have no reply are only flushed.
 */
#include "x_session.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace kzd::bench {

namespace {

// Replies and events from xcb are malloc'ed and freed by the caller.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Takes ownership of a malloc'ed reply or event; null is fine and tests as false, which the
// callers use to detect failure.
template <typename T> Reply<T> Own(T* reply) {
    return Reply<T>(reply, &std::free);
}

} // namespace

bool Rect::Intersects(const Rect& other) const {
    // The comparisons are strict, so rectangles that only share an edge do not intersect: X 0 with
    // Width 10 ends where X 10 begins.
    return X < other.X + other.Width && other.X < X + Width && Y < other.Y + other.Height &&
           other.Y < Y + Height;
}

XSession::XSession() {
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_) != 0) {
        // xcb_connect returns a connection object even when it fails, and that object must still
        // be released.
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to the X server named by DISPLAY");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The roots come as a list, so the screen that DISPLAY names is reached by stepping
    // screenNumber times from the first.
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    root_ = screens.data->root;

    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    if (damage == nullptr || damage->present == 0) {
        throw std::runtime_error("the X server has no DAMAGE extension");
    }
    // The server assigns extension event numbers at run time, so TakeNotices needs this base to
    // recognise damage events.
    damageFirstEvent_ = damage->first_event;
    // DAMAGE expects a client to announce its version before its other requests. The reply itself
    // is not used and is freed at once.
    Own(xcb_damage_query_version_reply(
        connection_,
        xcb_damage_query_version(connection_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_, &xcb_test_id);
    if (xtest == nullptr || xtest->present == 0) {
        throw std::runtime_error("the X server has no XTEST extension");
    }

    // Creation and mapping of every top-level window.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    Check();
}

XSession::~XSession() {
    xcb_disconnect(connection_);
}

int XSession::Fd() const {
    return xcb_get_file_descriptor(connection_);
}

void XSession::Check() const {
    if (xcb_connection_has_error(connection_) != 0) {
        throw std::runtime_error("the connection to the X server broke");
    }
}

// Everything drained in one call gets the same time `at`, so the caller should take that time
// close to the call.
std::vector<XNotice> XSession::TakeNotices(std::chrono::steady_clock::time_point at) {
    std::vector<XNotice> notices;
    while (auto event = Own(xcb_poll_for_event(connection_))) {
        // The top bit marks events sent by another client through SendEvent; without the mask
        // those would match no type.
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event.get());
            if (created->parent == root_) {
                notices.push_back({XNotice::Kind::Created, created->window, {}, at});
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
            // `event` is the window through which the notice was selected, so this keeps the maps
            // reported through the root.
            if (mapped->event == root_) {
                notices.push_back({XNotice::Kind::Mapped, mapped->window, {}, at});
            }
        } else if (type == damageFirstEvent_ + XCB_DAMAGE_NOTIFY) {
            const auto* damaged = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            notices.push_back(
                {XNotice::Kind::Damaged,
                 damaged->drawable,
                 {damaged->area.x, damaged->area.y, damaged->area.width, damaged->area.height},
                 at});
        }
        // Errors (type 0), e.g. damage on a window that has already gone, are of no
        // interest here.
    }
    // xcb_poll_for_event returns null both for an empty queue and for a broken connection; this
    // check tells them apart.
    Check();
    return notices;
}

std::uint32_t XSession::Atom(const std::string& name) {
    // The 0 is only_if_exists, so an unknown name is created instead of coming back as no atom.
    // Each call is a round trip to the server.
    auto reply = Own(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr));
    if (!reply) {
        throw std::runtime_error("cannot intern the atom " + name);
    }
    return reply->atom;
}

std::optional<pid_t> XSession::WindowPid(std::uint32_t window) {
    auto reply = Own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // A window without the property still gets a reply, but with format 0 and no data; a window
    // that has gone gets none. Both end as nullopt, and the value is read only when a full 32-bit
    // item is there.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    return static_cast<pid_t>(
        *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())));
}

Point XSession::Origin(std::uint32_t window) {
    // Translating the window's (0, 0) to root coordinates also works when a window manager has put
    // the window inside a frame, where its own position would be relative to that frame.
    auto reply = Own(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!reply) {
        throw std::runtime_error("cannot find where the window is");
    }
    return {reply->dst_x, reply->dst_y};
}

void XSession::WatchDamage(std::uint32_t window) {
    // The raw level reports each drawn rectangle without the damage having to be subtracted in
    // between. The generated id is not kept, so nothing here can stop the watch on a single
    // window.
    xcb_damage_create(connection_, xcb_generate_id(connection_), window,
                      XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_flush(connection_);
}

std::vector<std::uint8_t> XSession::Image(std::uint32_t window, const Rect& area) {
    // The plane mask ~0U asks for all bits of each pixel. The server refuses an area that reaches
    // outside the window, which ends in the throw below.
    auto reply = Own(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                      static_cast<std::int16_t>(area.X), static_cast<std::int16_t>(area.Y),
                      static_cast<std::uint16_t>(area.Width),
                      static_cast<std::uint16_t>(area.Height), ~0U),
        nullptr));
    if (!reply) {
        throw std::runtime_error("cannot read the window's pixels");
    }
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    // The data lies inside the reply, which is freed on return, so it is copied out.
    return std::vector<std::uint8_t>(data, data + xcb_get_image_data_length(reply.get()));
}

void XSession::MovePointer(Point onScreen) {
    // Detail 0 makes the motion absolute, with the coordinates taken on the root window.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        static_cast<std::int16_t>(onScreen.X),
                        static_cast<std::int16_t>(onScreen.Y), 0);
    xcb_flush(connection_);
}

void XSession::Click() {
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
}

void XSession::RequestClose(std::uint32_t window) {
    // Zeroing matters because the whole 32-byte event is sent, including the data words not set
    // below.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom("WM_PROTOCOLS");
    message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events it selected.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

} // namespace kzd::bench
