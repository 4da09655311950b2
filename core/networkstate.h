// What the engine needs to know about the network before it downloads or reports on connectivity.
#pragma once

#include <QString>

namespace networkstate {

// True when a network interface is up, is not a loopback interface and has an address (QNetworkInterface order).
// The INI key "Network/interfaces" (environment NIMBO_NETWORK_INTERFACES wins) changes which interfaces count:
// "system" (default) all of them, "loopback" only the loopback ones (as on a machine whose only interface is the
// loopback one; the answer is then false), "up" none are walked and the answer is true (tests that download from
// a server on 127.0.0.1). The answer is reused like the probe's (see setProbeLifetime).
bool interfaceUp();

// Tries a TCP connection to the probe address for at most 2,000 ms, the host name look-up included. On failure
// returns false and the socket's error text. Without an interface that counts (interfaceUp) nothing is tried and
// the answer is false ("Network unreachable"), unless the probe host is a loopback one. A failure is logged (critical)
// when it begins, not on every probe. Address: INI "Network/probeHost" and "Network/probePort" (environment
// NIMBO_PROBE_HOST and NIMBO_PROBE_PORT win), default "ya.ru" port 80. The answer for an address is reused for
// the probe lifetime (see setProbeLifetime), so a run that checks many certificates probes once; concurrent
// callers wait for one probe.
bool probeConnects(QString* errorText);

// Whether a request to this host can be sent: a loopback host always, any other when interfaceUp.
bool hostReachable(const QString& host);

// Downloads from one address, one at a time: claimAddress waits while another caller is trying the address and
// gives false when it failed before, within the probe lifetime (see setProbeLifetime), so a run that checks many
// certificates of one issuer tries an address that does not answer once; else the caller tries it and then calls
// releaseAddress with the outcome.
bool claimAddress(const QString& address);
void releaseAddress(const QString& address, bool failed);

// How long the answers of the probe and of interfaceUp are reused (a change of the environment overrides above
// always asks again): ProbeOncePerProcess for a program that runs one job and ends (the
// console), else a time in milliseconds; 60,000 by default (a long-running program notices a change of network).
// The answers remembered so far, failed download addresses included, are dropped.
constexpr int ProbeOncePerProcess = -1;
void setProbeLifetime(int msecs);

}  // namespace networkstate
