#include "networkstate.h"

#include "appsettings.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QSet>
#include <QTcpSocket>

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace networkstate {

namespace {

constexpr int ProbeTimeoutMs = 2000;

// One host name look-up on a thread of its own, so that the caller can stop waiting for it. The thread owns a
// share of this state and keeps only plain bytes in it: it may outlive the caller's wait.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::vector<std::vector<char>> addresses;  // sockaddr bytes in getaddrinfo's order
};

enum class LookupResult { Found, NotFound, TimedOut };

LookupResult resolve(const QString& host, const QDeadlineTimer& deadline, QList<QHostAddress>* out)
{
    QHostAddress literal;
    if (literal.setAddress(host)) {
        *out = {literal};
        return LookupResult::Found;
    }
    auto lookup = std::make_shared<Lookup>();
    const std::string name = host.toStdString();
    std::thread([lookup, name]() {
        addrinfo hints = {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::vector<std::vector<char>> found;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
            for (const addrinfo* a = list; a; a = a->ai_next) {
                const char* bytes = reinterpret_cast<const char*>(a->ai_addr);
                found.emplace_back(bytes, bytes + a->ai_addrlen);
            }
            freeaddrinfo(list);
        }
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->addresses = std::move(found);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                               [&lookup]() { return lookup->finished; }))
        return LookupResult::TimedOut;
    out->clear();
    for (const std::vector<char>& bytes : lookup->addresses)
        out->append(QHostAddress(reinterpret_cast<const sockaddr*>(bytes.data())));
    return out->isEmpty() ? LookupResult::NotFound : LookupResult::Found;
}

bool probe(const QString& host, quint16 port, QString* errorText)
{
    const QDeadlineTimer deadline(ProbeTimeoutMs);
    QList<QHostAddress> addresses;
    switch (resolve(host, deadline, &addresses)) {
    case LookupResult::TimedOut:
        *errorText = QAbstractSocket::tr("Socket operation timed out");
        return false;
    case LookupResult::NotFound:
        *errorText = QAbstractSocket::tr("Host not found");
        return false;
    case LookupResult::Found:
        break;
    }
    // Each address in turn, as the socket tries them for a host name, within what is left of the time.
    for (const QHostAddress& address : qAsConst(addresses)) {
        QTcpSocket socket;
        socket.connectToHost(address, port, QIODevice::ReadOnly);
        const bool connected = socket.waitForConnected(int(qMax<qint64>(0, deadline.remainingTime())));
        *errorText = socket.errorString();
        socket.disconnect();
        if (connected)
            return true;
        if (deadline.hasExpired())
            break;
    }
    return false;
}

// What was learnt about the network, reused for the lifetime under the same environment overrides (a test or a
// caller that changes them gets a fresh answer at once).
struct StateCache
{
    std::mutex mutex;
    int lifetime = 60000;
    bool valid = false;
    QByteArray environment;
    QElapsedTimer age;
    bool interfacesKnown = false;
    bool interfaceUp = false;
    bool probed = false;
    bool connected = false;
    QString errorText;
    // The outcome last written to the log, kept across expiry: a failure is logged when it begins.
    bool logged = false;
    bool loggedConnected = true;
    // Download addresses that gave nothing.
    QSet<QString> failedAddresses;
};

StateCache& cache()
{
    static StateCache instance;
    return instance;
}

QByteArray environmentKey()
{
    return qgetenv("NIMBO_NETWORK_INTERFACES") + '\0' + qgetenv("NIMBO_PROBE_HOST") + '\0'
           + qgetenv("NIMBO_PROBE_PORT");
}

// Drops the answers when they are older than the lifetime or the overrides changed. Called with the mutex held.
void expire(StateCache& c)
{
    const QByteArray environment = environmentKey();
    if (c.valid && c.environment == environment
        && (c.lifetime == ProbeOncePerProcess || c.age.elapsed() < c.lifetime))
        return;
    c.valid = true;
    c.environment = environment;
    c.age.start();
    c.interfacesKnown = false;
    c.probed = false;
    c.errorText.clear();
    c.failedAddresses.clear();
}

bool isLoopbackHost(const QString& host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

bool anyInterfaceUp()
{
    const QString mode = settingValue(Setting::NetworkInterfaces);
    if (mode == QLatin1String("up"))
        return true;
    const bool loopbackOnly = mode == QLatin1String("loopback");
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        if (loopbackOnly && !(flags & QNetworkInterface::IsLoopBack))
            continue;
        if ((flags & QNetworkInterface::IsUp) && !(flags & QNetworkInterface::IsLoopBack)
            && !iface.addressEntries().isEmpty())
            return true;
    }
    return false;
}

}  // namespace

bool interfaceUp()
{
    StateCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    expire(c);
    if (!c.interfacesKnown) {
        c.interfaceUp = anyInterfaceUp();
        c.interfacesKnown = true;
    }
    return c.interfaceUp;
}

bool probeConnects(QString* errorText)
{
    StateCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    expire(c);
    if (!c.interfacesKnown) {
        c.interfaceUp = anyInterfaceUp();
        c.interfacesKnown = true;
    }
    if (!c.probed) {
        // Without an interface to go out on only a loopback host can be tried.
        const QString host = settingValue(Setting::ProbeHost);
        if (c.interfaceUp || isLoopbackHost(host)) {
            c.connected = probe(host, quint16(settingNumber(Setting::ProbePort)), &c.errorText);
        } else {
            c.connected = false;
            c.errorText = QAbstractSocket::tr("Network unreachable");
        }
        c.probed = true;
        if (!c.connected && (!c.logged || c.loggedConnected))
            qCritical("%s", qUtf8Printable(c.errorText));
        else if (c.connected && c.logged && !c.loggedConnected)
            qDebug("The connectivity probe connects again");
        c.logged = true;
        c.loggedConnected = c.connected;
    }
    if (!c.connected && errorText)
        *errorText = c.errorText;
    return c.connected;
}

bool hostReachable(const QString& host)
{
    return isLoopbackHost(host) || interfaceUp();
}

bool addressFailed(const QString& address)
{
    StateCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    expire(c);
    return c.failedAddresses.contains(address);
}

void setAddressFailed(const QString& address)
{
    StateCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    expire(c);
    c.failedAddresses.insert(address);
}

void setProbeLifetime(int msecs)
{
    StateCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.lifetime = msecs;
    c.valid = false;
}

}  // namespace networkstate
