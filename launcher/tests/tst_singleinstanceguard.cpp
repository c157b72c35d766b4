// The single-instance guard against owners that are not what they seem: a process that has ended
// but is not yet collected, a process id taken over by another program, and a live instance.
// The owner's segment is left by a forked copy of this test, which runs the same executable.

#include "singleinstanceguard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSharedMemory>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
bool isZombie(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}
} // namespace

class TestSingleInstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Key files of its own, away from other tests' files coming and going in /tmp.
        const QString tmp =
            qEnvironmentVariable("TUNDRA_TEST_DATA", QDir::tempPath()) + QStringLiteral("/tmp");
        QDir(tmp).removeRecursively();
        QVERIFY(QDir().mkpath(tmp));
        qputenv("TMPDIR", QFile::encodeName(tmp));
    }

    void init()
    {
        // A segment left by an earlier run is cleared by a look.
        SingleInstanceGuard guard;
        QVERIFY(!guard.isAnotherRunning());
    }

    void owners_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("taken");
        QTest::newRow("ended, not collected") << "zombie" << false;
        QTest::newRow("id taken by another program") << "other program" << false;
        // The dead instance's segment stays while a process it forked still has it attached.
        QTest::newRow("ended, segment still attached elsewhere") << "attached elsewhere" << false;
        QTest::newRow("live instance") << "live" << true;
    }
    void owners()
    {
        QFETCH(QString, owner);
        QFETCH(bool, taken);
        const QString key = SingleInstanceGuard::generateKeyHash(QStringLiteral("2"));
        QProcess sleeper;
        quint64 recorded = 0;
        if (owner == QLatin1String("other program")) {
            sleeper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(sleeper.waitForStarted());
            recorded = quint64(sleeper.processId());
        }

        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The owner: creates the segment, records itself or the other program, and either
            // stays or ends without detaching, as a killed instance does.
            QSharedMemory memory(key);
            const quint64 self = recorded ? recorded : quint64(::getpid());
            const bool created = memory.create(8);
            if (created)
                std::memcpy(memory.data(), &self, sizeof self);
            const char answer = created ? '1' : '0';
            pid_t holder = 0;
            if (owner == QLatin1String("attached elsewhere") && (holder = ::fork()) == 0) {
                for (;;)
                    ::pause();
            }
            if (::write(fds[1], &answer, 1) != 1 || ::write(fds[1], &holder, sizeof holder) != sizeof holder)
                ::_exit(2);
            while (owner == QLatin1String("live"))
                ::pause();
            ::_exit(0);
        }
        ::close(fds[1]);
        char answer = 0;
        pid_t holder = 0;
        QCOMPARE(::read(fds[0], &answer, 1), ssize_t(1));
        QCOMPARE(::read(fds[0], &holder, sizeof holder), ssize_t(sizeof holder));
        ::close(fds[0]);
        QCOMPARE(answer, '1');
        // The holder ends with the row, its attachment with it, before the next row's owner comes.
        const auto stopHolder = qScopeGuard([holder] {
            if (holder <= 0)
                return;
            ::kill(holder, SIGKILL);
            QTRY_VERIFY(::kill(holder, 0) != 0 || isZombie(holder));
        });
        if (owner == QLatin1String("zombie"))
            QTRY_VERIFY(isZombie(child));
        else if (owner != QLatin1String("live"))
            QCOMPARE(::waitpid(child, nullptr, 0), child);

        SingleInstanceGuard guard;
        QCOMPARE(guard.isAnotherRunning(), taken);
        QCOMPARE(guard.tryToRun(), !taken);
        guard.release();

        if (owner == QLatin1String("live"))
            ::kill(child, SIGKILL);
        if (owner == QLatin1String("live") || owner == QLatin1String("zombie"))
            QCOMPARE(::waitpid(child, nullptr, 0), child);
        // Whoever the owner was, once it is gone the program runs.
        SingleInstanceGuard after;
        QVERIFY(after.tryToRun());
    }

    // Qt names a segment after its key file's inode. A killed instance's segment outlives its key
    // file when the file's folder is cleared; the guard's next key file can get that inode, and
    // with it the dead instance's segment: the program must run all the same.
    void segmentOfADeletedKeyFile()
    {
        const QString keyFile =
            QSharedMemory(SingleInstanceGuard::generateKeyHash(QStringLiteral("2"))).nativeKey();
        QFile::remove(keyFile);
        pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        QCOMPARE(::waitpid(ended, nullptr, 0), ended);
        // The guard's semaphore makes its own key file first: the inodes freed below are then
        // taken by the key files Qt makes while creating the segment (its lock's and its own).
        SingleInstanceGuard guard;
        std::vector<key_t> dead;
        for (int i = 0; i < 4; ++i) {
            const QByteArray old = QFile::encodeName(keyFile + QStringLiteral(".deleted%1").arg(i));
            QFile made(QFile::decodeName(old));
            QVERIFY(made.open(QIODevice::WriteOnly));
            made.close();
            const key_t key = ::ftok(old.constData(), 'Q');
            // A dead instance's segment: its owner a process that has ended, nobody attached.
            const int id = ::shmget(key, 8, IPC_CREAT | IPC_EXCL | 0600);
            QVERIFY2(id != -1, strerror(errno));
            void *memory = ::shmat(id, nullptr, 0);
            QVERIFY(memory != reinterpret_cast<void *>(-1));
            const quint64 owner = quint64(ended);
            std::memcpy(memory, &owner, sizeof owner);
            ::shmdt(memory);
            dead.push_back(key);
        }
        for (int i = 0; i < 4; ++i)
            QFile::remove(keyFile + QStringLiteral(".deleted%1").arg(i));

        const bool ran = guard.tryToRun();
        const key_t now = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
        guard.release();
        for (const key_t key : dead) {
            if (const int left = ::shmget(key, 0, 0); left != -1)
                ::shmctl(left, IPC_RMID, nullptr);
        }
        QVERIFY2(ran, "a dead instance's segment locked the program out");
        if (std::find(dead.begin(), dead.end(), now) == dead.end())
            QSKIP("the key file got none of the deleted files' inodes here: nothing was in its way");
    }
};

QTEST_GUILESS_MAIN(TestSingleInstanceGuard)
#include "tst_singleinstanceguard.moc"
