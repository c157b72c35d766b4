#pragma once
// A program's main QML file loaded in an engine of its own, as the program loads it, with every
// warning it gives; shared by the station's end-to-end tests and its benchmark.

#include "stationtest.h"

#include "multimedia/engines/timestrip.h"

#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtMath>
#include <memory>
#include <optional>

#include <testenvironment.h>

namespace stationtest {

struct Screen
{
    std::unique_ptr<QQmlApplicationEngine> engine;
    QStringList warnings;

    bool load(const QString &mainFile, const QVariantMap &initial = {})
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(tundra::test::binDir() + QStringLiteral("/plugins"));
        QObject::connect(engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &e : list)
                warnings << e.toString();
        });
        engine->setInitialProperties(initial);
        engine->load(QUrl::fromLocalFile(buildDir() + mainFile));
        return window() != nullptr;
    }
    QQuickWindow *window() const
    {
        return !engine || engine->rootObjects().isEmpty()
                   ? nullptr
                   : qobject_cast<QQuickWindow *>(engine->rootObjects()[0]);
    }
    QVariant property(const char *name) const { return window()->property(name); }
    QVariant evaluate(const QString &expression) const
    {
        // In the window's own context, with its file's imports.
        QQmlExpression e(qmlContext(window()), window(), expression);
        return e.evaluate();
    }
    template <typename T = QObject> T *child(const QString &name) const
    {
        return window()->findChild<T *>(name);
    }
};

// Waits, up to timeout ms, until none of the views has drawn a new frame for half a second.
inline void waitForSettledViews(const QList<QQuickItem *> &views, int timeout)
{
    QVector<int> last;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout) {
        QVector<int> now;
        for (QQuickItem *view : views)
            now << view->property("framesPresented").toInt();
        if (now == last)
            return;
        last = now;
        QTest::qWait(500);
    }
}

// The client's screen as the operator has it: loaded with its events file, shown and active;
// true once it has found the archive's four cameras within timeout ms.
inline bool showClient(Screen *client, const QString &eventsFile, int timeout)
{
    if (!client->load(QStringLiteral("/client/qml/main.qml"), {{"eventsFile", eventsFile}}))
        return false;
    client->window()->show();
    client->window()->requestActivate();
    return QTest::qWaitForWindowActive(client->window(), timeout) &&
           QTest::qWaitFor([&] { return client->property("cameras").toList().size() == 4; }, timeout);
}

// Every item below item, delegates of views and repeaters included.
inline void collectItems(QQuickItem *item, QList<QQuickItem *> *items)
{
    for (QQuickItem *child : item->childItems()) {
        items->append(child);
        collectItems(child, items);
    }
}

// The time strip drawn by the capture board's test picture, read from what a video view shows in a
// picture of the window: the frame's part of the view, scaled back to the frame's size, as luma.
inline std::optional<quint64> shownStripTime(const QImage &window, QQuickItem *view)
{
    const QSize frame = view->property("frameSize").toSize();
    if (frame.isEmpty())
        return std::nullopt;
    const QRectF item = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    const QSizeF fitted = QSizeF(frame).scaled(item.size(), Qt::KeepAspectRatio);
    const QRectF shown(item.x() + (item.width() - fitted.width()) / 2,
                       item.y() + (item.height() - fitted.height()) / 2, fitted.width(), fitted.height());
    const qreal dpr = window.devicePixelRatio();
    const QImage part = window.copy(QRectF(shown.topLeft() * dpr, shown.size() * dpr).toRect())
                            .scaled(frame, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_Grayscale8);
    // Full-range grey back to the video range the strip is drawn in.
    QByteArray luma(frame.width() * frame.height(), 0);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            luma[y * frame.width() + x] = char(16 + part.constScanLine(y)[x] * 219 / 255);
    return nyx::multimedia::TimeStrip::read(reinterpret_cast<const uchar *>(luma.constData()), frame.width(),
                                            frame.width(), frame.height());
}

