/*
 * Paints the recorder's pictures with QPainter at run time, so no image file has to be found or
 * loaded. One camera shape, scaled to the box it is given, serves the logo and the three icon
 * sizes alike. Both public functions create pixmaps, so neither may run before the application
 * object exists.
 */
#include "recorder/recorder_art.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace recorder {

namespace {

const QColor kNight(18, 28, 46);
const QColor kSteel(58, 86, 128);
const QColor kRecordRed(214, 38, 38);

// A camera body with lens and record light, filling the square box.
void DrawCamera(QPainter& painter, const QRectF& box) {
  // Every length below is a fraction of the box's width: in the logo's 75-pixel box the body
  // starts 4.5 pixels in and is 48 wide.
  const qreal s = box.width();
  painter.save();
  painter.translate(box.topLeft());
  painter.setPen(Qt::NoPen);
  QPainterPath body;
  body.addRoundedRect(QRectF(0.06 * s, 0.28 * s, 0.64 * s, 0.48 * s), 0.08 * s, 0.08 * s);
  painter.setBrush(kSteel);
  painter.drawPath(body);
  // Its left edge at 0.70 is the body's right edge (0.06 + 0.64), so the two join without a gap.
  QPolygonF hood;  // the viewfinder wedge in front of the body
  hood << QPointF(0.70 * s, 0.42 * s) << QPointF(0.95 * s, 0.30 * s) << QPointF(0.95 * s, 0.74 * s)
       << QPointF(0.70 * s, 0.62 * s);
  painter.drawPolygon(hood);
  painter.setBrush(kNight);
  painter.drawEllipse(QPointF(0.38 * s, 0.52 * s), 0.16 * s, 0.16 * s);
  painter.setBrush(QColor(150, 190, 240));
  painter.drawEllipse(QPointF(0.38 * s, 0.52 * s), 0.07 * s, 0.07 * s);
  painter.setBrush(kRecordRed);
  painter.drawEllipse(QPointF(0.17 * s, 0.20 * s), 0.10 * s, 0.10 * s);
  painter.restore();
}

}  // namespace

QPixmap DrawLogo() {
  QPixmap logo(371, 95);
  QPainter painter(&logo);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, logo.height());
  sky.setColorAt(0, kSteel);
  sky.setColorAt(1, kNight);
  painter.fillRect(logo.rect(), sky);

  DrawCamera(painter, QRectF(14, 10, 75, 75));

  QFont title("Liberation Sans");
  // Sized in pixels, not points, so that the text fits the fixed picture at any screen resolution.
  title.setPixelSize(46);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(Qt::white);
  painter.drawText(QRect(104, 8, 260, 56), Qt::AlignLeft | Qt::AlignVCenter, "Tamblet");

  QFont subtitle("Liberation Sans");
  subtitle.setPixelSize(15);
  painter.setFont(subtitle);
  painter.setPen(QColor(200, 214, 235));
  painter.drawText(QRect(106, 62, 260, 24), Qt::AlignLeft | Qt::AlignVCenter, "camera recorder");
  return logo;
}

QIcon DrawWindowIcon() {
  QIcon icon;
  for (int side : {16, 32, 48}) {
    QPixmap pixmap(side, side);
    // A new pixmap's content is undefined, and the camera does not cover the corners.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawCamera(painter, QRectF(0, 0, side, side));
    // Painting must end before the icon takes its copy of the pixmap.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace recorder
