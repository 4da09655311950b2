#include "consolenimbosign.h"

#include "chainproblem.h"
#include "consoleoutput.h"
#include "consolewrites.h"
#include "cryptplugin.h"
#include "cryptpluginimpl_msgutil.h"
#include "cryptpluginwrapper.h"
#include "outputbatch.h"
#include "outputfile.h"
#include "recipientinfo.h"
#include "reportvalues.h"
#include "steadyfile.h"

#include <QFile>
#include <QFileInfo>

#include <limits>
#include <utility>

using consoleoutput::printError;
using consoleoutput::printLine;

namespace {

// A signature beside its data up to this size is read whole, with one read; a larger one is read in blocks as it
// is checked, in DER, armour or Base64 alike.
constexpr qint64 WholeSignature = qint64(4) << 20;

// Opens the data file of a detached signature for reading as it is verified; false when there is none to read. A
// data file named but missing or unreadable is told in *failure; an empty one is passed over without a word.
bool openDetachedData(SteadyFile* file, QString* failure)
{
    if (file->fileName().isEmpty())
        return false;
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *failure = file->exists() ? QStringLiteral("Can't open file ") + file->fileName()
                                  : QStringLiteral("File ") + file->fileName() + QStringLiteral(" does not exists");
        return false;
    }
    char first = 0;
    if (file->openedSize() < 0 ? file->peek(&first, 1) == 1 : file->openedSize() > 0)
        return true;
    file->close();
    return false;
}

// The line that says why the file could not be read to its end; empty when it was.
QString readFailureLine(const SteadyFile& file)
{
    const QString reason = file.readFailure();
    return reason.isEmpty() ? QString()
                            : QStringLiteral("Не удалось прочитать файл %1: %2").arg(file.fileName(), reason);
}

// The whole of an open signature file: a regular file in one read of the size it had when opened, a pipe or device
// to its end. False with the line that says why when it cannot be read or holds nothing.
bool readWhole(SteadyFile* file, QByteArray* bytes, QString* failure)
{
    if (file->openedSize() < 0) {
        *bytes = file->readAll();
    } else {
        bytes->resize(int(file->openedSize()));
        const qint64 got = file->read(bytes->data(), bytes->size());
        bytes->resize(int(qMax<qint64>(got, 0)));
    }
    *failure = readFailureLine(*file);
    if (!failure->isEmpty())
        return false;
    if (!bytes->isEmpty())
        return true;
    *failure = QStringLiteral("File ") + file->fileName() + QStringLiteral(" is empty");
    return false;
}

// True when both paths name one existing regular file, also through symbolic links.
bool sameFile(const QString& input, const QString& output)
{
    const QFileInfo source(input);
    return source.isFile() && source.canonicalFilePath() == QFileInfo(output).canonicalFilePath();
}

// True when every signature of the signed message verifies; otherwise prints why nothing is added to it. A new
// signature beside one that fails its check would vouch for what nobody has checked.
bool signaturesVerify(CryptPlugin* engine, const QString& path, const QByteArray& signedData)
{
    QByteArray content;
    const QStringList errors = engine->verify(signedData, content, false).value(QStringLiteral("SignError"));
    if (errors.isEmpty())
        return true;
    printLine(QStringLiteral("Не удалось добавить подпись к файлу ") + path);
    for (const QString& error : errors) {
        printLine(error == QLatin1String("DetachedSign")
                      ? QStringLiteral("Подпись отсоединённая: -addsgn добавляет подпись только к подписи, которая "
                                       "содержит подписанные данные")
                      : error);
    }
    return false;
}

// True when the report names its signers and every signer or countersigner that does not hold is one whose
// signature is right but whose certificate its issuer has revoked.
bool failedOnRevocationOnly(const VerifyReport& report)
{
    const int count = reportvalues::signerCount(report);
    for (int i = 0; i < count; ++i) {
        if (!reportvalues::signatureHolds(report, i)
            && reportvalues::chainProblem(report, i, 0) != ChainProblem::Revoked)
            return false;
        if (reportvalues::hasCountersignature(report, i) && !reportvalues::countersignatureHolds(report, i)
            && reportvalues::chainProblem(report, i, 1) != ChainProblem::Revoked)
            return false;
    }
    return count > 0;
}

}  // namespace

