// The timed registry download: signs through the engine, sends and polls through SoapLoader, saves the dump.
#include "autocheckthread.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dumparchive.h"
#include "outputfile.h"
#include "soaploader.h"
#include "zapretrequisites.h"

#include <QDateTime>

// The timers are children of this object and are only wired here, not started; the certificate
// goes through setCertificate so that it holds its own reference from the outset.
AutoCheckThread::AutoCheckThread(QTime period, PCCERT_CONTEXT certificate, QString saveDir, QObject* parent)
    : QObject(parent), sendTimer(this), resultTimer(this), period(period), saveDir(std::move(saveDir))
{
    // Registering Message lets the log signal carry it through queued connections, such as to a
    // receiver on another thread.
    qRegisterMetaType<Message>();
    sendTimer.setObjectName(QStringLiteral("sendTimer"));
    resultTimer.setObjectName(QStringLiteral("resultTimer"));
    setCertificate(certificate);
    connect(&sendTimer, &QTimer::timeout, this, &AutoCheckThread::sendRequest);
    connect(&resultTimer, &QTimer::timeout, this, &AutoCheckThread::getResult);
}

AutoCheckThread::~AutoCheckThread()
{
    stop();
}

// Milliseconds of the time are dropped: 01:30:00 gives 3,600,000 + 1,800,000 = 5,400,000. The
// largest QTime, 23:59:59, gives 86,399,000, which fits an int.
int AutoCheckThread::intervalMs(const QTime& time)
{
    return time.hour() * 3600000 + time.minute() * 60000 + time.second() * 1000;
}

void AutoCheckThread::start()
{
    // The timer is armed before the immediate send, so a send skipped as busy or deferred for the
    // engine still leaves the periodic ticks running.
    restartSendTimer();
    sendRequest();
}

void AutoCheckThread::stop()
{
    sendTimer.stop();
    resultTimer.stop();
}

void AutoCheckThread::setCertificate(PCCERT_CONTEXT newCertificate)
{
    // A null certificate leaves the handle empty, and the next send passes null on to the plugin.
    certificate.reset(newCertificate ? CertDuplicateCertificateContext(newCertificate) : nullptr);
}

void AutoCheckThread::setSaveDir(QString dir)
{
    saveDir = std::move(dir);
}

void AutoCheckThread::setPeriod(QTime newPeriod)
{
    period = newPeriod;
    if (sendTimer.isActive())
        restartSendTimer();
}

// Stopping first makes the countdown begin anew from now. A period of 00:00:00 gives 0 and leaves
// the timer stopped, so only start()'s immediate send happens.
void AutoCheckThread::restartSendTimer()
{
    sendTimer.stop();
    const int interval = intervalMs(period);
    if (interval > 0)
        sendTimer.start(interval);
}

void AutoCheckThread::setEngineBusy(bool busy)
{
    m_engineBusy = busy;
    // Each tick refused while the engine was busy sets the same flag, so several refused ticks
    // replay as one request. The zero timer runs it after the caller's handler has returned, not
    // inside its stack.
    if (!busy && m_sendWaiting) {
        m_sendWaiting = false;
        QTimer::singleShot(0, this, &AutoCheckThread::sendRequest);
    }
}

void AutoCheckThread::sendRequest()
{
    // m_busy is shared with getResult, so a send and a poll never overlap, even from nested event
    // loops.
    if (m_busy)
        return;
    if (m_engineBusy) {
        m_sendWaiting = true;
        return;
    }
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    if (!plugin) {
        emit log(Message(QStringLiteral("Не удалось инициализировать криптографию"), 2));
        return;
    }
    if (!plugin->setPersonalCert(certificate.get())) {
        emit log(Message(plugin->getLastError(), 2));
        return;
    }
    // All three checks run before anything goes on the network; each failure is only logged, and
    // the next tick tries again.
    if (plugin->isRevokedByStoredList(certificate.get())) {
        emit log(Message(QStringLiteral("Подписание этим сертификатом невозможно: сертификат был отозван."), 2));
        return;
    }
    QPointer<AutoCheckThread> self(this);
    m_busy = true;
    // m_busy is cleared only while the object still exists: writing to a destroyed object's member
    // is undefined.
    send(plugin, self);
    if (self)
        m_busy = false;
}

