/*
 * Helpers for the station's end-to-end tests: preparing the environment, writing the configuration
 * files, and running archivectl and JudgeDesk as child processes whose output they parse.
 * setUpStation returns the configuration folder that writeStationFiles, writeBoardInputs and
 * writeRewindIni then fill. writeStationFiles writes the board inputs first and JudgeDesk's file
 * second, both through writeJson. Child processes are found by reading /proc, and archive
 * sequences and JudgeDesk's port are parsed from each program's standard output.
 */
#include "stationtest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QUdpSocket>

#include <testenvironment.h>

namespace stationtest {

QString buildDir()
{
    // absolutePath removes the "..", so a bin folder "/b/bin" gives "/b".
    return QDir(tundra::test::binDir() + QStringLiteral("/..")).absolutePath();
}

bool writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    // Opening for writing truncates the file; false when it cannot be opened or nothing is
    // written.
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, just like an empty file; childrenRunning relies on
    // this when a /proc entry has gone.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void stopProcess(QProcess *process, int signal)
{
    // A process that is not running has no pid to signal.
    if (process->state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process->processId()), signal);
    // If the signal did not end it within 20 s, it is killed and given 10 s more.
    if (!process->waitForFinished(20000)) {
        process->kill();
        process->waitForFinished(10000);
    }
}

void removeBoardOutputs(const QByteArray &board)
{
    // Matches the namespace setUpStation sets: board "t" and pid 42 give files "nyx-kx-t42-*" in
    // /dev/shm.
    const QString prefix = "nyx-kx-" + board + QByteArray::number(QCoreApplication::applicationPid()) + '-';
    for (const QString &name : QDir(QStringLiteral("/dev/shm")).entryList({prefix + '*'}, QDir::Files))
        QFile::remove(QStringLiteral("/dev/shm/") + name);
}

QString setUpStation(const QString &dirName, const QByteArray &board, QString *dir)
{
    // These names place the settings, so configDir below sits under Nyx/TundraRecorder to match
    // them.
    QCoreApplication::setOrganizationName(QStringLiteral("Nyx"));
    QCoreApplication::setApplicationName(QStringLiteral("TundraRecorder"));
    *dir = tundra::test::freshDir(dirName);
    qputenv("TUNDRA_ARCHIVE_ROOT", (*dir + QStringLiteral("/archive")).toLocal8Bit());
    qputenv("TUNDRA_ARCHIVE_STARTUP_MS", "100");
    // An empty board sets no namespace variable.
    if (!board.isEmpty())
        qputenv("NYX_KX_NAMESPACE", board + QByteArray::number(QCoreApplication::applicationPid()));
    const QString configDir = tundra::test::dataDir() + QStringLiteral("/data/Nyx/TundraRecorder");
    // Removed and then remade, so each run starts with an empty configuration folder.
    QDir(configDir).removeRecursively();
    return QDir().mkpath(configDir) ? configDir : QString();
}

bool writeBoardInputs(const QString &configDir, const QStringList &streams)
{
    QJsonArray videos;
    // Numbering is 1-based: streams[0] is Camera 1, fed by Input 1.
    for (int i = 1; i <= streams.size(); ++i)
        videos.append(QJsonObject{{"name", QStringLiteral("Camera %1").arg(i)},
                                  {"source", QStringLiteral("@url kx:///KX788 Board 1 Input %1").arg(i)},
                                  {"rewind", streams[i - 1]}});
    // The board's stereo input is recorded into Audio1 whatever the camera streams are.
    return writeJson(configDir + "/available_videos.json",
                     {{"video", videos},
                      {"audio", QJsonArray{QJsonObject{{"name", "Board audio"},
                                                       {"source", "@url kx:///KX788 Board 1 Stereo 1"},
                                                       {"rewind", "Audio1"}}}}});
}

bool writeDeskConfig(const QString &path, const QJsonArray &cameras, const QJsonArray &eventTypes)
{
    return writeJson(path, {{"storage", "Station"},
                            {"cameras", cameras},
                            {"eventTypes", eventTypes},
                            {"eventsFile", "events.jsonl"}});
}

