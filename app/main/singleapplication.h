// The application object of the running instance: it listens for the requests of later starts (which have found it
// through `InstanceLock` before building an application of their own) and hands each one to the window once that is
// up.
#pragma once

#include <QApplication>
#include <QStringList>

#include <memory>

class InstanceLock;
class QFileSystemWatcher;
class QLocalServer;
class QTimer;
class QWidget;

class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    // Listens beside the lock when this process holds it; without it (no private folder to be had) the instance
    // runs unguarded and hears nothing.
    SingleApplication(int& argc, char** argv, std::unique_ptr<InstanceLock> lock);
    ~SingleApplication() override;

    // The window that a request raises. Requests that came while there was none (during the start-up boxes) are
    // handed over as soon as the event loop runs.
    void setActivationWindow(QWidget* window);
    bool hasHeldMessages() const;
    // The window has closed for good: no more requests are taken, and the next start becomes the running instance.
    void stopListening();

signals:
    void messageAvailable(QString message);

public slots:
    void receiveMessage();

private:
    // Later starts must keep finding this instance: a lock file or socket that a cleaner of the user's cache removed
    // is put back.
    void keepReachable();
    void listen();
    void deliver(const QString& message);
    void deliverHeldMessages();

    std::unique_ptr<InstanceLock> m_lock;
    QLocalServer* localServer;
    QWidget* activationWindow;
    QStringList m_heldMessages;
    QTimer* m_keeper;
    QFileSystemWatcher* m_watcher;
};
