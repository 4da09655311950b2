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

    // Either takes the lock (true: this start is the running instance from now on) or hands the message to the
    // instance that holds it (false). While the holder is still starting to listen or is stopping, both are tried
    // again for a short while; a message that still cannot be delivered is logged and dropped (false).
    bool acquireOrHandOver(const QByteArray& message);
    bool isHeld() const;
    // Lets the next start become the running instance.
    void release();
    // Where the running instance listens.
    QString socketPath() const;

    // XDG_RUNTIME_DIR when it is a folder of the user closed to others; otherwise a folder of the user's cache
    // that only the user may enter, made when missing. Empty when neither can be had.
    static QString runtimeFolder();

private:
    bool tryLock();

    QString m_folder;
    QString m_key;
    int m_fd;
};

// Writes the whole message to the socket and closes it; false when nobody listens there or the bytes are not taken
// within the time limit.
bool sendToSocket(const QString& socketPath, const QByteArray& message);