CryptPlugin* ConsoleNimboSign::commandInput(int count, QStringList* args, QByteArray* data)
{
    CryptPlugin* engine = requireEngine();
    if (!engine)
        return nullptr;
    *args = m_parser.positionalArguments();
    if (args->size() != count) {
        printLine(QStringLiteral("Invalid command"));
        return nullptr;
    }
    if (count == 2 && sameFile(args->at(0), args->at(1))) {
        // Writing the result over its own input would replace the document with its signature or envelope.
        printLine(QStringLiteral("Ошибка: выходной файл совпадает с входным: ") + args->at(1));
        return nullptr;
    }
    return !data || readFile(args->at(0), *data, true) ? engine : nullptr;
}

bool ConsoleNimboSign::chosenCertificates(QList<PCCERT_CONTEXT>* certs, bool single)
{
    *certs = findCertificates();
    if (certs->isEmpty()) {
        printLine(QStringLiteral("Certs not found"));
        return false;
    }
    if (single && certs->size() > 1) {
        printLine(QStringLiteral("Found more than one cert"));
        freeCertificates(*certs);
        return false;
    }
    if (m_parser.isSet(QStringLiteral("f")) && !soundCertificateFile(certs->first())) {
        freeCertificates(*certs);
        return false;
    }
    // A revoked key may be in other hands now: nothing is signed with it, nothing is encrypted for it.
    const QString refusal =
        single ? QStringLiteral("Подписание этим сертификатом невозможно, сертификат был отозван: ")
               : QStringLiteral("Шифрование для этого сертификата невозможно, сертификат был отозван: ");
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    for (PCCERT_CONTEXT cert : qAsConst(*certs)) {
        if (!engine->isRevokedByStoredList(cert))
            continue;
        QString subject;
        nameToString(&cert->pCertInfo->Subject, &subject);
        printLine(refusal + subject);
        freeCertificates(*certs);
        return false;
    }
    return true;
}

int ConsoleNimboSign::writeResult(const QString& path, const QByteArray& result, const QString& failure,
                                  const QString& success)
{
    if (result.isEmpty()) {
        printLine(failure);
        return -1;
    }
    if (!writeFile(path, result))
        return -1;
    printLine();
    printLine(success);
    return 1;
}

void ConsoleNimboSign::printRecipients(QList<CERT_INFO>& recipients)
{
    if (recipients.isEmpty())
        return;
    printLine();
    printLine(QStringLiteral("Certs found in encrypted message:"));
    for (CERT_INFO& recipient : recipients) {
        printLine(QStringLiteral("Serial number: ") + msgutil::serialText(recipient.SerialNumber));
        QString subject;
        if (nameToString(&recipient.Subject, &subject)) {
            printLine(subject);
            printLine();
        }
    }
}

int ConsoleNimboSign::encryptFile()
{
    QStringList args;
    CryptPlugin* engine = commandInput(2, &args, nullptr);
    if (!engine)
        return -1;
    const bool der = m_parser.isSet(QStringLiteral("der"));
    const QString failed = QStringLiteral("Encryption failed");
    const QString done = QStringLiteral("Data was successfully encrypted");
    // A regular file of any size is encrypted as it streams; a pipe is read whole below.
    QFile data(args.at(0));
    QString failure;
    if (!openInput(&data, std::numeric_limits<qint64>::max(), &failure)) {
        printLine(failure);
        return -1;
    }
    QByteArray whole;
    if (data.isSequential() || data.size() == 0) {
        // A pipe or device has no size to announce before it is read: it is read whole (an empty file says so).
        data.close();
        if (!readFile(args.at(0), whole, true))
            return -1;
    }
    QList<PCCERT_CONTEXT> certs;
    if (!chosenCertificates(&certs, false))
        return -1;
    if (data.isOpen()) {
        // A regular file is encrypted as it is read, the envelope written as it is made.
        OutputFile out(args.at(1));
        const bool opened = consolewrites::open(&out, args.at(1));
        const bool encrypted = opened && engine->encryptStream(&data, data.size(), out.device(), certs, der);
        freeCertificates(certs);
        if (!opened)
            return -1;
        if (!encrypted) {
            printLine(failed);
            consolewrites::printWriteFailure(out, args.at(1));
            return -1;
        }
        if (!consolewrites::commit(&out, args.at(1)))
            return -1;
        printLine();
        printLine(done);
        return 1;
    }
    const QByteArray encrypted = engine->encryptForCerts(whole, certs, der);
    freeCertificates(certs);
    return writeResult(args.at(1), encrypted, failed, done);
}

