/*
 * Chooses at start-up whether Qt Quick draws with its software renderer. A temporary OpenGL
 * context is made current on an offscreen surface just long enough to read the GL_RENDERER string.
 * If that name contains any of the listed software rasterizer names, ignoring case, the scene
 * graph backend is switched before any window exists.
 */
#include "scenebackend.h"

#include "launcherlogging.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <algorithm>
#include <iterator>

namespace {
// Returns an empty string when no context or surface can be made, which matches no software name
// and keeps the default renderer.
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

void useSoftwareSceneWhereOpenGlIsSoftware()
{
    // A renderer named in the environment always wins, and no OpenGL context is made then.
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        return;
    const QString name = openGlRenderer();
    static const char *const kSoftware[] = {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"};
    const bool software = std::any_of(std::begin(kSoftware), std::end(kSoftware), [&](const char *s) {
        return name.contains(QLatin1String(s), Qt::CaseInsensitive);
    });
    if (!software)
        return;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    qCInfo(lcLauncher).noquote() << "OpenGL here is drawn in software (" + name +
                                        "): the screen is drawn by Qt Quick's software renderer";
}
