// One request on libcurl: everything the thread touches is in the transfer; the reply reads it only after the thread
// has said it is done. The reply owns the thread: a reply that goes first wakes the transfer, which then ends at once,
// and waits for it, so nothing of the transfer outlives the reply.
#include "boundedreply.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>

#include <curl/curl.h>

#include <atomic>

// State shared by the reply and its worker thread. The constructor fills the inputs before the
// thread starts; the thread writes the outputs, which onDone reads only after joining. cancelled
// is atomic because both threads touch it while the transfer runs.
struct BoundedTransfer
{
    // In.
    QByteArray url;
    QByteArray method;
    QList<QByteArray> headers;
    QByteArray body;
    NetworkLimits limits;
    std::atomic<bool> cancelled{false};
    // Woken (curl_multi_wakeup) when the transfer is cancelled.
    CURLM* multi = nullptr;
    // Lives as long as the thread: the reply waits for the thread before it goes.
    BoundedReply* reply = nullptr;

    // Out, read by the reply after done.
    CURLcode code = CURLE_OK;
    long status = 0;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> responseHeaders;
    QByteArray responseBody;
    // These flags tell onDone why a callback stopped the transfer, which the curl code alone would
    // only report as a generic write error or abort.
    bool tooManyHeaders = false;
    bool bodyTooLarge = false;
    bool idle = false;

    // Progress, for the idle deadline.
    QElapsedTimer sinceProgress;
    // Starting at -1 makes the first progress call, which reports 0 and 0, count as progress.
    curl_off_t lastSent = -1;
    curl_off_t lastReceived = -1;
};

namespace {

// libcurl calls this for each header line, including the status line and the blank line that ends
// the headers. Returning fewer bytes than n aborts the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<BoundedTransfer*>(user);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, int(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new status line (after "100 Continue" or a proxy's answer) starts the headers again.
        t->responseHeaders.clear();
        const QList<QByteArray> parts = line.split(' ');
        // For "HTTP/1.1 404 Not Found" the parts give 8 + 3 + 2 = 13, and mid(13) is "Not Found".
        // For "HTTP/2 200" there are only two parts, so the reason is empty.
        t->reason = parts.size() > 2 ? line.mid(parts.at(0).size() + parts.at(1).size() + 2) : QByteArray();
        return n;
    }
    const int colon = line.indexOf(':');
    // Blank lines and lines without a name before a colon are skipped.
    if (colon <= 0)
        return n;
    // Counted per response: with maxHeaders at 1000, the 1001st header line aborts the transfer.
    if (t->responseHeaders.size() >= t->limits.maxHeaders) {
        t->tooManyHeaders = true;
        return 0;
    }
    t->responseHeaders.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<BoundedTransfer*>(user);
    const size_t n = size * count;
    // Summed as qint64 so the check cannot overflow. libcurl decodes gzip and deflate before this
    // callback, so the cap applies to decompressed bytes. The part already received is discarded
    // because onDone fails on the flag before taking the body.
    if (qint64(t->responseBody.size()) + qint64(n) > t->limits.maxBody) {
        t->bodyTooLarge = true;
        return 0;
    }
    t->responseBody.append(data, int(n));
    return n;
}

// Forwards progress to the reply (through its event loop) and ends a transfer that was cancelled or idle too long.
int onProgress(void* user, curl_off_t receiveTotal, curl_off_t received, curl_off_t sendTotal, curl_off_t sent)
{
    auto* t = static_cast<BoundedTransfer*>(user);
    if (t->cancelled)
        return 1;
    // Any change in either counter restarts the idle clock. The numbers are posted to the reply's
    // thread because the reply's signals are emitted there.
    if (sent != t->lastSent || received != t->lastReceived) {
        t->lastSent = sent;
        t->lastReceived = received;
        t->sinceProgress.restart();
        BoundedReply* reply = t->reply;
        QMetaObject::invokeMethod(
            reply,
            [reply, sent, sendTotal, received, receiveTotal]() {
                emit reply->uploadProgress(sent, sendTotal);
                emit reply->downloadProgress(received, receiveTotal);
            },
            Qt::QueuedConnection);
    } else if (t->sinceProgress.elapsed() > t->limits.idleMs) {
        t->idle = true;
        return 1;
    }
    return 0;
}

