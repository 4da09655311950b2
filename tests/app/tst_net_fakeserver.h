// The loopback stand-in for the remote services (tests/fixtures/net-http.py) as a child process, with its rules
// file and its record of the requests it got.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// One request as the loopback server logged it, filled by FakeServer::requests from one line of
// the log. Headers stay an ordered list of pairs rather than a map, so repeated headers and the
// exact spelling of each name survive for the checks below.
struct RecordedRequest
{
    double time = 0;  // seconds since the epoch, as the server saw it
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Every value of the header with exactly this spelling.
    QList<QByteArray> header(const QByteArray& name) const
    {
        QList<QByteArray> values;
        for (const auto& h : headers) {
            // The match is case-sensitive, unlike hasHeader: header("Content-type") does not
            // return a value sent under "Content-Type".
            if (h.first == name)
                values.append(h.second);
        }
        return values;
    }
    // Whether a header of this name in any spelling was sent.
    bool hasHeader(const QByteArray& name) const
    {
        for (const auto& h : headers) {
            // Both sides are lowered, so hasHeader("SOAPAction") is also true for a header sent as
            // "soapaction".
            if (h.first.toLower() == name.toLower())
                return true;
        }
        return false;
    }
};

// One response of a rule: status, headers, body, and how the server misbehaves.
inline QJsonObject response(int status, const QByteArray& body, const QJsonObject& headers = QJsonObject())
{
    // The body goes into the JSON as base64, so any bytes, including ones that are not valid text,
    // reach the server unchanged.
    return QJsonObject{{"status", status}, {"body_b64", QString::fromLatin1(body.toBase64())}, {"headers", headers}};
}

// Takes the response by value and adds "delay" to that copy, so the caller's object keeps no
// delay.
inline QJsonObject delayed(QJsonObject r, double seconds)
{
    r.insert("delay", seconds);
    return r;
}

inline QJsonObject silent()
{
    return QJsonObject{{"silent", true}};
}

inline QJsonObject rule(const QString& method, const QString& path, const QJsonArray& responses,
                        const QString& contains = QString())
{
    // "contains" is always written; it is an empty string when the caller gives none.
    return QJsonObject{{"method", method}, {"path", path}, {"responses", responses}, {"contains", contains}};
}

class FakeServer
{
public:
    // Writes an empty rules array at once, so the rules file already exists when start() passes
    // its path to the script.
    FakeServer() { setRules(QJsonArray()); }
    ~FakeServer()
    {
        // Kills the child only if start() launched it, then waits up to 5 s for it to end.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // tlsOptions: "--tls", certificate file, key file for an https server.
    bool start(const QStringList& tlsOptions = QStringList())
    {
        const QString script = qEnvironmentVariable("FIXTURES_DIR") + QStringLiteral("/net-http.py");
        // The script's stderr goes straight to the test's own stderr; only stdout is read, for the
        // ready line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList args = QStringList{script, QStringLiteral("--rules"), m_dir.filePath("rules.json"),
                                             QStringLiteral("--log"), m_dir.filePath("requests.log")}
                                 + tlsOptions;
        m_process.start(QStringLiteral("python3"), args);
        if (!m_process.waitForStarted(10000))
            return false;
        // Waits until a whole line has arrived, up to 10 s for each chunk of output.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("ready "))
            return false;
        // "ready " is six characters, so mid(6) is the port: "ready 43127" gives 43127. A
        // non-number after it gives 0.
        m_port = line.mid(6).toInt();
        return true;
    }

    void setRules(const QJsonArray& rules)
    {
        QFile f(m_dir.filePath("rules.json"));
        // QVERIFY returns from setRules on failure and records the test failure; the log is then
        // left in place.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(rules).toJson());
        // Removes the log so that requests() afterwards shows only requests made after these rules
        // were set.
        QFile::remove(m_dir.filePath("requests.log"));
    }

    QString url(const QString& path, const QString& scheme = QStringLiteral("http")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_port).arg(path);
    }

    QList<RecordedRequest> requests() const
    {
        QList<RecordedRequest> list;
        QFile f(m_dir.filePath("requests.log"));
        // With no log file, for example when nothing was sent since setRules, the result is an
        // empty list.
        if (!f.open(QIODevice::ReadOnly))
            return list;
        // The log holds one JSON object per line; empty lines, such as the one after the final
        // newline, are skipped.
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            RecordedRequest r;
            r.time = o.value("time").toDouble();
            r.method = o.value("method").toString().toLatin1();
            r.path = o.value("path").toString().toUtf8();
            for (const QJsonValue& h : o.value("headers").toArray())
                r.headers.append(
                    qMakePair(h.toArray().at(0).toString().toLatin1(), h.toArray().at(1).toString().toUtf8()));
            r.body = QByteArray::fromBase64(o.value("body_b64").toString().toLatin1());
            list.append(r);
        }
        return list;
    }

private:
    // Holds rules.json and requests.log, and is removed together with the server object.
    QTemporaryDir m_dir;
    QProcess m_process;
    // Stays 0 until start() reads the ready line.
    int m_port = 0;
};
