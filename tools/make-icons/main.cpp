// Draws the panel's application icon, a level meter above an amplifier symbol on a
// rounded teal tile, as 32-bit RGBA PNGs in every size the program ships:
//
//     kzd-make-icons <dir>      writes <dir>/kzd-panel-<size>.png
//
// The PNGs under src/app/icons are this program's output; run it again after changing the
// drawing and commit the new files.

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <QTextStream>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr std::array kSizes{256, 128, 64, 48, 32, 16};

// The drawing is made on a 256 x 256 grid and scaled down.
constexpr double kGrid = 256.0;

// Below this size the tick marks and the amplifier symbol would be mush: the meter alone
// fills the tile instead.
constexpr int kSmallSize = 24;
// Below this size only every other tick mark is drawn.
constexpr int kMinorTickSize = 40;

const QColor kTileTop{76, 152, 152};
const QColor kTileBottom{30, 78, 78};
const QColor kOutline{16, 44, 44};
const QColor kFaceTop{253, 250, 236};
const QColor kFaceBottom{232, 224, 196};
const QColor kScale{40, 40, 40};
const QColor kRedZone{214, 38, 30};
const QColor kNeedle{24, 24, 24};
const QColor kSymbol{246, 250, 250};

class Icon {
public:
    explicit Icon(int size)
        : size_(size), small_(size < kSmallSize), image_(size, size, QImage::Format_ARGB32) {
        image_.fill(Qt::transparent);
    }

    QImage Draw() {
        QPainter painter(&image_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size_ / kGrid, size_ / kGrid);
        DrawTile(painter);
        DrawMeter(painter);
        if (!small_) {
            DrawAmplifier(painter);
        }
        painter.end();
        return image_;
    }

private:
    // A pen `width` grid units wide, but never thinner than `minPixels` on the image.
    QPen Pen(const QColor& color, double width, double minPixels) const {
        QPen pen(color, std::max(width, minPixels * kGrid / size_));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        return pen;
    }

    void DrawTile(QPainter& painter) const {
        const QRectF tile(8, 8, 240, 240);
        QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
        fill.setColorAt(0, kTileTop);
        fill.setColorAt(1, kTileBottom);
        const double inset = Pen(kOutline, 3, 1).widthF() / 2;
        painter.setPen(Pen(kOutline, 3, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(tile.adjusted(inset, inset, -inset, -inset), 44, 44);
    }

    QRectF FaceRect() const { return small_ ? QRectF(30, 46, 196, 164) : QRectF(32, 32, 192, 128); }

    void DrawMeter(QPainter& painter) const {
        const QRectF face = FaceRect();
        QLinearGradient fill(face.topLeft(), face.bottomLeft());
        fill.setColorAt(0, kFaceTop);
        fill.setColorAt(1, kFaceBottom);
        painter.setPen(Pen(kOutline, 3, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(face, 18, 18);

        QPainterPath clip;
        clip.addRoundedRect(face, 18, 18);
        painter.save();
        painter.setClipPath(clip);

        // The needle turns about a pivot just below the face's lower edge.
        const QPointF pivot(face.center().x(), face.bottom() + 10);
        const double radius = face.height() - (small_ ? 54 : 36);
        const auto at = [&](double degrees, double distance) {
            const double radians = degrees * std::numbers::pi / 180.0;
            return QPointF(pivot.x() + distance * std::cos(radians),
                           pivot.y() - distance * std::sin(radians));
        };
        const auto arc = [&](double from, double to, double distance) {
            const QRectF box(pivot.x() - distance, pivot.y() - distance, 2 * distance,
                             2 * distance);
            QPainterPath path;
            path.arcMoveTo(box, from);
            path.arcTo(box, from, to - from);
            return path;
        };

        // Scale from 130 degrees (left) to 50 degrees (right); the last quarter is red. A small
        // icon keeps only the red part.
        painter.setBrush(Qt::NoBrush);
        if (!small_) {
            painter.setPen(Pen(kScale, 5, 1));
            painter.drawPath(arc(130, 70, radius));
        }
        painter.setPen(Pen(kRedZone, small_ ? 24 : 14, 1.5));
        painter.drawPath(arc(70, 50, radius + (small_ ? 8 : 5)));
        if (!small_) {
            for (int degrees = 130; degrees >= 50; degrees -= 10) {
                const bool major = degrees % 20 == 10;
                if (!major && size_ < kMinorTickSize) {
                    continue;
                }
                painter.setPen(Pen(degrees < 70 ? kRedZone : kScale, major ? 5 : 3, 1));
                painter.drawLine(at(degrees, radius + 4), at(degrees, radius + (major ? 20 : 14)));
            }
        }

        painter.setPen(Pen(kNeedle, 5, 1.25));
        painter.drawLine(pivot, at(76, radius + (small_ ? 14 : 24)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(kNeedle);
        const double hub = small_ ? 18 : 24;
        painter.drawEllipse(pivot, hub, hub);
        painter.restore();
    }

    // An amplifier triangle with its input and output leads, under the meter.
    void DrawAmplifier(QPainter& painter) const {
        const double middle = 204;
        painter.setPen(Pen(kSymbol, 8, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(58, middle), QPointF(100, middle));
        painter.drawLine(QPointF(154, middle), QPointF(198, middle));
        const std::array triangle{QPointF(100, 174), QPointF(100, 234), QPointF(154, middle)};
        painter.setBrush(kSymbol);
        painter.drawPolygon(triangle.data(), static_cast<int>(triangle.size()));
    }

    int size_;
    bool small_;
    QImage image_;
};

} // namespace

int main(int argc, char* argv[]) {
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: kzd-make-icons <output directory>\n";
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    QTextStream out(stdout);
    for (const int size : kSizes) {
        const QString path = QStringLiteral("%1/kzd-panel-%2.png").arg(directory).arg(size);
        if (!Icon(size).Draw().save(path, "PNG")) {
            err << "kzd-make-icons: cannot write " << path << '\n';
            return 1;
        }
        out << path << '\n';
    }
    return 0;
}
