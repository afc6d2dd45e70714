#include "gui/SizedIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <map>

namespace {

class SizedPngEngine : public QIconEngine {
public:
    explicit SizedPngEngine(QList<std::pair<int, QString>> files)
        : m_files(std::move(files)) {
        std::sort(m_files.begin(), m_files.end());
    }

    QIconEngine* clone() const override { return new SizedPngEngine(*this); }
    QString key() const override { return QStringLiteral("SizedPngEngine"); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const auto& [side, file] : m_files)
            sizes.append(QSize(side, side));
        return sizes;
    }

    // The chosen picture's size, shrunk to fit, as Qt's pixmap icons answer.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        if (m_files.isEmpty())
            return {};
        const int side = chosen(size).first;
        QSize actual(side, side);
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawn(size, mode, state, false);
    }

    // Painted again and again (a tray icon at each change), so the picture of
    // this size stays loaded; a pixmap asked for once (the window's icon
    // property) does not.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const QPaintDevice* device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, drawn(rect.size() * ratio, mode, state, true));
    }

private:
    QPixmap drawn(const QSize& size, QIcon::Mode mode, QIcon::State state, bool keep) {
        if (m_files.isEmpty())
            return {};
        const QPixmap px = picture(chosen(size), keep);
        if (mode == QIcon::Normal && px.width() <= size.width() && px.height() <= size.height())
            return px;
        // A single-picture QIcon does the shrinking and the disabled look, as
        // the icon with all the files would for this size.
        return QIcon(px).pixmap(size, 1.0, mode, state);
    }

    // The smallest picture that is not smaller than asked, else the largest.
    const std::pair<int, QString>& chosen(const QSize& size) const {
        const qint64 wanted = qint64(size.width()) * size.height();
        for (const auto& entry : m_files)
            if (qint64(entry.first) * entry.first >= wanted)
                return entry;
        return m_files.last();
    }

    QPixmap picture(const std::pair<int, QString>& entry, bool keep) {
        const auto loaded = m_loaded.find(entry.first);
        if (loaded != m_loaded.end())
            return loaded->second;
        const QPixmap px = pngPixmap(entry.second);
        if (keep)
            m_loaded.emplace(entry.first, px);
        return px;
    }

    QList<std::pair<int, QString>> m_files;
    std::map<int, QPixmap> m_loaded;
};

} // namespace

QPixmap pngPixmap(const QString& file) {
    QImageReader reader(file, "png");
    // Without this the reader loads every image plugin to ask it first.
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon sizedPngIcon(QList<std::pair<int, QString>> files) {
    return QIcon(new SizedPngEngine(std::move(files)));
}
