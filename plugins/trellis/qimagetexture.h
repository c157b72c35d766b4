#pragma once

#include <QImage>
#include <QPointer>
#include <QSGTextureProvider>

class QQuickWindow;
class QSGPlainTexture;

// A texture provider whose texture is made from an image set from QML.
class QImageTexture : public QSGTextureProvider
{
    Q_OBJECT
    Q_PROPERTY(QImage source READ source WRITE setSource NOTIFY sourceChanged)
public:
    QImageTexture();
    explicit QImageTexture(const QImage &image);
    ~QImageTexture() override;

    QImage source() const { return m_source; }
    void setSource(const QImage &image);

    QSGTexture *texture() const override;
    // The window whose scene graph draws the texture (told at each synchronisation): the texture is
    // let go there, on its render thread between frames, never under a frame being drawn.
    void setWindow(QQuickWindow *window);

signals:
    void sourceChanged();

private:
    void applyImage();

    QSGPlainTexture *m_plainTexture;
    QPointer<QQuickWindow> m_window;
    QImage m_source;
};
