#include "scenebackend.h"

#include "launcherlogging.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace {
QString openGlRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}
} // namespace

bool useSoftwareSceneWhereOpenGlIsSoftware(QString *renderer)
{
    if (renderer)
        renderer->clear();
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        return false;
    const QString name = openGlRenderer();
    if (renderer)
        *renderer = name;
    static const char *const kSoftware[] = {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"};
    bool software = false;
    for (const char *s : kSoftware)
        software = software || name.contains(QLatin1String(s), Qt::CaseInsensitive);
    if (!software)
        return false;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    qCInfo(lcLauncher).noquote() << "OpenGL here is drawn in software (" + name +
                                        "): the screen is drawn by Qt Quick's software renderer";
    return true;
}