bool writeStationFiles(const QString &configDir, const QString &deskFile, const QStringList &cameraStreams,
                       const QJsonArray &eventTypes)
{
    QJsonArray cameras;
    for (int i = 1; i <= cameraStreams.size(); ++i)
        cameras.append(QJsonObject{{"name", QStringLiteral("Camera %1").arg(i)},
                                   {"stream", cameraStreams[i - 1]},
                                   {"playAudio", false}});
    // Added after the cameras, so the list holds cameraStreams.size() + 1 entries.
    cameras.append(QJsonObject{{"name", "Board audio"}, {"stream", "Audio1"}, {"playAudio", true}});
    // Because of the &&, JudgeDesk's file is not written when the board inputs fail.
    return writeBoardInputs(configDir, cameraStreams) && writeDeskConfig(deskFile, cameras, eventTypes);
}

bool writeRewindIni(const QString &configDir, quint16 port)
{
    QFile ini(configDir + "/rewind.ini");
    return ini.open(QIODevice::WriteOnly) &&
           ini.write("ZEMBLA=127.0.0.1:" + QByteArray::number(port) + "\n") > 0;
}

QString ensureStorage(const QStringList &streams, qint64 bytes, int waitMs)
{
    QProcess ctl;
    ctl.start(tundra::test::binDir() + "/archivectl",
              {"ensure", "Station", streams.join(','), "--size", QString::number(bytes)});
    if (!ctl.waitForFinished(waitMs))
        return QStringLiteral("archivectl did not finish");
    return ctl.exitCode() == 0 ? QString() : QString::fromLocal8Bit(ctl.readAllStandardError());
}

QList<qint64> childrenRunning(qint64 parent, const QString &program)
{
    QList<qint64> found;
    // This lists, separated by spaces, the pids of the children of the process's main thread.
    const QByteArray list = readFile(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
    for (const QByteArray &pid : list.split(' ')) {
        if (pid.trimmed().isEmpty())
            continue;
        const QByteArray commandLine =
            readFile(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid)));
        // cmdline separates arguments with NULs, so appending '\0' requires the first argument to
        // equal the path exactly, not merely begin with it.
        if (commandLine.startsWith(program.toLocal8Bit() + '\0'))
            found << pid.toLongLong();
    }
    return found;
}

QList<Sequence> archiveSequences(const QString &storage, const QString &stream)
{
    QProcess ctl;
    ctl.start(tundra::test::binDir() + QStringLiteral("/archivectl"), {"info", storage, stream});
    QList<Sequence> sequences;
    // A timeout or a failing exit gives the same empty list as a stream without sequences.
    if (!ctl.waitForFinished(30000) || ctl.exitCode() != 0)
        return sequences;
    // MultilineOption makes ^ match at each line start, so every "sequence N:" line yields its
    // first, last and frame count.
    static const QRegularExpression line(
        QStringLiteral("^sequence \\d+: .* first (\\d+) .* last (\\d+) .* frames (\\d+)"),
        QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromUtf8(ctl.readAllStandardOutput()));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        sequences.append(
            {m.captured(1).toLongLong(), m.captured(2).toLongLong(), m.captured(3).toLongLong()});
    }
    return sequences;
}

quint16 freeUdpPort()
{
    QUdpSocket socket;
    // Port 0 lets the system choose; the port is released again once the socket is destroyed on
    // return.
    socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return socket.localPort();
}

quint16 startJudgeDesk(QProcess *desk, const QString &configFile, quint16 port)
{
    desk->setProgram(tundra::test::binDir() + QStringLiteral("/JudgeDesk"));
    desk->setArguments({"--config", configFile, "--listen", "127.0.0.1", "--port", QString::number(port)});
    desk->setProcessChannelMode(QProcess::SeparateChannels);
    desk->start();
    if (!desk->waitForStarted(10000))
        return 0;
    QString banner;
    QElapsedTimer timer;
    timer.start();
    // Reads standard output in waits of up to 1 s until "listening" appears or 20 s have passed.
    while (!banner.contains(QLatin1String("listening")) && timer.elapsed() < 20000) {
        desk->waitForReadyRead(1000);
        banner += QString::fromUtf8(desk->readAllStandardOutput());
    }
    // The port is read from the banner, so a request for port 0 returns the port actually chosen;
    // 0 when there is no match.
    const QRegularExpressionMatch m = QRegularExpression("listening on port (\\d+)").match(banner);
    return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
}

} // namespace stationtest
