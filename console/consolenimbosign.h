// The console driver: parses the command line, sets up the engine when a command needs it and runs the command.
#pragma once

#include "heldsize.h"
#include "signaturecheck.h"

#include <wincrypt.h>

#include <QByteArray>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class OutputBatch;
class QFile;

class ConsoleNimboSign : public QObject
{
    Q_OBJECT

public:
    explicit ConsoleNimboSign(QObject* parent = nullptr);
    ~ConsoleNimboSign() override;

    // Parses the application's arguments and runs the first command option set; returns the exit code.
    int run();

private:
    // The option table, added to the parser given.
    static void setUpParser(QCommandLineParser* parser);
    // Prints what the parser has to say about the arguments, with Qt's texts in Russian: the error of arguments it
    // does not take (returning -1) or the help (returning 0).
    static int printParserTexts(const QStringList& arguments);

    // Single-file commands (consolenimbosign_files.cpp).
    int encryptFile();
    int decryptFile();
    int signFile();
    int addSign();
    int verifyFile();

    // Folder commands and the key-container listing (consolenimbosign_folders.cpp).
    int signFolder();
    int verifyFolder();
    int listContainers();

    // Sets the engine up and registers it, once the command line asks for a command (not for -v or -h).
    static void loadEngine();
    // The registered engine; prints "ERROR: CryptProvider not install" and gives null when there is none.
    static CryptPlugin* requireEngine();

    // Certificates chosen by -dn, -u, -m, -f and -thumbprint (consolenimbosign_certs.cpp).
    QList<PCCERT_CONTEXT> findCertificates();
    static void freeCertificates(QList<PCCERT_CONTEXT>& certs);
    // True when the certificate read from the -f file is one to sign with or encrypt for (certificatefile::fault);
    // otherwise prints why it is refused.
    bool soundCertificateFile(PCCERT_CONTEXT cert) const;
    // A name as an X.500 string; on failure prints the CryptoAPI error line and returns false.
    static bool nameToString(PCERT_NAME_BLOB name, QString* text);

    // The start of a single-file command: the registered engine, exactly `count` positional arguments (of two, an
    // input and an output that are not one file) and, when `data` is given, the contents of the first one; null,
    // with the reason printed, when the command cannot go on.
    CryptPlugin* commandInput(int count, QStringList* args, QByteArray* data);
    // The certificates chosen on the command line; prints "Certs not found" when there are none and, when `single`,
    // "Found more than one cert" (freeing them) when there are more than one. A revoked one is refused (freeing
    // them), and so is a certificate from the -f file that is not sound: `single` chooses the signer, otherwise the
    // recipients of an envelope.
    bool chosenCertificates(QList<PCCERT_CONTEXT>* certs, bool single);
    // The end of a single-file command: prints `failure` for an empty result, else writes it to `path` and prints
    // an empty line and `success`; returns the command's exit code.
    static int writeResult(const QString& path, const QByteArray& result, const QString& failure,
                           const QString& success);

    // Signs the file at `path` into `output` with -detach, -comment and -der applied, a regular file read, hashed
    // and written at the same time; prints the outcome and returns the command's exit code.
    int signToFile(const QString& path, const QString& output, PCCERT_CONTEXT cert);
    // Signature of one file with -detach, -comment and -der applied; empty on failure. The data is read from
    // `source` when given (the new content of a file this run has rewritten), else from `path`.
    QByteArray createSignature(const QString& path, PCCERT_CONTEXT cert, const QString& source = QString());
    // Signs the file at `path` into `output` in the batch as signToFile does; a file this run has rewritten is read
    // from its pending content. Prints why on failure.
    bool signIntoBatch(OutputBatch* batch, const QString& path, const QString& output, PCCERT_CONTEXT cert);
    // The recipients of an envelope that could not be decrypted: serial number and subject of each.
    static void printRecipients(QList<CERT_INFO>& recipients);
    // Prints the verification block of one signature file; true when every signature verified.
    bool verifySignature(const QString& path, const QString& dataPath);
    // The verification of one signature file by the engine given, with nothing printed (any thread).
    static SignatureCheck checkSignature(CryptPlugin* engine, const QString& path, const QString& dataPath);
    // Prints the verification block of a checked signature file; true when every signature verified.
    static bool printSignatureCheck(const QString& path, const SignatureCheck& check);
    // The number of signers a report counted; -1 when it counted none (what was read is no signed message).
    static int signerCount(const VerifyReport& report);
    // True when the file was read and is a signed message: its signers were counted, whether or not they verified.
    static bool holdsSignatures(const SignatureCheck& check);
    // Hands each file of the -dir folder under -filter to `take`, in the folder's order; prints why and returns false
    // when a folder command cannot go on.
    bool folderFiles(const std::function<void(const QFileInfo&)>& take);

    // Opens the file to read; false with the line that says why when it is missing, unreadable or, being a regular
    // file, larger than `limit` bytes.
    static bool openInput(QFile* file, qint64 limit, QString* failure);
    static bool readFile(const QString& path, QByteArray& data, bool verbose);
    // The same, giving the line that says why the file could not be read instead of printing it; a file larger
    // than `limit` bytes is not read.
    static bool readFile(const QString& path, QByteArray& data, QString* failure, qint64 limit = heldsize::MaxMessage);
    // Writes the whole output; prints "Can't open file " and the reason when it cannot be opened, the write failure
    // with its reason when it cannot be written (consolewrites).
    static bool writeFile(const QString& path, const QByteArray& data);

    QCommandLineParser m_parser;
};
