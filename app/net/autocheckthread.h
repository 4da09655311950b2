// Timed registry download: a signed request every period, then a poll every 30 s until the dump is saved.
#pragma once

#include "capihandles.h"
#include "message.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTime>
#include <QTimer>

#include <functional>

class CryptPlugin;

class AutoCheckThread : public QObject
{
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 30000;
    // Asks for the missing requisites (the page's requisites dialog, which stores them); false when cancelled.
    using RequisitesPrompt = std::function<bool()>;

    // Keeps its own reference to the certificate (may be null). Starts nothing.
    AutoCheckThread(QTime period, PCCERT_CONTEXT certificate, QString saveDir, QObject* parent = nullptr);
    ~AutoCheckThread() override;

    // Starts the send timer with the period's interval (a zero period starts no timer) and sends at once.
    void start();
    // Stops both timers.
    void stop();
    // Takes a reference of its own to the certificate and releases the previous one.
    void setCertificate(PCCERT_CONTEXT certificate);
    void setSaveDir(QString dir);
    // Keeps the period for later starts and, while the send timer runs, restarts it with the new interval
    // (a zero period stops it).
    void setPeriod(QTime period);
    void setRequisitesPrompt(RequisitesPrompt prompt) { m_requisitesPrompt = std::move(prompt); }
    // While the engine works for the page on another thread, a request waits and is sent once it is free.
    void setEngineBusy(bool busy);

    // hours x 3,600,000 + minutes x 60,000 + seconds x 1,000.
    static int intervalMs(const QTime& time);

signals:
    void log(Message message);
    // The requisites prompt was declined: this request is dropped (the next tick asks again).
    void requisitesRefused();

public slots:
    void sendRequest();
    void getResult();

private:
    // The request and the poll behind the two slots. Their prompt and SOAP calls run nested event loops in which
    // the page (and this object) may go away: after each they touch nothing once self is null.
    void send(CryptPlugin* plugin, const QPointer<AutoCheckThread>& self);
    void poll(const QPointer<AutoCheckThread>& self);
    void restartSendTimer();
    void saveArchive(const QByteArray& archive);

    QTimer sendTimer;
    QTimer resultTimer;
    QTime period;
    QString code;
    QString saveDir;
    CertContextHandle certificate;
    RequisitesPrompt m_requisitesPrompt;
    // A timer tick that arrives while a request waits (nested event loop) is skipped.
    bool m_busy = false;
    bool m_engineBusy = false;
    bool m_sendWaiting = false;
};
