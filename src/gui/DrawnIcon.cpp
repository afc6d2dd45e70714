/*
 * Draws small symbols with QPainter calls instead of loading image files. drawnIcon hands a new
 * engine to a QIcon, which owns and deletes it; from then on Qt asks the engine to paint, straight
 * onto a widget or through pixmap, which calls the same paint. The engine holds nothing but the
 * picture's enum value, and the colours are read from the application palette during each paint,
 * so a later palette change needs no new icon.
 */
#include "gui/DrawnIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace {

class DrawnEngine : public QIconEngine {
public:
    explicit DrawnEngine(DrawnPicture picture)
        : m_picture(picture) {}

    QIconEngine* clone() const override { return new DrawnEngine(*this); }
    QString key() const override { return QStringLiteral("DrawnEngine"); }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    // A new QPixmap has undefined content, and paint covers just the shape itself, so the ground
    // is made transparent first.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap px(size);
        px.fill(Qt::transparent);
        QPainter painter(&px);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return px;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Normal, Active and Selected share one set of colours; Disabled alone looks different.
        const QPalette::ColorGroup group =
            mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
        const QPalette palette = QGuiApplication::palette();
        const QColor accent = palette.color(group, QPalette::Highlight);
        const QColor onAccent = palette.color(group, QPalette::HighlightedText);
        const QColor text = palette.color(group, QPalette::WindowText);

        // The painter is the caller's: the transform, pen, brush and render hint set below are
        // undone by restore at the end, so each case must reach it by break, not return.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A square in the middle, in units of a 16 by 16 grid.
        const qreal side = qMin(rect.width(), rect.height());
        // side is a qreal, so nothing is rounded here: a 32 by 24 rect gives side 24, an offset of
        // 4 to the right and a scale of 1.5.
        painter->translate(rect.x() + (rect.width() - side) / 2,
                           rect.y() + (rect.height() - side) / 2);
        painter->scale(side / 16, side / 16);
        painter->setPen(Qt::NoPen);

        switch (m_picture) {
        case DrawnPicture::Information:
            painter->setBrush(accent);
            painter->drawEllipse(QRectF(0.5, 0.5, 15, 15));
            painter->setBrush(onAccent);
            painter->drawEllipse(QPointF(8, 4.6), 1.3, 1.3);
            painter->drawRoundedRect(QRectF(6.9, 6.8, 2.2, 6), 0.6, 0.6);
            break;
        case DrawnPicture::Help: {
            painter->setBrush(accent);
            painter->drawEllipse(QRectF(0.5, 0.5, 15, 15));
            // The stroke ends at y 9.8, and its round cap adds half the pen width, down to 10.8.
            // The dot begins at 12.6 - 1.2 = 11.4, which leaves a gap of 0.6 units.
            QPainterPath hook;
            hook.moveTo(5.4, 6.2);
            hook.cubicTo(5.4, 2.8, 10.6, 2.8, 10.6, 5.8);
            hook.cubicTo(10.6, 7.8, 8, 7.9, 8, 9.8);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(onAccent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->drawPath(hook);
            // With the pen still on, the dot would get an outline 2 units wide and close that gap.
            painter->setPen(Qt::NoPen);
            painter->setBrush(onAccent);
            painter->drawEllipse(QPointF(8, 12.6), 1.2, 1.2);
            break;
        }
        case DrawnPicture::ClearList:
            painter->setPen(QPen(text, 1.5, Qt::SolidLine, Qt::RoundCap));
            for (const qreal y : {3.5, 7.0, 10.5})
                painter->drawLine(QPointF(1.5, y), QPointF(9.5, y));
            // The cross is drawn last so that it lies over the end of the lowest line, which runs
            // to x 9.5 while the cross starts at 8.5.
            painter->setPen(QPen(accent, 2.2, Qt::SolidLine, Qt::RoundCap));
            painter->drawLine(QPointF(8.5, 8.5), QPointF(14.5, 14.5));
            painter->drawLine(QPointF(14.5, 8.5), QPointF(8.5, 14.5));
            break;
        case DrawnPicture::Open: {
            QPainterPath folder;
            folder.moveTo(1, 3);
            folder.lineTo(6, 3);
            folder.lineTo(7.5, 4.5);
            folder.lineTo(15, 4.5);
            folder.lineTo(15, 13.5);
            folder.lineTo(1, 13.5);
            folder.closeSubpath();
            // The pen is centred on the path: an outline from x 1 to 15 covers 0.5 to 15.5 and so
            // stays inside the grid.
            painter->setPen(QPen(text, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(accent);
            painter->drawPath(folder);
            painter->setPen(QPen(onAccent, 1));
            painter->drawLine(QPointF(1.5, 6.5), QPointF(14.5, 6.5));
            break;
        }
        }
        painter->restore();
    }

private:
    DrawnPicture m_picture;
};

} // namespace

QIcon drawnIcon(DrawnPicture picture) {
    return QIcon(new DrawnEngine(picture));
}
