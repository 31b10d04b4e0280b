/*
 * Turns mouse input on two stacked arrows into steps of a bounded integer, with all painting left
 * to the current style. A left press records the held arrow, arms the timer and steps once; each
 * timeout then re-arms the timer and steps again while the pointer is on that arrow. Release,
 * hiding, disabling or a blocking modal window all end the hold through one routine, which later
 * events rely on finding cleared. The number itself is never drawn, so changing it needs no
 * repaint.
 */
#include "up_down.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kzd {
namespace {

constexpr QSize kDefaultSize{33, 56};

// Used when the style gives no spin box repeat timing of its own.
constexpr std::chrono::milliseconds kFallbackRepeatDelay{500};
constexpr std::chrono::milliseconds kFallbackRepeatInterval{100};

std::chrono::milliseconds StyleTime(const QWidget& widget, QStyle::StyleHint hint,
                                    std::chrono::milliseconds fallback) {
    // A hint of zero or less counts as not given, so the repeat timer never gets a zero interval
    // that would step without pause.
    const int milliseconds = widget.style()->styleHint(hint, nullptr, &widget);
    return milliseconds > 0 ? std::chrono::milliseconds{milliseconds} : fallback;
}

} // namespace

UpDown::UpDown(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true); // for the hover highlight of each arrow
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(kDefaultSize);
    // Single shot because the first wait and the later ones differ in length: the press arms the
    // one, RepeatStep the other.
    repeatTimer_.setSingleShot(true);
    connect(&repeatTimer_, &QTimer::timeout, this, &UpDown::RepeatStep);
}

void UpDown::setMin(int min) {
    min_ = min;
    // The limits must be in order before the clamp, since std::clamp is undefined when low exceeds
    // high. From 0..255 at 10, setMin(300) gives 300..300 and position 300.
    max_ = std::max(max_, min_);
    position_ = std::clamp(position_, min_, max_);
}

void UpDown::setMax(int max) {
    max_ = max;
    min_ = std::min(min_, max_);
    position_ = std::clamp(position_, min_, max_);
}

void UpDown::setPosition(int position) {
    position_ = std::clamp(position, min_, max_);
}

void UpDown::setIncrement(int increment) {
    increment_ = increment;
}

void UpDown::setWrap(bool wrap) {
    wrap_ = wrap;
}

QSize UpDown::sizeHint() const {
    return kDefaultSize;
}

bool UpDown::event(QEvent* event) {
    // A modal window that opens while an arrow is held (an error report raised from a
    // Click handler, say) takes the button's release away from us: stop repeating rather
    // than keep stepping behind it.
    if (event->type() == QEvent::WindowBlocked) {
        CancelHold();
    }
    return QWidget::event(event);
}

void UpDown::changeEvent(QEvent* event) {
    // Qt sends this event for enabling as well, hence the second test.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        CancelHold();
    }
    QWidget::changeEvent(event);
}

void UpDown::hideEvent(QHideEvent* event) {
    CancelHold();
    hovered_.reset();
    QWidget::hideEvent(event);
}

void UpDown::leaveEvent(QEvent* event) {
    hovered_.reset();
    update();
    QWidget::leaveEvent(event);
}

void UpDown::mouseMoveEvent(QMouseEvent* event) {
    const std::optional<Button> arrow = ArrowAt(event->position().toPoint());
    // Stays false with nothing held, even when the pointer is over no arrow and both optionals are
    // empty.
    const bool onHeld = held_.has_value() && arrow == held_;
    if (arrow != hovered_ || onHeld != pointerOnHeld_) {
        hovered_ = arrow;
        pointerOnHeld_ = onHeld;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void UpDown::mousePressEvent(QMouseEvent* event) {
    const std::optional<Button> arrow = ArrowAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || held_ || !arrow) {
        event->ignore();
        return;
    }
    held_ = arrow;
    pointerOnHeld_ = true;
    // Armed before the step, so that a handler which ends the hold also stops this timer.
    repeatTimer_.start(
        StyleTime(*this, QStyle::SH_SpinBox_ClickAutoRepeatThreshold, kFallbackRepeatDelay));
    update();
    Step(*arrow); // last: a Click handler may cancel the hold
}

void UpDown::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !held_) {
        event->ignore();
        return;
    }
    CancelHold();
}

void UpDown::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    PaintArrow(painter, Next);
    PaintArrow(painter, Prev);
}

QRect UpDown::ArrowRect(Button button) const {
    // An odd height gives the spare pixel to the lower arrow: 57 splits into 28 and 29. ArrowAt
    // divides at the same row, so clicks match what is drawn.
    const int upperHeight = height() / 2;
    return button == Next ? QRect(0, 0, width(), upperHeight)
                          : QRect(0, upperHeight, width(), height() - upperHeight);
}

std::optional<UpDown::Button> UpDown::ArrowAt(QPoint point) const {
    if (!rect().contains(point)) {
        return std::nullopt;
    }
    return point.y() < height() / 2 ? Next : Prev;
}

void UpDown::PaintArrow(QPainter& painter, Button button) const {
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = ArrowRect(button);
    // initFrom reports hover for the whole widget; it is cleared here and set again below for the
    // one arrow under the pointer.
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    const bool sunken = held_ == button && pointerOnHeld_;
    option.state |= sunken ? QStyle::State_Sunken : QStyle::State_Raised;
    if (hovered_ == button && isEnabled()) {
        option.state |= QStyle::State_MouseOver;
    }
    const QStyle& style = *this->style();
    style.drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);

    const int frame = style.pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    option.rect.adjust(frame, frame, -frame, -frame);
    if (sunken) {
        option.rect.translate(style.pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                              style.pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    style.drawPrimitive(button == Next ? QStyle::PE_IndicatorArrowUp
                                       : QStyle::PE_IndicatorArrowDown,
                        &option, &painter, this);
}

void UpDown::Step(Button button) {
    // Widened so that a large increment cannot overflow.
    const std::int64_t delta = button == Next ? increment_ : -std::int64_t{increment_};
    const std::int64_t target = std::int64_t{position_} + delta;
    if (target > max_) {
        // Wrapping lands on the opposite limit and drops the excess: in 0..255, 250 plus 10
        // becomes 0, or 255 without wrap.
        position_ = wrap_ ? min_ : max_;
    } else if (target < min_) {
        position_ = wrap_ ? max_ : min_;
    } else {
        position_ = static_cast<int>(target);
    }
    emit Click(button);
}

void UpDown::RepeatStep() {
    if (!held_) {
        return;
    }
    // Re-armed even when the pointer is off the arrow, so stepping resumes once it returns.
    repeatTimer_.start(
        StyleTime(*this, QStyle::SH_SpinBox_ClickAutoRepeatRate, kFallbackRepeatInterval));
    if (pointerOnHeld_) {
        Step(*held_); // last: a Click handler may cancel the hold
    }
}

void UpDown::CancelHold() {
    if (!held_) {
        return;
    }
    held_.reset();
    pointerOnHeld_ = false;
    repeatTimer_.stop();
    update();
}

} // namespace kzd
