#include "qimagetexture.h"

#include <QQuickWindow>
#include <QRunnable>
#include <private/qsgplaintexture_p.h>

namespace {
// Deletes a texture where the window's render jobs end: on its render thread before the next
// synchronisation, or with the window.
class TextureRelease : public QRunnable
{
public:
    explicit TextureRelease(QSGTexture *texture) : m_texture(texture) {}
    ~TextureRelease() override { delete m_texture; }
    void run() override {}

private:
    QSGTexture *m_texture;
};
} // namespace

QImageTexture::QImageTexture() : QImageTexture(QImage()) {}

QImageTexture::QImageTexture(const QImage &image) : m_plainTexture(new QSGPlainTexture), m_source(image)
{
    m_plainTexture->setMipmapFiltering(QSGTexture::Linear);
    applyImage();
}

QImageTexture::~QImageTexture()
{
    // With the threaded render loop a frame that draws the texture may be rendering right now.
    if (m_window)
        m_window->scheduleRenderJob(new TextureRelease(m_plainTexture),
                                    QQuickWindow::BeforeSynchronizingStage);
    else
        delete m_plainTexture;
}

void QImageTexture::setSource(const QImage &image)
{
    m_source = image;
    applyImage();
    emit sourceChanged();
}

void QImageTexture::setWindow(QQuickWindow *window)
{
    m_window = window;
}

QSGTexture *QImageTexture::texture() const
{
    return m_plainTexture;
}

void QImageTexture::applyImage()
{
    m_plainTexture->setImage(m_source);
    emit textureChanged();
}
