#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

// Refuses a second instance of one executable path, whatever its application name.
// The segment holds the owner's process id, so one left behind by a killed instance is free.
class SingleInstanceGuard
{
public:
    SingleInstanceGuard();
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    // SHA-1 (hex) of the lower-case program path followed by the suffix.
    static QString generateKeyHash(const QString &suffix);

    bool tryToRun();
    bool isAnotherRunning();
    void release();

private:
    // The process id recorded in the attached segment (0 when it is too small to hold one).
    quint64 readOwner();
    // Under the semaphore, when creating found a segment: attaches to it and keeps it when the
    // owner it names is not a running instance of this program.
    bool takeOverStaleSegment();

    QSystemSemaphore m_semaphore;
    QSharedMemory m_sharedMemory;
};
