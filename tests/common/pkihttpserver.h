// The loopback HTTP server of the download tests (tests/fixtures/pki-http.py) as a child process.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testutil {

class PkiHttpServer
{
public:
    // port 0 takes a free port; the PKI's download addresses use pkiPort().
    // options: "--not-found", "--base64", "--garbage", "--stall", each followed by a path prefix.
    explicit PkiHttpServer(int port, const QStringList& options = QStringList());
    ~PkiHttpServer();

    // Starts the server and waits until it listens (a fixed port held by another server: up to a minute).
    bool start();
    int port() const { return m_port; }
    QString url(const QString& path) const;
    // One "path<TAB>User-Agent" line per request received so far.
    QStringList requests() const;

    // The port of the download addresses written into the test PKI.
    static int pkiPort();

private:
    bool startOnce();

    int m_port;
    QStringList m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
};

}  // namespace testutil