// What a video view shows, render by render: each change's time on the screen (the swap that put
// it there), the time strip read back from the window's pixels where the view draws it, and the
// frame time the view reports. Reads through OpenGL, on the basic render loop.
class FrameWatch : public QObject
{
public:
    struct Shown
    {
        qint64 ns = 0; // since the clock's start
        std::optional<quint64> strip;
        double frameTime = 0;
    };

    FrameWatch(QQuickWindow *window, QQuickItem *view, const QElapsedTimer *clock)
        : m_window(window), m_view(view), m_clock(clock)
    {
        m_presented = presented();
        // The basic render loop renders on this thread: the view's counter and the window's
        // pixels are read between its rendering and its swap.
        connect(window, &QQuickWindow::afterRendering, this, &FrameWatch::capture, Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, &FrameWatch::swapped, Qt::DirectConnection);
    }
    const QVector<Shown> &shown() const { return m_shown; }
    // Those that showed a picture: a black view reads as a strip of zeros.
    QVector<Shown> pictures() const
    {
        QVector<Shown> list;
        for (const Shown &s : m_shown)
            if (s.strip != quint64(0))
                list << s;
        return list;
    }
    int presented() const { return m_view->property("framesPresented").toInt(); }

private:
    void capture()
    {
        // Every render that changes what the view shows counts, not only those with a new frame:
        // a cover lifted a render late shows its frame then.
        const int now = presented();
        const std::optional<quint64> strip = readStrip();
        if (now == m_presented && strip == m_lastStrip)
            return;
        m_presented = now;
        m_lastStrip = strip;
        m_pending = Shown{0, strip, m_view->property("frameTime").toDouble()};
        m_hasPending = true;
    }
    void swapped()
    {
        if (!m_hasPending)
            return;
        m_pending.ns = m_clock->nsecsElapsed();
        m_shown.append(m_pending);
        m_hasPending = false;
    }

    // Reads the strip's band of the frame where the view draws it, scales it back to the
    // frame's size and reads it as luma in the video range the strip is drawn in.
    std::optional<quint64> readStrip() const
    {
        QOpenGLContext *context = QOpenGLContext::currentContext();
        const QSize frame = m_view->property("frameSize").toSize();
        const QRect band = nyx::multimedia::TimeStrip::area(frame.width(), frame.height());
        if (!context || band.isEmpty())
            return std::nullopt;
        const QRectF item = m_view->mapRectToScene(QRectF(0, 0, m_view->width(), m_view->height()));
        const QSizeF fitted = QSizeF(frame).scaled(item.size(), Qt::KeepAspectRatio);
        const qreal dpr = m_window->effectiveDevicePixelRatio();
        const qreal scale = fitted.width() / frame.width() * dpr;
        const int x = qRound((item.x() + (item.width() - fitted.width()) / 2) * dpr);
        const int y = qRound((item.y() + (item.height() - fitted.height()) / 2) * dpr);
        const int w = qRound(fitted.width() * dpr);
        const int h = qMax(2, qCeil((band.bottom() + 1) * scale));
        QImage pixels(w, h, QImage::Format_RGBA8888);
        const int windowHeight = qRound(m_window->height() * dpr);
        context->functions()->glReadPixels(x, windowHeight - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                                           pixels.bits());
        const QImage grey =
            pixels.mirrored()
                .scaled(frame.width(), band.bottom() + 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_Grayscale8);
        // Only the band's rows are read: the plane needs no more than them.
        QByteArray luma(frame.width() * (band.bottom() + 1), 0);
        for (int row = 0; row <= band.bottom(); ++row)
            for (int col = 0; col < frame.width(); ++col)
                luma[row * frame.width() + col] = char(16 + grey.constScanLine(row)[col] * 219 / 255);
        return nyx::multimedia::TimeStrip::read(reinterpret_cast<const uchar *>(luma.constData()),
                                                frame.width(), frame.width(), frame.height());
    }

    QQuickWindow *m_window;
    QQuickItem *m_view;
    const QElapsedTimer *m_clock;
    int m_presented = 0;
    std::optional<quint64> m_lastStrip;
    Shown m_pending;
    bool m_hasPending = false;
    QVector<Shown> m_shown;
};

} // namespace stationtest
