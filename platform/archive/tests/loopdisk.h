#pragma once
// A loop-mounted ext4 image for tests that need a real file system error: mounted with
// errors=remount-ro, so that an ext4 error (trigger_fs_error) turns it read-only as a failing disk
// does. Unmounted, detached and removed whatever happens to the test. Needs root and loop devices.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace archivetest {
struct Ran
{
    int code = -1;
    QByteArray output;
};

// Runs a program to its end (two minutes at most), its output and error output together.
inline Ran run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Ran r;
    if (!p.waitForStarted(10000))
        return r;
    p.waitForFinished(120000);
    r.output = p.readAll();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

class LoopDisk
{
public:
    ~LoopDisk()
    {
        unmount();
        if (!m_device.isEmpty())
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
        QDir(m_dir).removeRecursively();
    }
    // An empty string when it worked, else why not.
    QString make(const QString &dir)
    {
        m_dir = dir;
        m_image = dir + QStringLiteral("/disk.img");
        m_mount = dir + QStringLiteral("/mnt");
        QDir().mkpath(m_mount);
        if (::geteuid() != 0)
            return QStringLiteral("not root");
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(256LL * 1024 * 1024))
            return QStringLiteral("cannot make the image");
        image.close();
        Ran r = run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), m_image});
        if (r.code != 0)
            return QStringLiteral("mkfs.ext4: ") + QString::fromLocal8Bit(r.output);
        r = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), m_image});
        if (r.code != 0)
            return QStringLiteral("losetup refused: ") + QString::fromLocal8Bit(r.output);
        m_device = QString::fromLocal8Bit(r.output).trimmed();
        const QString mounted = mount();
        if (!mounted.isEmpty())
            return mounted;
        if (!QFile::exists(triggerPath()))
            return QStringLiteral("no ") + triggerPath();
        return QString();
    }
    QString mount()
    {
        const Ran r = run(QStringLiteral("mount"),
                          {QStringLiteral("-o"), QStringLiteral("errors=remount-ro"), m_device, m_mount});
        m_mounted = r.code == 0;
        return m_mounted ? QString() : QStringLiteral("mount refused: ") + QString::fromLocal8Bit(r.output);
    }
    void unmount()
    {
        if (m_mounted && run(QStringLiteral("umount"), {m_mount}).code != 0)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mount});
        m_mounted = false;
    }
    QString triggerPath() const
    {
        return QStringLiteral("/sys/fs/ext4/%1/trigger_fs_error").arg(QFileInfo(m_device).fileName());
    }
    bool triggerError()
    {
        QFile trigger(triggerPath());
        return trigger.open(QIODevice::WriteOnly) && trigger.write("1\n") > 0;
    }
    Ran check() { return run(QStringLiteral("e2fsck"), {QStringLiteral("-fy"), m_device}); }
    const QString &mountPoint() const { return m_mount; }

private:
    QString m_dir, m_image, m_mount, m_device;
    bool m_mounted = false;
};
} // namespace archivetest
