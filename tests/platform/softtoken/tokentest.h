// Helpers of the token tests: token folders of the software token, captured log lines, signature checks.
#pragma once

#include "testutil.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <string>
#include <vector>

namespace tokentest {

inline QStringList& criticalLines()
{
    static QStringList lines;
    return lines;
}

// Keeps the critical log lines of the code under test for the checks.
inline void captureLog()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            criticalLines().append(text);
        else
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    });
}

// Token folders ($SOFTTOKEN_DIR) and the call trace ($SOFTTOKEN_TRACE) of one test program.
class Tokens
{
public:
    Tokens()
    {
        m_root = m_dir.path() + QStringLiteral("/tokens");
        m_trace = m_dir.path() + QStringLiteral("/trace.log");
        qputenv("SOFTTOKEN_DIR", QFile::encodeName(m_root));
        qputenv("SOFTTOKEN_TRACE", QFile::encodeName(m_trace));
    }

    // Removes every token and the trace.
    void reset()
    {
        QDir(m_root).removeRecursively();
        QDir().mkpath(m_root);
        QFile::remove(m_trace);
    }

    // Puts a PKI certificate with its key on the token in the slot (made with the PIN when new); returns its id.
    QString add(int slot, const QString& name, const QString& pin, const QStringList& options = {})
    {
        const testutil::ProcessResult r = tool(QStringList{QStringLiteral("create"), m_root, QString::number(slot),
                                                           testutil::pki(name + ".pem"), testutil::pki(name + ".key")}
                                                   + options,
                                               pin.toUtf8() + "\n");
        if (r.exitCode != 0)
            qWarning("token folder not made: %s", r.err.constData());
        return QString::fromLatin1(r.out.trimmed());
    }
    QString slotDir(int slot) const { return m_root + QLatin1Char('/') + QString::number(slot); }
    bool pull(int slot) { return tool({QStringLiteral("pull"), m_root, QString::number(slot)}).exitCode == 0; }
    bool insert(int slot) { return tool({QStringLiteral("insert"), m_root, QString::number(slot)}).exitCode == 0; }
    QByteArray trace() const { return testutil::readFile(m_trace); }
    QStringList traceCalls() const
    {
        QStringList calls;
        for (const QByteArray& line : trace().split('\n'))
            if (!line.isEmpty())
                calls.append(QString::fromUtf8(line.left(line.indexOf(' '))));
        return calls;
    }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

private:
    static testutil::ProcessResult tool(const QStringList& args, const QByteArray& input = QByteArray())
    {
        return testutil::run(QStringLiteral("sh"), QStringList{qEnvironmentVariable("SOFTTOKEN_TOOL")} + args, input);
    }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_trace;
};

inline std::vector<char> bytes(const QByteArray& data)
{
    return std::vector<char>(data.begin(), data.end());
}

inline QByteArray qbytes(const std::vector<char>& data)
{
    return QByteArray(data.data(), static_cast<int>(data.size()));
}

// Verifies a DER CMS signature with `openssl cms` against the test root; the detached one with the content given
// separately. Returns the verified content (attached) or the content given (detached); null on failure.
inline QByteArray verifyCms(const Tokens& tokens, const QByteArray& signature, const QByteArray& content, bool detached)
{
    const QString sigFile = tokens.path(QStringLiteral("sig.der"));
    const QString dataFile = tokens.path(QStringLiteral("content.bin"));
    const QString outFile = tokens.path(QStringLiteral("verified.bin"));
    QFile::remove(outFile);
    testutil::writeFile(sigFile, signature);
    testutil::writeFile(dataFile, content);
    QStringList args{QStringLiteral("cms"),
                     QStringLiteral("-verify"),
                     QStringLiteral("-binary"),
                     QStringLiteral("-inform"),
                     QStringLiteral("DER"),
                     QStringLiteral("-in"),
                     sigFile,
                     QStringLiteral("-CAfile"),
                     testutil::pki(QStringLiteral("root.pem")),
                     QStringLiteral("-out"),
                     outFile};
    if (detached)
        args << QStringLiteral("-content") << dataFile;
    const testutil::ProcessResult r = testutil::openssl(args);
    if (r.exitCode != 0) {
        qWarning("openssl cms -verify: %s", r.err.constData());
        return QByteArray();
    }
    const QByteArray verified = testutil::readFile(outFile);
    return verified.isNull() ? QByteArray("") : verified;
}

// Whether `openssl cms -verify` accepts the signature without content given separately.
inline bool verifiesWithoutContent(const Tokens& tokens, const QByteArray& signature)
{
    const QString sigFile = tokens.path(QStringLiteral("sig-only.der"));
    testutil::writeFile(sigFile, signature);
    return testutil::openssl({QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"),
                              QStringLiteral("DER"), QStringLiteral("-in"), sigFile, QStringLiteral("-CAfile"),
                              testutil::pki(QStringLiteral("root.pem")), QStringLiteral("-out"),
                              tokens.path(QStringLiteral("sig-only.out"))})
               .exitCode
           == 0;
}

}  // namespace tokentest
