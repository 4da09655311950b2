/*
 * Free helpers: code-page conversion through QTextCodec, file load and save whose failures are
 * only logged, and escaping of the five XML special characters. A static table maps document kinds
 * to MIME subtype names and file extensions, and both findFileType and fileTypeFromName scan it in
 * order. fileTypeFromName also falls back on a separate extension map. Receiver type names live in
 * the global receiverTypeNames hash, which both receiver look-ups read.
 */
#include "utils.h"

#include "appsettings.h"
#include "nimboversion.h"
#include "outputfile.h"
#include "registry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTextCodec>

#include <algorithm>

QHash<int, QString> receiverTypeNames;

QString versionText()
{
    return QStringLiteral(NIMBO_VERSION_TEXT);
}

QString fromCp1251(const QByteArray& bytes)
{
    // The lower half of the code page is ASCII: such text needs no converter, which takes time to load.
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    return QTextCodec::codecForName("windows-1251")->toUnicode(bytes);
}

QByteArray toCp1251(const QString& text)
{
    return QTextCodec::codecForName("windows-1251")->fromUnicode(text);
}

QString fromCp866(const QByteArray& bytes)
{
    return QTextCodec::codecForName("IBM 866")->toUnicode(bytes);
}

void saveFile(const QString& path, const QByteArray& data)
{
    // A failed write is only logged; the caller gets no result to check.
    if (!writeOutputFile(path, data))
        qDebug() << QStringLiteral("Ошибка записи файла %1").arg(path);
}

QByteArray loadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << QStringLiteral("Ошибка загрузки файла %1").arg(path);
        // An unreadable file and an empty file both give an empty array.
        return QByteArray();
    }
    return file.readAll();
}

QString visibleText(const QString& text)
{
    QString result;
    result.reserve(text.size());
    // toUcs4 joins surrogate pairs, so a character outside the BMP is tested and copied as one
    // code point. For example, U+202E (a format character) and a line feed (a control character)
    // each become U+FFFD.
    for (const uint code : text.toUcs4()) {
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            result += QChar::ReplacementCharacter;
        else
            result += QString::fromUcs4(&code, 1);
    }
    return result;
}

QString xmlEscape(const QString& text)
{
    QString result = text;
    // The ampersand must go first: escaped later, it would also hit the ampersands of the entities
    // already inserted, and "<" would end as "&amp;lt;".
    result.replace(QLatin1String("&"), QLatin1String("&amp;"));
    result.replace(QLatin1String("\""), QLatin1String("&quot;"));
    result.replace(QLatin1String("'"), QLatin1String("&apos;"));
    result.replace(QLatin1String("<"), QLatin1String("&lt;"));
    result.replace(QLatin1String(">"), QLatin1String("&gt;"));
    return result;
}

QString xmlUnescape(const QString& text)
{
    QString result = text;
    result.replace(QLatin1String("&quot;"), QLatin1String("\""));
    result.replace(QLatin1String("&apos;"), QLatin1String("'"));
    result.replace(QLatin1String("&lt;"), QLatin1String("<"));
    result.replace(QLatin1String("&gt;"), QLatin1String(">"));
    // The ampersand must go last: done first, "&amp;lt;" would become "&lt;" and then "<",
    // unescaping twice. Done last, it stays "&lt;".
    result.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return result;
}

bool writeRegistryInfo(const QString& keyPath, const QString& value, QString* error)
{
    // The key path is relative to HKEY_LOCAL_MACHINE.
    if (registryWriteString(QStringLiteral("HKEY_LOCAL_MACHINE\\") + keyPath, QStringLiteral("info"), value))
        return true;
    *error = QObject::tr(
        "Добавление ключа в реестр windows, при создании ключа произошла ошибка, запустите "
        "программу в режиме администратора");
    return false;
}

