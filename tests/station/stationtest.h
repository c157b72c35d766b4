#pragma once
// What the station's end-to-end tests share: the station's set-up and configuration files, files,
// the processes a program started, the archive's sequences as archivectl reports them, and the
// stand-in referee JudgeDesk.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <csignal>

class QProcess;

namespace stationtest {

// The build folder (the programs lie in its bin folder).
QString buildDir();
bool writeJson(const QString &path, const QJsonObject &object);
QByteArray readFile(const QString &path);

// The station's run set up in a fresh folder `dirName` of the test data, returned in `dir`: this
// process named as the station (its settings are the station's), the archive under dir/archive,
// the board in a namespace of its own (`board` and the pid; none when empty) so that another
// station run on this machine neither sees nor feeds its outputs, and the station's configuration
// folder emptied. Returns that folder, or an empty string when it cannot be made.
QString setUpStation(const QString &dirName, const QByteArray &board, QString *dir);

// Ends one of the station's processes with `signal` (Ctrl+C by default), killing it after 20 s.
void stopProcess(QProcess *process, int signal = SIGINT);

// Removes the board's outputs that a run set up with `board` (see setUpStation) left behind.
void removeBoardOutputs(const QByteArray &board);

// available_videos.json in the configuration folder: the board's inputs 1, 2, ... recorded into
// `streams`, and the board's stereo input into Audio1.
bool writeBoardInputs(const QString &configDir, const QStringList &streams);
// JudgeDesk's configuration file for the storage "Station" with its events in events.jsonl.
bool writeDeskConfig(const QString &path, const QJsonArray &cameras, const QJsonArray &eventTypes);
// The board's inputs (writeBoardInputs) and JudgeDesk's configuration file `deskFile` with `eventTypes`
// and a camera without sound for each of `cameraStreams`, and the board's sound in Audio1 (an archive
// stream keeps one kind of media, so the sound cannot share a camera's).
bool writeStationFiles(const QString &configDir, const QString &deskFile, const QStringList &cameraStreams,
                       const QJsonArray &eventTypes);
// The referee link in rewind.ini: JudgeDesk on 127.0.0.1 at `port`.
bool writeRewindIni(const QString &configDir, quint16 port);
// archivectl makes the storage "Station" of `bytes` with `streams` (waiting `waitMs` at most).
// Returns its error, or an empty string when it made it.
QString ensureStorage(const QStringList &streams, qint64 bytes, int waitMs);

// The running children of a process whose command line starts with the program's path.
QList<qint64> childrenRunning(qint64 parent, const QString &program);

// One recorded sequence of an archive stream, as archivectl reports it.
struct Sequence
{
    qint64 first = 0; // FILETIME of the first and the last frame
    qint64 last = 0;
    qint64 frames = 0;
    // Frames missing between the first and the last at the frame rate: 0 when none was lost.
    qint64 lost(int framesPerSecond) const
    {
        return qRound64(double(last - first) * framesPerSecond / 1e7) + 1 - frames;
    }
};
QList<Sequence> archiveSequences(const QString &storage, const QString &stream);

// A UDP port on the loopback address that nobody uses right now.
quint16 freeUdpPort();

// Starts JudgeDesk with its configuration file on 127.0.0.1 (port 0: any free one) and waits until
// it listens. Returns the port, or 0 when it did not start.
quint16 startJudgeDesk(QProcess *desk, const QString &configFile, quint16 port);

} // namespace stationtest
