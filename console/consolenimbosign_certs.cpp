/*
 * Chooses certificates from the command-line options, checks a certificate taken from the -f file,
 * frees certificate lists and turns names into text. findCertificates refuses -u with -m and -dn
 * with -f, fills CertSearchParams from the options and lets the registered engine fill the list,
 * printing each subject it can format. The caller owns the returned contexts and releases them
 * with freeCertificates, which also empties the list.
 */
#include "consolenimbosign.h"

#include "certificatefile.h"
#include "consoleoutput.h"
#include "cryptplugin.h"
#include "cryptpluginimpl_msgutil.h"
#include "cryptpluginwrapper.h"

#include <QFile>

using consoleoutput::printLine;

QList<PCCERT_CONTEXT> ConsoleNimboSign::findCertificates()
{
    QList<PCCERT_CONTEXT> certs;
    // A conflict returns an empty list, which callers such as chosenCertificates then report as no
    // certificates found.
    if (m_parser.isSet(QStringLiteral("u")) && m_parser.isSet(QStringLiteral("m"))) {
        printLine(QStringLiteral("ERROR: -u and -m arguments can't be used at the same time"));
        return certs;
    }
    if (m_parser.isSet(QStringLiteral("dn")) && m_parser.isSet(QStringLiteral("f"))) {
        printLine(QStringLiteral("ERROR: -dn and -f arguments can't be used at the same time"));
        return certs;
    }

    CertSearchParams params;
    params.dn = m_parser.value(QStringLiteral("dn"));
    params.thumbprint = m_parser.value(QStringLiteral("thumbprint"));
    params.file = m_parser.value(QStringLiteral("f"));
    // Scope 0 goes with -u or with no store option, and 1 with -m, matching the CURRENT_USER and
    // LOCAL_MACHINE scopes the option descriptions name.
    params.scope = 0;
    if (m_parser.isSet(QStringLiteral("u"))) {
        // Several stores are joined with '+': "-u My+Root" searches the stores My and Root.
        params.stores = m_parser.value(QStringLiteral("u")).split(QLatin1Char('+'));
    } else if (m_parser.isSet(QStringLiteral("m"))) {
        params.stores = m_parser.value(QStringLiteral("m")).split(QLatin1Char('+'));
        params.scope = 1;
    }

    // Without a registered engine, the list stays empty.
    if (CryptPlugin* engine = CryptPluginWrapper::instance()->plugin())
        engine->findCerts(params, certs);

    for (PCCERT_CONTEXT cert : qAsConst(certs)) {
        QString subject;
        if (nameToString(&cert->pCertInfo->Subject, &subject)) {
            printLine(QStringLiteral("Next certificate will be used:"));
            printLine(subject);
        }
    }
    return certs;
}

bool ConsoleNimboSign::soundCertificateFile(PCCERT_CONTEXT cert) const
{
    const QString path = m_parser.value(QStringLiteral("f"));
    QFile file(path);
    // A file that cannot be opened is itself a fault, so the certificate is refused with the open
    // error as the reason.
    const QString fault = file.open(QIODevice::ReadOnly) ? certificatefile::fault(file.readAll(), cert)
                                                         : QStringLiteral("файл не открывается: ") + file.errorString();
    if (fault.isEmpty())
        return true;
    printLine(QStringLiteral("Сертификат из файла ") + path + QStringLiteral(" не принят: ") + fault);
    return false;
}

void ConsoleNimboSign::freeCertificates(QList<PCCERT_CONTEXT>& certs)
{
    for (PCCERT_CONTEXT cert : qAsConst(certs))
        CertFreeCertificateContext(cert);
    certs.clear();
}

bool ConsoleNimboSign::nameToString(PCERT_NAME_BLOB name, QString* text)
{
    int failedCall = 0;
    const QString formatted = msgutil::nameText(*name, &failedCall);
    // failedCall tells which of the two CertNameToStrA calls failed; 0 means the name was
    // formatted.
    if (failedCall) {
        printLine(QLatin1String(failedCall == 1 ? "First call to CertNameToStrA failed. Last error = 0x"
                                                : "Second call to CertNameToStrA failed. Last error = 0x")
                  + QString::number(GetLastError(), 16));
        return false;
    }
    *text = formatted;
    return true;
}