int ConsoleNimboSign::decryptFile()
{
    QStringList args;
    CryptPlugin* engine = commandInput(2, &args, nullptr);
    if (!engine)
        return -1;
    // The envelope is read and decrypted in blocks whatever its size and form; the plaintext takes the output's
    // name only once the whole message has decrypted and checked out.
    QFile message(args.at(0));
    QString failure;
    if (!openInput(&message, std::numeric_limits<qint64>::max(), &failure)) {
        printLine(failure);
        return -1;
    }
    if (!message.isSequential() && message.size() == 0) {
        printLine(QStringLiteral("File ") + args.at(0) + QStringLiteral(" is empty"));
        return -1;
    }
    OutputFile out(args.at(1));
    if (!consolewrites::open(&out, args.at(1)))
        return -1;
    QList<CERT_INFO> recipients;
    const bool decrypted = engine->decryptStream(&message, out.device(), &recipients);
    int code = -1;
    if (!decrypted) {
        printLine();
        printLine(QStringLiteral("Decryption failed"));
        if (out.writeFailure().isEmpty()) {
            printLine(engine->getLastError());
            printRecipients(recipients);
        } else {
            consolewrites::printWriteFailure(out, args.at(1));
        }
    } else if (consolewrites::commit(&out, args.at(1))) {
        printLine();
        printLine(QStringLiteral("Data was successfully decrypted"));
        code = 1;
    }
    releaseRecipientInfos(&recipients);
    return code;
}

QByteArray ConsoleNimboSign::createSignature(const QString& path, PCCERT_CONTEXT cert, const QString& source)
{
    QByteArray data;
    if (!readFile(source.isEmpty() ? path : source, data, true)) {
        printError(QStringLiteral("Cannot read file ") + path);
        return QByteArray();
    }
    SignParams params;
    params.detached = m_parser.isSet(QStringLiteral("detach"));
    params.comment = m_parser.value(QStringLiteral("comment"));

    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    QByteArray signature = engine->sign(data, params, cert);
    if (!signature.isEmpty() && !m_parser.isSet(QStringLiteral("der")))
        signature = engine->armor(signature, QStringLiteral("PKCS7 SIGNED"));
    return signature;
}

int ConsoleNimboSign::signFile()
{
    QStringList args;
    if (!commandInput(2, &args, nullptr))
        return -1;
    QList<PCCERT_CONTEXT> certs;
    if (!chosenCertificates(&certs, true))
        return -1;
    const int code = signToFile(args.at(0), args.at(1), certs.first());
    freeCertificates(certs);
    return code;
}

int ConsoleNimboSign::signToFile(const QString& path, const QString& output, PCCERT_CONTEXT cert)
{
    const QString failed = QStringLiteral("Signing failed");
    const QString done = QStringLiteral("Data was successfully signing");
    SignParams params;
    params.detached = m_parser.isSet(QStringLiteral("detach"));
    params.comment = m_parser.value(QStringLiteral("comment"));
    const bool armored = !m_parser.isSet(QStringLiteral("der"));
    // A regular file of any size is signed as it streams; a pipe is read whole below.
    QFile data(path);
    QString failure;
    if (!openInput(&data, std::numeric_limits<qint64>::max(), &failure)) {
        printLine(failure);
        printError(QStringLiteral("Cannot read file ") + path);
        printLine(failed);
        return -1;
    }
    if (data.isSequential()) {
        // A pipe or device has no size to announce before it is read: it is read whole.
        data.close();
        return writeResult(output, createSignature(path, cert), failed, done);
    }
    if (data.size() == 0) {
        printLine(QStringLiteral("File ") + path + QStringLiteral(" is empty"));
        printError(QStringLiteral("Cannot read file ") + path);
        printLine(failed);
        return -1;
    }
    OutputFile out(output);
    if (!consolewrites::open(&out, output))
        return -1;
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    if (!engine->signStream(&data, data.size(), out.device(), params, cert, armored)) {
        printLine(failed);
        consolewrites::printWriteFailure(out, output);
        return -1;
    }
    if (!consolewrites::commit(&out, output))
        return -1;
    printLine();
    printLine(done);
    return 1;
}