namespace {

// One row of the document-kind table: the FileType value, its MIME subtype name and its file
// extension.
struct FileTypeName
{
    int type;
    const char* mime;
    const char* extension;
};

const FileTypeName fileTypes[] = {
    {FilePlain866, "plain866", "txt"},
    {FilePlain1251, "plain1251", "txt"},
    {FileXml, "xml", "xml"},
    {FileHtml, "html", "html"},
    {FileXhtml, "xhtml", "xhtml"},
    {FilePdf, "pdf", "pdf"},
    {FileRtf, "rtf", "rtf"},
    {FileTiff, "tiff", "tiff"},
    {FileJpeg, "jpeg", "jpeg"},
    {FilePng, "png", "png"},
    {FileGif, "gif", "gif"},
    {FileMsWord, "ms-word", "doc"},
    {FileMsExcel, "ms-excel", "xls"},
    {FileOdfText, "odf-text", "odt"},
    {FileOdfSpreadsheet, "odf-spreadsheet", "ods"},
    {FileOxmlWord, "oxml-word", "docx"},
    {FileOxmlSpreadsheet, "oxml-spreadsheet", "xlsx"},
    {FileX509CaCert, "x-x509-ca-cert", "cer"},
};

// A linear scan that returns nullptr for a value with no row, such as 15, which no FileType has.
const FileTypeName* findFileType(int type)
{
    for (const FileTypeName& entry : fileTypes) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

}  // namespace

int fileTypeFromName(const QString& name)
{
    static const QHash<QString, int> extensions = {
        {QStringLiteral("txt"), FilePlain1251},  {QStringLiteral("jpg"), FileJpeg},
        {QStringLiteral("doc"), FileMsWord},     {QStringLiteral("xls"), FileMsExcel},
        {QStringLiteral("odt"), FileOdfText},    {QStringLiteral("ods"), FileOdfSpreadsheet},
        {QStringLiteral("docx"), FileOxmlWord},  {QStringLiteral("xlsx"), FileOxmlSpreadsheet},
        {QStringLiteral("cer"), FileX509CaCert}, {QStringLiteral("crt"), FileX509CaCert},
    };
    for (const FileTypeName& entry : fileTypes) {
        // MIME names are tried first, except the certificate kind's, so "x-x509-ca-cert" gives 0
        // while "cer" and "crt" reach that kind through the extension map. For example, "xml"
        // matches a MIME name, while "txt" and "jpg" fall through to the map and give
        // FilePlain1251 and FileJpeg.
        if (entry.type != FileX509CaCert && name == QLatin1String(entry.mime))
            return entry.type;
    }
    // Returns 0, which is no FileType value, for a name found in neither place.
    return extensions.value(name, 0);
}

QString fileTypeMimeName(int type)
{
    const FileTypeName* entry = findFileType(type);
    // An unknown kind gives "unknown" here and "bin" in fileTypeExtension; either text goes
    // through tr in the QObject context.
    return QObject::tr(entry ? entry->mime : "unknown");
}

QString fileTypeExtension(int type)
{
    const FileTypeName* entry = findFileType(type);
    return QObject::tr(entry ? entry->extension : "bin");
}

QString documentStatusName(int status)
{
    switch (status) {
    case 0:
        return QObject::tr("В работе");
    case 1:
        return QObject::tr("Черновик");
    case 4:
        return QObject::tr("Завешен");
    case 8:
        return QObject::tr("Ошибка");
    case 12:
        return QObject::tr("Отклонён");
    default:
        return QString();
    }
}

QString twoDigitNumber(int number)
{
    // Pads one leading zero below 10: 7 gives "07" and 12 gives "12".
    return number < 10 ? QStringLiteral("0") + QString::number(number) : QString::number(number);
}

QString receiverTypeName(int type)
{
    return receiverTypeNames.value(type);
}

int receiverTypeFromName(const QString& name)
{
    // A linear scan of the hash. When several types share a name, whichever one the hash's
    // iteration meets first is returned; 0 when no name matches.
    for (auto it = receiverTypeNames.constBegin(); it != receiverTypeNames.constEnd(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return 0;
}

std::vector<std::wstring> readCertificateNames()
{
    // The file sits beside the settings file that openAppSettings opens; a file that cannot be
    // opened gives an empty list.
    QFile file(QFileInfo(openAppSettings()->fileName()).absolutePath() + QStringLiteral("/sertificate_names.ini"));
    std::vector<std::wstring> names;
    if (!file.open(QIODevice::ReadOnly))
        return names;
    // Read as UTF-8 and split on line feeds, with blank lines skipped.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        names.push_back(line.toStdWString());
    return names;
}

QString hexText(const QByteArray& bytes)
{
    QString text;
    // Bytes 0x0A 0xFF give "AFF", since each byte is written without padding.
    for (unsigned char byte : bytes)
        text += QString::number(byte, 16).toUpper();
    return text;
}
