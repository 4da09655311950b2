// The per-user lock of the running desktop instance and the socket it listens on, both in the user's private
// runtime folder. Works before any application object exists, so a later start hands its request over at once.
#pragma once

#include <QByteArray>
#include <QString>

class InstanceLock
{
public:
    // Files named after the key; nothing is taken yet.
    explicit InstanceLock(const QString& key);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class HandOver
    {
        // This start is the running instance from now on (or runs unguarded when no lock can be had).
        Acquired,
        // The running instance took the message.
        Delivered,
        // An instance holds the lock but did not take the message: the caller tells the user.
        Undelivered
    };
    // Either takes the lock or hands the message to the instance that holds it. While the holder is still starting
    // to listen, is stopping or puts back a removed socket, both are tried again for a short while.
    HandOver acquireOrHandOver(const QByteArray& message);
    bool isHeld() const;
    // True while the lock file at its path is the one this process holds (a cleaner of the user's cache may have
    // removed it).
    bool isIntact() const;
    // Takes the lock again at its path, making the folder and the file anew; false when another start holds it.
    bool retake();
    // Lets the next start become the running instance.
    void release();
    // Where the running instance listens.
    QString socketPath() const;

    // XDG_RUNTIME_DIR when it is a folder of the user closed to others; otherwise a folder of the user's cache
    // that only the user may enter, made when missing. Empty when neither can be had.
    static QString runtimeFolder();

private:
    QString lockPath() const;

    QString m_folder;
    QString m_key;
    int m_fd;
};

// Writes the whole message to the socket and closes it; false when nobody listens there or the bytes are not taken
// within the time limit.
bool sendToSocket(const QString& socketPath, const QByteArray& message);