void AutoCheckThread::send(CryptPlugin* plugin, const QPointer<AutoCheckThread>& self)
{
    ZapretRequisites requisites = ZapretRequisites::load();
    if (!requisites.isComplete()) {
        // A copy: the prompt may outlive this object.
        const RequisitesPrompt prompt = m_requisitesPrompt;
        // A missing prompt counts as a refusal.
        const bool accepted = prompt && prompt();
        if (!self)
            return;
        if (!accepted) {
            emit requisitesRefused();
            return;
        }
        // Loaded again because the dialog stores the requisites rather than returning them.
        requisites = ZapretRequisites::load();
    }
    QString error;
    const QByteArray document = requisites.requestDocument(QDateTime::currentDateTime(), &error);
    // An empty document means it could not be built; error then holds the reason.
    if (document.isEmpty()) {
        emit log(Message(error, 2));
        return;
    }
    SignParams params;
    // The signature is detached: the document and the signature travel separately to SoapLoader.
    params.detached = true;
    params.addSignTime = true;
    const QByteArray signature = plugin->sign(document, params, certificate.get());
    if (signature.isEmpty()) {
        emit log(Message(QStringLiteral("Не удалось подписать файл"), 2));
        return;
    }
    SoapLoader soap;
    const SoapReply reply = soap.sendRequest(document, signature);
    if (!self)
        return;
    // The failure text is logged, and any reply that is not valid then ends the request.
    if (soap.failed())
        emit log(Message(soap.failureText(), 2));
    if (!reply.isValid())
        return;
    const QString comment = reply.text(QStringLiteral("resultComment"));
    const QString newCode = reply.text(QStringLiteral("code"));
    if (!reply.flag(QStringLiteral("result")) || newCode.isEmpty()) {
        emit log(Message(comment.isEmpty() ? QStringLiteral("Произошла ошибка при выполнении операции") : comment, 2));
        return;
    }
    // The code is kept for the polls; starting the running timer again restarts its 30 s
    // countdown.
    code = newCode;
    emit log(Message(QStringLiteral("%1. Код запроса: %2").arg(comment, code)));
    resultTimer.start(PollIntervalMs);
}

void AutoCheckThread::getResult()
{
    // Same guard as sendRequest: a tick that arrives while either call is in progress is dropped.
    if (m_busy)
        return;
    QPointer<AutoCheckThread> self(this);
    m_busy = true;
    poll(self);
    if (self)
        m_busy = false;
}

void AutoCheckThread::poll(const QPointer<AutoCheckThread>& self)
{
    SoapLoader soap;
    const SoapReply reply = soap.getResult(code);
    if (!self)
        return;
    if (soap.failed())
        emit log(Message(soap.failureText(), 2));
    if (!reply.isValid())
        return;
    const QString comment = reply.text(QStringLiteral("resultComment"));
    if (reply.flag(QStringLiteral("result"))) {
        const QByteArray archive = dumpArchive(reply);
        // Polling stops on any positive result, with or without an archive.
        resultTimer.stop();
        if (archive.isEmpty()) {
            emit log(
                Message(QStringLiteral("Результат обработки запроса: %1")
                            .arg(comment.isEmpty() ? QStringLiteral("ответ не содержит архива выгрузки") : comment),
                        2));
            return;
        }
        saveArchive(archive);
        return;
    }
    // Only this exact comment means the request is still being processed; polling continues. Any
    // other negative result stops polling and is logged as an error.
    if (comment == QStringLiteral("запрос обрабатывается"))
        return;
    resultTimer.stop();
    emit log(Message(QStringLiteral("Результат обработки запроса: %1").arg(comment), 2));
}

void AutoCheckThread::saveArchive(const QByteArray& archive)
{
    // The time stamp goes down to the second in yyyy-MM-dd_hh-mm-ss form, so the names sort by
    // time.
    const QString fileName = saveDir
                             + QStringLiteral("/Выгрузка_%1.zip")
                                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss")));
    QString reason;
    // On failure the poll timer is already stopped, so the dump is not asked for again until the
    // next send.
    if (!writeOutputFile(fileName, archive, &reason)) {
        emit log(Message(QStringLiteral("Не удалось сохранить файл выгрузки %1: %2").arg(fileName, reason), 2));
        return;
    }
    emit log(Message(QStringLiteral("Выгрузка сохранена.")));
}
