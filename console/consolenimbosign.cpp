/*
 * Builds the option table, runs the first command option set on the command line, registers the
 * crypto engine, and reads input files with checks on existence, size and emptiness. run parses
 * the arguments once into m_parser. A parse failure, -help-all, -help or the lack of any command
 * option all end in printParserTexts, which parses again in a fresh parser after Qt's texts are
 * installed in Russian. Commands reach the engine through CryptPluginWrapper's instance, and the
 * destructor deletes that instance. Both readFile overloads go through openInput, which refuses a
 * file that is missing, cannot be opened or is a regular file over the limit.
 */
#include "consolenimbosign.h"

#include "consoleoutput.h"
#include "consolewrites.h"
#include "cryptpluginimpl.h"
#include "cryptpluginwrapper.h"
#include "heldsize.h"
#include "russiantexts.h"

#include <QCoreApplication>
#include <QFile>

using consoleoutput::printLine;

ConsoleNimboSign::ConsoleNimboSign(QObject* parent) : QObject(parent)
{
    // The table is added here so run can parse with it; printParserTexts builds a second parser
    // from the same table.
    setUpParser(&m_parser);
}

void ConsoleNimboSign::setUpParser(QCommandLineParser* parser)
{
    parser->setApplicationDescription(QStringLiteral("Nimbo.sign console application"));
    parser->addHelpOption();
    parser->addVersionOption();
    // In this mode a single-dash word such as -dn or -encr is read as one long option, not as a
    // cluster of one-letter flags.
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    // Each entry has its names, a description and, when given, a value name; only entries with a
    // value name take a value, so the command options take none.
    parser->addOptions({
        {QStringLiteral("dn"), QStringLiteral("RDN search string."), QStringLiteral("search_string")},
        {QStringLiteral("u"), QStringLiteral("search in CURRENT_USER scope."), QStringLiteral("store_name")},
        {QStringLiteral("m"), QStringLiteral("search in LOCAL_MACHINE scope."), QStringLiteral("store_name")},
        {{QStringLiteral("f"), QStringLiteral("file")},
         QStringLiteral("Use certificate in file"),
         QStringLiteral("file_path")},
        {QStringLiteral("thumbprint"), QStringLiteral("Certificate thumbprint."), QStringLiteral("thumbprint")},
        {QStringLiteral("encr"), QStringLiteral("Encrypt data.")},
        {QStringLiteral("decr"), QStringLiteral("Decrypt data.")},
        {QStringLiteral("sign"), QStringLiteral("sign data.")},
        {QStringLiteral("addsgn"), QStringLiteral("add sign to signed message.")},
        {QStringLiteral("verify"), QStringLiteral("verify signed message.")},
        {QStringLiteral("savecert"), QStringLiteral("Save cert from sign."), QStringLiteral("path")},
        {QStringLiteral("detach"), QStringLiteral("Create detached signature")},
        {QStringLiteral("comment"), QStringLiteral("Signature comment"), QStringLiteral("comment")},
        {QStringLiteral("der"), QStringLiteral("Use Der encoding instead Base-64.")},
        {QStringLiteral("dir"), QStringLiteral("directory path"), QStringLiteral("directory.")},
        {QStringLiteral("filter"), QStringLiteral("files filter"), QStringLiteral("filter.")},
        {QStringLiteral("signf"), QStringLiteral("sign data in folder.")},
        {QStringLiteral("verifyf"), QStringLiteral("verify signs in folder.")},
        {QStringLiteral("enumprov"), QStringLiteral("List all of the CSPs available on a computer.")},
    });
}

ConsoleNimboSign::~ConsoleNimboSign()
{
    // This deletes the wrapper instance through which every command reached the engine that
    // loadEngine set.
    delete CryptPluginWrapper::instance();
}