// Anything below 400 is no error, including 0 when no response came. Unlisted codes fall into
// broad classes: 418 gives UnknownContentError, and 502 gives UnknownServerError.
QNetworkReply::NetworkError errorForStatus(long status)
{
    switch (status) {
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (status >= 500)
            return QNetworkReply::UnknownServerError;
        if (status >= 400)
            return QNetworkReply::UnknownContentError;
        return QNetworkReply::NoError;
    }
}

// Limit and idle aborts also end with curl errors, but onDone checks their flags first, so those
// cases do not reach this mapping.
QNetworkReply::NetworkError errorForCode(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_COULDNT_RESOLVE_HOST:
        return QNetworkReply::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QNetworkReply::ProxyNotFoundError;
    case CURLE_COULDNT_CONNECT:
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return QNetworkReply::SslHandshakeFailedError;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QNetworkReply::ProtocolUnknownError;
    case CURLE_URL_MALFORMAT:
        return QNetworkReply::ProtocolInvalidOperationError;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_ABORTED_BY_CALLBACK:
        return QNetworkReply::OperationCanceledError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// The reason in the user's language; libcurl's own text goes to the log only.
QString errorText(CURLcode code)
{
    // These two codes get their own text before the general mapping; a verification failure would
    // otherwise get the generic handshake message.
    if (code == CURLE_BAD_CONTENT_ENCODING)
        return BoundedReply::tr("Ответ сервера повреждён");
    if (code == CURLE_PEER_FAILED_VERIFICATION)
        return BoundedReply::tr("Ошибка защищённого соединения: сертификат сервера не прошёл проверку");
    switch (errorForCode(code)) {
    case QNetworkReply::TimeoutError:
        return BoundedReply::tr("Время ожидания истекло");
    case QNetworkReply::HostNotFoundError:
        return BoundedReply::tr("Сервер не найден");
    case QNetworkReply::ConnectionRefusedError:
        return BoundedReply::tr("Соединение отклонено");
    case QNetworkReply::RemoteHostClosedError:
        return BoundedReply::tr("Сервер закрыл соединение");
    case QNetworkReply::SslHandshakeFailedError:
        return BoundedReply::tr("Ошибка защищённого соединения");
    default:
        // Codes with no text of their own show their number.
        return BoundedReply::tr("Ошибка обмена данными с сервером (код %1)").arg(int(code));
    }
}

// Runs the transfer until it ends or is cancelled; waits between steps in a poll that a cancel wakes.
CURLcode perform(BoundedTransfer* t, CURL* curl)
{
    // The easy handle must be in the multi handle for curl_multi_poll, and so for
    // curl_multi_wakeup, to apply to it.
    if (curl_multi_add_handle(t->multi, curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    int running = 1;
    while (running && !t->cancelled) {
        if (curl_multi_perform(t->multi, &running) != CURLM_OK)
            break;
        if (running)
            curl_multi_poll(t->multi, nullptr, 0, 1000, nullptr);
    }
    // Without a message this stays as the default. Every pending message is read, and a DONE
    // message for this handle, when present, overrides the default even after a cancel.
    CURLcode code = t->cancelled ? CURLE_ABORTED_BY_CALLBACK : CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(t->multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
            code = message->data.result;
    }
    // Removed here so that run can free the easy handle, which must not be freed while still in
    // the multi handle.
    curl_multi_remove_handle(t->multi, curl);
    return code;
}

void run(BoundedTransfer* t)
{
    // Everything libcurl is pointed at (URL, header values, body) lives in the transfer, which
    // outlives this thread, so options that keep the caller's pointer stay valid.
    CURL* curl = curl_easy_init();
    if (!curl) {
        t->code = CURLE_OUT_OF_MEMORY;
        return;
    }
    curl_slist* headerList = nullptr;
    bool agent = false;
    for (const QByteArray& h : qAsConst(t->headers)) {
        // A User-Agent header from the caller is recognised in any letter case; only without one
        // is the default set.
        agent = agent || h.toLower().startsWith("user-agent:");
        headerList = curl_slist_append(headerList, h.constData());
    }
    // Sent at once, as Qt sends it: no waiting for "100 Continue".
    headerList = curl_slist_append(headerList, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, t->url.constData());
    // Only HTTP and HTTPS are allowed; the empty proxy disables proxies, including those from
    // environment variables. NOSIGNAL keeps libcurl from using signals, which a worker thread must
    // not receive.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    if (!agent)
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(t->limits.totalMs));
    // The connection gets the shorter of the two deadlines: with the defaults, min(600000, 60000)
    // = 60000 ms.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(qMin(t->limits.totalMs, t->limits.idleMs)));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, t);
    // The body size is given explicitly so bytes after a zero byte are still sent. PUT, DELETE and
    // custom verbs go through CUSTOMREQUEST, with a body only when there is one. GET takes
    // neither.
    if (t->method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t->body.constData());
    } else if (t->method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (t->method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, t->method.constData());
        if (!t->body.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t->body.constData());
        }
    }
    // The idle clock starts before connecting, so a server that never answers is also cut off
    // after idleMs.
    t->sinceProgress.start();
    t->code = perform(t, curl);
    // Read even after a failure: it stays 0 when no status line arrived, which tells onDone to
    // skip the headers.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t->status);
    curl_slist_free_all(headerList);
    curl_easy_cleanup(curl);
}

}  // namespace

