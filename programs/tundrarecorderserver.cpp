// The server application: records the inputs into the archive.

#include "launcher.h"

int main(int argc, char *argv[])
{
    LauncherSettings settings;
    settings.qmlFile = QUrl(QStringLiteral("server/qml/main.qml"));
    settings.defaultLanguage = QStringLiteral("ru");
    settings.singleInstance = true;
    settings.ignoreExecutableName = true;
    // Its previews change the screen many times a second, each input at its own moment.
    settings.softwareSceneWithoutGraphicsCard = true;
    return Launcher::run(settings, argc, argv);
}
