#pragma once

#include <QTimer>
#include <QWidget>
#include <optional>

class QPainter;

namespace kzd {

// A vertical up-down spinner: two stacked arrow buttons, no edit box. The upper arrow
// adds `increment` to the position and the lower one subtracts it, held within min..max
// (or, with `wrap`, carried over to the other end). Every step, a step that a limit turns
// into no change included, emits Click once after the new position is stored; holding an
// arrow down repeats the step. The spinner never takes keyboard focus. Setting a property
// from code emits nothing.
//
// Usable from a Designer form as a widget promoted to kzd::UpDown from header "up_down.h".
class UpDown : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int min READ min WRITE setMin)
    Q_PROPERTY(int max READ max WRITE setMax)
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(int increment READ increment WRITE setIncrement)
    Q_PROPERTY(bool wrap READ wrap WRITE setWrap)

public:
    // Next is the upper arrow, Prev the lower one.
    enum Button { Next, Prev };
    Q_ENUM(Button)

    explicit UpDown(QWidget* parent = nullptr);

    int min() const { return min_; }
    int max() const { return max_; }
    int position() const { return position_; }
    int increment() const { return increment_; }
    bool wrap() const { return wrap_; }

    // A new limit drags the other one along when they would cross; the position is
    // clamped into the new range.
    void setMin(int min);
    void setMax(int max);
    // Clamped to min..max.
    void setPosition(int position);
    void setIncrement(int increment);
    void setWrap(bool wrap);

    QSize sizeHint() const override;

signals:
    void Click(kzd::UpDown::Button button);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect ArrowRect(Button button) const;
    std::optional<Button> ArrowAt(QPoint point) const;
    void PaintArrow(QPainter& painter, Button button) const;
    void Step(Button button);
    void RepeatStep();
    void CancelHold();

    int min_ = 0;
    int max_ = 255;
    int position_ = 0;
    int increment_ = 1;
    bool wrap_ = false;

    std::optional<Button> held_; // the arrow the left button went down on
    bool pointerOnHeld_ = false; // steps pause while the pointer is off the held arrow
    std::optional<Button> hovered_;
    QTimer repeatTimer_;
};

} // namespace kzd