BoundedReply::BoundedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
                           const QByteArray& body, const NetworkLimits& limits, QObject* parent)
    : QNetworkReply(parent), m_transfer(new BoundedTransfer)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // Unbuffered makes each read go straight to readData and the body kept in m_body.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    BoundedTransfer* t = m_transfer.get();
    t->url = request.url().toEncoded();
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        t->method = "HEAD";
        break;
    case QNetworkAccessManager::GetOperation:
        t->method = "GET";
        break;
    case QNetworkAccessManager::PutOperation:
        t->method = "PUT";
        break;
    case QNetworkAccessManager::PostOperation:
        t->method = "POST";
        break;
    case QNetworkAccessManager::DeleteOperation:
        t->method = "DELETE";
        break;
    default:
        t->method = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        break;
    }
    // Each header is passed on as one "Name: value" line. libcurl works out Content-Length from
    // the body size it is given.
    for (const QByteArray& name : request.rawHeaderList()) {
        // Worked out by the transfer from the body.
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            t->headers.append(name + ": " + request.rawHeader(name));
    }
    t->body = body;
    t->limits = limits;
    t->reply = this;
    // Each reply has its own multi handle, woken only for its own transfer.
    t->multi = curl_multi_init();
    if (!t->multi) {
        t->code = CURLE_OUT_OF_MEMORY;
        // Queued so that the failure arrives after the caller has connected to the reply; signals
        // emitted inside the constructor would reach nobody.
        QMetaObject::invokeMethod(
            this, [this]() { onDone(); }, Qt::QueuedConnection);
        return;
    }
    // The thread captures only the transfer. onDone is posted to the reply's thread and joins the
    // finished thread there.
    m_thread = std::thread([t]() {
        run(t);
        BoundedReply* reply = t->reply;
        QMetaObject::invokeMethod(
            reply, [reply]() { reply->onDone(); }, Qt::QueuedConnection);
    });
}

