/*
 * Runs the loopback PKI HTTP script as a python3 child process and keeps the port it reports.
 * start() calls startOnce() every 250 ms, for up to a minute, while a fixed port may still be
 * busy. startOnce() passes the script the fixture folder, the port and a request log in the
 * temporary folder, then waits for its first output line. requests() reads that log back.
 */
#include "pkihttpserver.h"

#include "testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace testutil {

PkiHttpServer::PkiHttpServer(int port, const QStringList& options) : m_port(port), m_options(options) {}

PkiHttpServer::~PkiHttpServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool PkiHttpServer::start()
{
    // A fixed port may still be held by a server of another test program: try again for a while.
    QElapsedTimer timer;
    timer.start();
    while (!startOnce()) {
        // With port 0 the script picks a free port itself, so a failure there has no busy port to
        // wait out and is final.
        if (m_port == 0 || timer.elapsed() > 60000)
            return false;
        QThread::msleep(250);
    }
    return true;
}

bool PkiHttpServer::startOnce()
{
    QStringList args{QStringLiteral(PKI_HTTP_SCRIPT),
                     QStringLiteral("--dir"),
                     QDir(pki(QString())).absolutePath(),
                     QStringLiteral("--port"),
                     QString::number(m_port),
                     QStringLiteral("--log"),
                     m_dir.filePath(QStringLiteral("requests.log"))};
    args += m_options;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"), args);
    if (!m_process.waitForStarted(10000))
        return false;
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000)) {
            // Ten seconds without a line: the process is killed so the next attempt can start
            // afresh.
            m_process.kill();
            m_process.waitForFinished(5000);
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("ready "))
        return false;
    // "ready 8080" sets m_port to 8080, replacing 0 when a free port was asked for.
    m_port = line.mid(6).toInt();
    return true;
}

QString PkiHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QStringList PkiHttpServer::requests() const
{
    QFile f(m_dir.filePath(QStringLiteral("requests.log")));
    if (!f.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int PkiHttpServer::pkiPort()
{
    // A missing or unreadable file gives 0.
    return QString::fromUtf8(readFile(pki(QStringLiteral("http-port")))).trimmed().toInt();
}

}  // namespace testutil
