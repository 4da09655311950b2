// The application object that lets one instance run per user: a later start hands its request to the running one
// over a local socket and ends.
#pragma once

#include <QApplication>
#include <QSharedMemory>

class QLocalServer;
class QWidget;

class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(int& argc, char** argv, QString key);
    ~SingleApplication() override;

    bool isRunning();
    void setActivationWindow(QWidget* window);
    // Sends one message to the running instance; true when it was written.
    bool sendMessage(QString message);

signals:
    void messageAvailable(QString message);

public slots:
    void receiveMessage();

private:
    // Becomes the first instance: a fresh marker segment and a listening server.
    void becomeFirstInstance();

    bool running;
    QString key;
    QSharedMemory sharedMemory;
    QLocalServer* localServer;
    QWidget* activationWindow;
};