BoundedReply::~BoundedReply()
{
    // A transfer still running is woken from its wait and ends before the reply goes.
    cancel();
    if (m_thread.joinable())
        m_thread.join();
    // Cleaned up only after the join, since the thread uses the multi handle until it ends.
    if (m_transfer->multi)
        curl_multi_cleanup(m_transfer->multi);
}

void BoundedReply::cancel()
{
    m_transfer->cancelled = true;
    // curl_multi_wakeup may be called from another thread; it ends the wait inside perform, and
    // the loop then sees cancelled.
    if (m_transfer->multi)
        curl_multi_wakeup(m_transfer->multi);
}

void BoundedReply::abort()
{
    cancel();
    // The cancel is reported at once. The later onDone only joins the thread, then returns because
    // the reply is already finished.
    if (!isFinished())
        fail(OperationCanceledError, tr("Запрос отменён"));
}

qint64 BoundedReply::bytesAvailable() const
{
    // The unread part of the body; m_body stays empty until onDone succeeds.
    return m_body.size() - m_position + QNetworkReply::bytesAvailable();
}

qint64 BoundedReply::readData(char* data, qint64 maxSize)
{
    // With a 10-byte body, position 4 and maxSize 100, 6 bytes are copied.
    const qint64 n = qMin(maxSize, qint64(m_body.size()) - m_position);
    if (n <= 0)
        return isFinished() ? -1 : 0;
    memcpy(data, m_body.constData() + m_position, size_t(n));
    m_position += n;
    return n;
}

void BoundedReply::fail(NetworkError error, const QString& text)
{
    setError(error, text);
    // Marked finished before the signals so that slots see a finished reply.
    setFinished(true);
    emit errorOccurred(error);
    emit finished();
}

void BoundedReply::onDone()
{
    // The thread has already left run when this is called, so the join returns promptly. After it,
    // the outputs are safe to read.
    if (m_thread.joinable())
        m_thread.join();
    if (isFinished())
        return;
    BoundedTransfer* t = m_transfer.get();
    if (t->status > 0) {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, int(t->status));
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, t->reason);
        for (const auto& header : qAsConst(t->responseHeaders)) {
            const QByteArray before = rawHeader(header.first);
            // Repeated names are joined: two Set-Cookie lines "a" and "b" become "a, b".
            setRawHeader(header.first, before.isEmpty() ? header.second : before + ", " + header.second);
        }
        emit metaDataChanged();
    }
    // The limit and idle flags come before the curl code because their aborts also appear as curl
    // errors.
    if (t->tooManyHeaders) {
        fail(ProtocolFailure, tr("В ответе больше %1 строк заголовка").arg(t->limits.maxHeaders));
        return;
    }
    if (t->bodyTooLarge) {
        fail(ProtocolFailure, tr("Ответ больше %1 байт").arg(t->limits.maxBody));
        return;
    }
    if (t->idle) {
        qWarning("Transfer from %s ended: nothing sent or received for %d ms", t->url.constData(), t->limits.idleMs);
        fail(TimeoutError, tr("Сервер не отвечает"));
        return;
    }
    if (t->code != CURLE_OK) {
        qWarning("Transfer from %s ended: %s", t->url.constData(), curl_easy_strerror(t->code));
        fail(errorForCode(t->code), errorText(t->code));
        return;
    }
    m_body = t->responseBody;
    // The body is handed over in one piece, with a single readyRead, since nothing is streamed
    // while the transfer runs.
    t->responseBody.clear();
    if (!m_body.isEmpty()) {
        emit downloadProgress(m_body.size(), m_body.size());
        emit readyRead();
    }
    // A body that comes with an error status stays readable before the failure is reported; a 404
    // page can still be read.
    const NetworkError error = errorForStatus(t->status);
    if (error != NoError) {
        // The server's reason phrase stays in HttpReasonPhraseAttribute: the text is ours.
        fail(error, tr("Сервер ответил кодом %1").arg(t->status));
        return;
    }
    setFinished(true);
    emit finished();
}