bool ConsoleNimboSign::signIntoBatch(OutputBatch* batch, const QString& path, const QString& output,
                                     PCCERT_CONTEXT cert)
{
    const QString failed = QStringLiteral("Signing failed");
    const QString pending = batch->pending(path);
    QFile data(pending.isEmpty() ? path : pending);
    QString reason;
    const bool streamed =
        openInput(&data, std::numeric_limits<qint64>::max(), &reason) && !data.isSequential() && data.size() > 0;
    if (!streamed) {
        // A pipe, an empty or an unreadable file: read whole, and its failure told, as a single file's.
        data.close();
        const QByteArray signature = createSignature(path, cert, pending);
        if (signature.isEmpty()) {
            printError(failed);
            return false;
        }
        bool opened = false;
        if (batch->add(output, signature, &reason, &opened))
            return true;
        if (opened)
            consolewrites::printWriteFailure(output, reason);
        else
            consolewrites::printOpenFailure(output, reason);
        return false;
    }
    QIODevice* out = batch->begin(output, &reason);
    if (!out) {
        consolewrites::printOpenFailure(output, reason);
        return false;
    }
    SignParams params;
    params.detached = m_parser.isSet(QStringLiteral("detach"));
    params.comment = m_parser.value(QStringLiteral("comment"));
    const bool armored = !m_parser.isSet(QStringLiteral("der"));
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    if (!engine->signStream(&data, data.size(), out, params, cert, armored)) {
        printError(failed);
        reason = batch->writeFailure();
        if (!reason.isEmpty())
            consolewrites::printWriteFailure(output, reason);
        return false;
    }
    if (batch->finish(&reason))
        return true;
    consolewrites::printWriteFailure(output, reason);
    return false;
}

int ConsoleNimboSign::addSign()
{
    QStringList args;
    QByteArray data;
    CryptPlugin* engine = commandInput(1, &args, &data);
    if (!engine)
        return -1;
    QList<PCCERT_CONTEXT> certs;
    if (!chosenCertificates(&certs, true))
        return -1;
    if (!signaturesVerify(engine, args.at(0), data)) {
        freeCertificates(certs);
        return -1;
    }
    const QByteArray cosigned = engine->cosignWithCert(data, certs.first());
    freeCertificates(certs);
    // The signed file is replaced only once the new message is completely written beside it.
    return writeResult(args.at(0), cosigned, QStringLiteral("Add cosign failed"),
                       QStringLiteral("Sign was successfully added"));
}

int ConsoleNimboSign::verifyFile()
{
    if (!requireEngine())
        return -1;
    const QStringList args = m_parser.positionalArguments();
    if (args.size() == 1)
        return verifySignature(args.at(0), QString()) ? 1 : 0;
    if (args.size() == 2)
        return verifySignature(args.at(0), args.at(1)) ? 1 : 0;
    const QString program = QStringLiteral("NimboConsoleTool.exe");
    printError(QStringLiteral("Invalid command. Usage: "));
    printError(QStringLiteral("%1 <signed_file>\n%1 <detached_signature> <original_file> (verifies detached signature)")
                   .arg(program));
    return -1;
}

bool ConsoleNimboSign::verifySignature(const QString& path, const QString& dataPath)
{
    return printSignatureCheck(path, checkSignature(CryptPluginWrapper::instance()->plugin(), path, dataPath));
}

