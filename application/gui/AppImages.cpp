/*
 * Draws every picture of the main window in code on 32-pixel transparent pixmaps. Most go through
 * Disc, which paints an outlined coloured circle and then hands the painter, already set to a
 * thick white round-capped pen with no brush, to a callback that draws the mark on top. Status
 * images, tray images and busy frames differ only in colour and mark. The sort marker is a filled
 * triangle drawn without Disc, and ProgramIcon reuses the normal tray image.
 */
#include "AppImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace {

constexpr int kSize = 32;

QPixmap Blank() {
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// The outline is the fill colour made darker by a factor of 1.4. The circle is inset 2 pixels on
// each side so the 2-pixel pen stays inside the square. A null mark leaves a plain disc.
QIcon Disc(const QColor& fill, const std::function<void(QPainter&)>& mark) {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(fill.darker(140), 2));
  p.setBrush(fill);
  p.drawEllipse(QRectF(2, 2, kSize - 4, kSize - 4));
  p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (mark) mark(p);
  return QIcon(pixmap);
}

// The program's mark: a box with a downward arrow into it.
void BoxMark(QPainter& p) {
  p.drawLine(QPointF(16, 7), QPointF(16, 19));
  p.drawLine(QPointF(11, 14), QPointF(16, 19));
  p.drawLine(QPointF(21, 14), QPointF(16, 19));
  p.drawLine(QPointF(9, 22), QPointF(23, 22));
}

}  // namespace

QIcon StatusImage(int statusId) {
  switch (statusId) {
    case 1:  // error: a cross
      return Disc(QColor(210, 40, 40), [](QPainter& p) {
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(21, 11), QPointF(11, 21));
      });
    case 2:  // in progress: an arrow turning
      return Disc(QColor(40, 110, 220), [](QPainter& p) {
        // Angles are in sixteenths of a degree: the arc starts at the top and sweeps 270°
        // counter-clockwise, leaving a quarter open. The two lines from (16, 9) form the arrow
        // head at the arc's start.
        p.drawArc(QRectF(9, 9, 14, 14), 90 * 16, 270 * 16);
        p.drawLine(QPointF(16, 9), QPointF(20, 6));
        p.drawLine(QPointF(16, 9), QPointF(20, 12));
      });
    case 3:  // done: a tick
      return Disc(QColor(40, 160, 70), [](QPainter& p) {
        p.drawLine(QPointF(9, 17), QPointF(14, 22));
        p.drawLine(QPointF(14, 22), QPointF(23, 11));
      });
    // Any id other than 1, 2 or 3, negatives included, gets this grey ring.
    default:  // not backed up: an empty ring
      return Disc(QColor(170, 170, 170), [](QPainter& p) { p.drawEllipse(QRectF(11, 11, 10, 10)); });
  }
}

QIcon SortMarkerImage() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 60, 60));
  QPainterPath path;
  path.moveTo(8, 12);
  path.lineTo(24, 12);
  path.lineTo(16, 22);
  path.closeSubpath();
  p.drawPath(path);
  return QIcon(pixmap);
}

QIcon TrayImage(int index) {
  // Any index other than 1 gives the blue normal icon.
  return Disc(index == 1 ? QColor(210, 40, 40) : QColor(30, 100, 190), BoxMark);
}

QList<QIcon> TrayBusyFrames() {
  QList<QIcon> frames;
  constexpr int kFrames = 8;
  for (int i = 0; i < kFrames; ++i) {
    // i is captured by value, so each frame keeps its own step.
    frames.append(Disc(QColor(30, 100, 190), [i](QPainter& p) {
      p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
      // Each frame starts its 120° arc 45° (360 / 8) further clockwise; frame 3 starts at -135°.
      // Showing the eight frames in turn spins the arc once round.
      p.drawArc(QRectF(8, 8, 16, 16), -i * (360 / kFrames) * 16, 120 * 16);
    }));
  }
  return frames;
}

QIcon ProgramIcon() {
  return TrayImage(0);
}