int ConsoleNimboSign::run()
{
    const QStringList arguments = QCoreApplication::arguments();
    // On a parse failure or -help-all, printParserTexts parses again with Russian texts and
    // reports the error or the help.
    if (!m_parser.parse(arguments) || m_parser.isSet(QStringLiteral("help-all")))
        return printParserTexts(arguments);
    if (m_parser.isSet(QStringLiteral("version"))) {
        consoleoutput::writeOut(QCoreApplication::applicationName() + QLatin1Char(' ')
                                + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
        return 0;
    }

    // -help skips the engine and every command and falls through to the help below. Commands are
    // tested in this order, so when both -encr and -sign are set, only encryption runs.
    if (!m_parser.isSet(QStringLiteral("help"))) {
        // The engine is loaded before any command. If it fails to initialise, the wrapper has no
        // engine, and requireEngine reports that when a command asks for it.
        loadEngine();
        if (m_parser.isSet(QStringLiteral("encr")))
            return encryptFile();
        if (m_parser.isSet(QStringLiteral("decr")))
            return decryptFile();
        if (m_parser.isSet(QStringLiteral("sign")))
            return signFile();
        if (m_parser.isSet(QStringLiteral("addsgn")))
            return addSign();
        if (m_parser.isSet(QStringLiteral("verify")))
            return verifyFile();
        if (m_parser.isSet(QStringLiteral("signf")))
            return signFolder();
        if (m_parser.isSet(QStringLiteral("verifyf")))
            return verifyFolder();
        if (m_parser.isSet(QStringLiteral("enumprov")))
            return listContainers();
    }
    // With no command option set, the arguments parsed, so this prints the help and returns 0.
    return printParserTexts(arguments);
}

int ConsoleNimboSign::printParserTexts(const QStringList& arguments)
{
    // Qt's own texts (the parser's messages, the help's headings, the descriptions of the help and version
    // options) are loaded only for a run that prints them. The parser takes some of them as its options are added:
    // a parser made now has them all in Russian.
    installRussianQtTexts();
    QCommandLineParser parser;
    setUpParser(&parser);
    // The parser's messages and texts are printed as QCommandLineParser::process prints them, but the exit
    // codes are ours: 1 means success for this tool, so a command-line error ends with -1.
    if (!parser.parse(arguments)) {
        consoleoutput::writeErr(QCoreApplication::applicationName() + QStringLiteral(": ") + parser.errorText()
                                + QLatin1Char('\n'));
        return -1;
    }
    // Qt's help with its own options has no public text: let the parser print it and end the process with 0.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments);
    consoleoutput::writeOut(parser.helpText());
    return 0;
}

void ConsoleNimboSign::loadEngine()
{
    CryptPlugin* engine = new CryptPluginImpl();
    // When init fails, the engine is deleted and nothing is registered; the wrapper's plugin()
    // stays as it was.
    if (engine->init()) {
        qDebug("Using Cryproprovider is: %s", engine->getProviderName().toUtf8().constData());
        CryptPluginWrapper::instance()->setPlugin(engine);
    } else {
        delete engine;
    }
}

CryptPlugin* ConsoleNimboSign::requireEngine()
{
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    if (!engine)
        printLine(QStringLiteral("ERROR: CryptProvider not install"));
    return engine;
}

bool ConsoleNimboSign::readFile(const QString& path, QByteArray& data, bool verbose)
{
    QString failure;
    // This uses the default limit heldsize::MaxMessage, so a regular file larger than that is
    // refused before it is read.
    if (readFile(path, data, &failure))
        return true;
    if (verbose)
        printLine(failure);
    return false;
}

bool ConsoleNimboSign::openInput(QFile* file, qint64 limit, QString* failure)
{
    const QString path = file->fileName();
    if (!file->exists()) {
        *failure = QStringLiteral("File ") + path + QStringLiteral(" does not exists");
        return false;
    }
    if (!file->open(QIODevice::ReadOnly)) {
        *failure = QStringLiteral("Can't open file ") + path;
        return false;
    }
    // A pipe or device has no size to check before it is read.
    const qint64 size = file->isSequential() ? 0 : file->size();
    if (size > limit) {
        // The file is closed on refusal, so a false return always leaves it closed.
        file->close();
        *failure = heldsize::tooLargeText(path, size, limit);
        return false;
    }
    return true;
}

bool ConsoleNimboSign::readFile(const QString& path, QByteArray& data, QString* failure, qint64 limit)
{
    QFile file(path);
    if (!openInput(&file, limit, failure))
        return false;
    data = file.readAll();
    const bool readError = file.error() != QFileDevice::NoError;
    file.close();
    if (readError) {
        // After a read error the data is cleared, so a caller never takes part of a file for its
        // contents.
        data.clear();
        *failure = QStringLiteral("Can't open file ") + path;
        return false;
    }
    // An empty file is a failure as well, so a true return always comes with at least one byte.
    if (!data.isEmpty())
        return true;
    *failure = QStringLiteral("File ") + path + QStringLiteral(" is empty");
    return false;
}

bool ConsoleNimboSign::writeFile(const QString& path, const QByteArray& data)
{
    // The open and write failures are printed by consolewrites, so callers only check the result.
    return consolewrites::writeWhole(path, data);
}