SignatureCheck ConsoleNimboSign::checkSignature(CryptPlugin* engine, const QString& path, const QString& dataPath)
{
    SignatureCheck check;
    const QFileInfo info(path);
    check.absolutePath = info.absoluteFilePath();
    // Read in the blocks the engine asks for, or at once: no buffer of the device's own in between.
    SteadyFile message(check.absolutePath);
    if (!message.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // A path where there is no file is passed over; a file that is there but cannot be opened is named.
        check.found = info.exists();
        if (check.found)
            check.readFailure = QStringLiteral("Can't open file ") + check.absolutePath;
        return check;
    }
    check.found = true;
    // A pipe or device has no size to announce before it is read.
    const qint64 size = message.openedSize();
    const bool sequential = size < 0;
    if (!sequential && size == 0) {
        check.readFailure = QStringLiteral("File ") + check.absolutePath + QStringLiteral(" is empty");
        return check;
    }
    // The data is hashed as it is read, in blocks, whatever its size.
    SteadyFile data(dataPath);
    const bool detached = openDetachedData(&data, &check.dataFailure);
    if (sequential || (detached && size <= WholeSignature)) {
        // A pipe or device, and a small file beside its data, are read at once and held whole.
        QByteArray signature;
        if (readWhole(&message, &signature, &check.readFailure))
            check.report = engine->verifyStream(signature, detached ? &data : nullptr);
    } else if (detached) {
        // A large signature beside its data is read in blocks too: the copy of the data it may hold is passed over.
        check.report = engine->verifyStreamAgainst(&message, &data);
    } else {
        // So is a signature that holds its data: a file of any size and form is verified in little memory.
        check.report = engine->verifyAttachedStream(&message);
    }
    // A file that could not be read to its end, or was shortened while it was read, was not checked.
    for (const SteadyFile* file : {&message, &data}) {
        if (check.readFailure.isEmpty())
            check.readFailure = readFailureLine(*file);
    }
    return check;
}

int ConsoleNimboSign::signerCount(const VerifyReport& report)
{
    for (const QString& line : report.value(QStringLiteral("PrintData"))) {
        if (line.section(QLatin1Char(';'), 0, 0) == QLatin1String("signcount"))
            return int(line.section(QLatin1Char(';'), 1, 1).toUInt());
    }
    return -1;
}

bool ConsoleNimboSign::holdsSignatures(const SignatureCheck& check)
{
    return check.found && check.readFailure.isEmpty() && signerCount(check.report) >= 0;
}

bool ConsoleNimboSign::printSignatureCheck(const QString& path, const SignatureCheck& check)
{
    const QString frame = QStringLiteral("===============================");
    printLine();
    printLine(frame);
    if (!check.found) {
        printLine(QStringLiteral("File ") + path + QStringLiteral(" does not exists"));
        return false;
    }
    printLine(QStringLiteral("filename;") + check.absolutePath);
    // A data file named but not read: the signature is checked on its own, and the reason is told.
    if (!check.dataFailure.isEmpty())
        printLine(check.dataFailure);
    if (!check.readFailure.isEmpty()) {
        printLine(check.readFailure);
        printError(QStringLiteral("Cannot read file '") + path + QStringLiteral("' into memory"));
        return false;
    }
    const VerifyReport& report = check.report;
    const bool failed = report.contains(QStringLiteral("SignError"));
    if (failed) {
        printError(QStringLiteral("Error: ") + report.value(QStringLiteral("SignError")).join(QLatin1Char(';')));
        // A check that failed only because a certificate is revoked still names every signer: who signed, with
        // which certificate, and the revocation. A signature that does not hold names nobody.
        if (!failedOnRevocationOnly(report))
            return false;
    }

    const uint count = uint(qMax(0, signerCount(report)));
    printLine(QStringLiteral("signcount;") + QString::number(count));

    // A message without signers proves nothing: it does not count as verified.
    bool verified = count > 0 && !failed;
    // Whether a block holds is the report's value; its line stands before the block's result line.
    auto printBlock = [&](const QString& heading, const QStringList& lines, bool good) {
        printLine();
        printLine(heading);
        for (const QString& line : lines) {
            if (line.section(QLatin1Char(';'), 0, 0) == QStringLiteral("Результат проверки")) {
                printLine(QStringLiteral("verified;") + (good ? QLatin1Char('1') : QLatin1Char('0')));
                if (!good)
                    verified = false;
            }
            printLine(line);
        }
    };
    for (uint i = 0; i < count; ++i) {
        printBlock(QStringLiteral("signature-") + QString::number(i),
                   report.value(QStringLiteral("PrintData_%1").arg(i)), reportvalues::signatureHolds(report, int(i)));
        const QString countersignature = QStringLiteral("PrintData_%1_countersig").arg(i);
        if (report.contains(countersignature))
            printBlock(QStringLiteral("countersignature-") + QString::number(i), report.value(countersignature),
                       reportvalues::countersignatureHolds(report, int(i)));
    }
    printLine();
    printLine(frame);
    return verified;
}
