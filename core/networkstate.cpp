#include "networkstate.h"

#include "appsettings.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSet>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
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

enum class LookupResult
{
    Found,
    NotFound,
    TimedOut
};

LookupResult resolve(const QString& host, const QDeadlineTimer& deadline, std::vector<std::vector<char>>* out)
{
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
    *out = lookup->addresses;
    return out->empty() ? LookupResult::NotFound : LookupResult::Found;
}

QString socketErrorText(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return QStringLiteral("Connection refused");
    case ETIMEDOUT:
        return QStringLiteral("Socket operation timed out");
    case ENETUNREACH:
        return QStringLiteral("Network unreachable");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// One TCP connection attempt to the address (sockaddr bytes) within the time left; 0 or the errno it ended with.
int connectWithin(const std::vector<char>& address, quint16 port, const QDeadlineTimer& deadline)
{
    std::vector<char> target = address;
    auto* generic = reinterpret_cast<sockaddr*>(target.data());
    if (generic->sa_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(generic)->sin_port = htons(port);
    else if (generic->sa_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(generic)->sin6_port = htons(port);
    const int fd = ::socket(generic->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::connect(fd, generic, socklen_t(target.size())) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd wait = {fd, POLLOUT, 0};
            const int ready = ::poll(&wait, 1, int(qMax<qint64>(0, deadline.remainingTime())));
            socklen_t length = sizeof(error);
            if (ready <= 0)
                error = ETIMEDOUT;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    ::close(fd);
    return error;
}

bool probe(const QString& host, quint16 port, QString* errorText)
{
    const QDeadlineTimer deadline(ProbeTimeoutMs);
    std::vector<std::vector<char>> addresses;
    switch (resolve(host, deadline, &addresses)) {
    case LookupResult::TimedOut:
        *errorText = QStringLiteral("Socket operation timed out");
        return false;
    case LookupResult::NotFound:
        *errorText = QStringLiteral("Host not found");
        return false;
    case LookupResult::Found:
        break;
    }
    // Each address in turn, as a socket tries them for a host name, within what is left of the time.
    for (const std::vector<char>& address : addresses) {
        const int error = connectWithin(address, port, deadline);
        if (error == 0)
            return true;
        *errorText = socketErrorText(error);
        if (deadline.hasExpired())
            break;
    }
    return false;
}

// What was learnt about the network, reused for the lifetime under the same environment overrides (a test or a
// caller that changes them gets a fresh answer at once).
struct StateCache
{
    // Shared by the callers that read answers already known (every file of a folder asks again), exclusive for
    // a change of them.
    std::shared_mutex mutex;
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
    // Download addresses that gave nothing, and those being tried now (other callers wait for their outcome).
    QSet<QString> failedAddresses;
    QSet<QString> addressesInUse;
    std::condition_variable_any addressDone;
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

// Whether the answers still hold for the environment overrides given. Called with the mutex held, shared or not.
bool fresh(const StateCache& c, const QByteArray& environment)
{
    return c.valid && c.environment == environment
           && (c.lifetime == ProbeOncePerProcess || c.age.elapsed() < c.lifetime);
}

// Drops the answers when they are older than the lifetime or the overrides changed. Called with the mutex held.
void expire(StateCache& c, const QByteArray& environment)
{
    if (fresh(c, environment))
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
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = host.toLatin1();
    in_addr v4 = {};
    in6_addr v6 = {};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool anyInterfaceUp()
{
    const QString mode = settingValue(Setting::NetworkInterfaces);
    if (mode == QLatin1String("up"))
        return true;
    if (mode == QLatin1String("loopback"))
        return false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool up = false;
    for (const ifaddrs* i = list; i && !up; i = i->ifa_next) {
        up = i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6)
             && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    return up;
}

}  // namespace

bool interfaceUp()
{
    StateCache& c = cache();
    const QByteArray environment = environmentKey();
    {
        std::shared_lock<std::shared_mutex> lock(c.mutex);
        if (fresh(c, environment) && c.interfacesKnown)
            return c.interfaceUp;
    }
    std::lock_guard<std::shared_mutex> lock(c.mutex);
    expire(c, environment);
    if (!c.interfacesKnown) {
        c.interfaceUp = anyInterfaceUp();
        c.interfacesKnown = true;
    }
    return c.interfaceUp;
}

bool probeConnects(QString* errorText)
{
    StateCache& c = cache();
    const QByteArray environment = environmentKey();
    {
        std::shared_lock<std::shared_mutex> lock(c.mutex);
        if (fresh(c, environment) && c.probed) {
            if (!c.connected && errorText)
                *errorText = c.errorText;
            return c.connected;
        }
    }
    std::lock_guard<std::shared_mutex> lock(c.mutex);
    expire(c, environment);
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
            c.errorText = QStringLiteral("Network unreachable");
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

bool claimAddress(const QString& address)
{
    StateCache& c = cache();
    std::unique_lock<std::shared_mutex> lock(c.mutex);
    c.addressDone.wait(lock, [&c, &address]() { return !c.addressesInUse.contains(address); });
    expire(c, environmentKey());
    if (c.failedAddresses.contains(address))
        return false;
    c.addressesInUse.insert(address);
    return true;
}

void releaseAddress(const QString& address, bool failed)
{
    StateCache& c = cache();
    {
        std::lock_guard<std::shared_mutex> lock(c.mutex);
        c.addressesInUse.remove(address);
        if (failed)
            c.failedAddresses.insert(address);
    }
    c.addressDone.notify_all();
}

void setProbeLifetime(int msecs)
{
    StateCache& c = cache();
    std::lock_guard<std::shared_mutex> lock(c.mutex);
    c.lifetime = msecs;
    c.valid = false;
}

}  // namespace networkstate
