// Small helpers of the engine library: version text, code pages, files, XML escaping, document kinds and states.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The program's version text.
QString versionText();

QString fromCp1251(const QByteArray& bytes);
QByteArray toCp1251(const QString& text);
QString fromCp866(const QByteArray& bytes);

void saveFile(const QString& path, const QByteArray& data);
QByteArray loadFile(const QString& path);

// A name from outside shown as one line of plain text: every control or format character (line breaks, escapes,
// direction overrides) becomes U+FFFD, so it can neither break the line nor make the line read otherwise.
QString visibleText(const QString& text);

QString xmlEscape(const QString& text);
QString xmlUnescape(const QString& text);

// Sets the string value "info" of a key under HKEY_LOCAL_MACHINE; on failure the reason goes to *error.
bool writeRegistryInfo(const QString& keyPath, const QString& value, QString* error);

// Document kinds: MIME subtype names and file extensions.
enum FileType
{
    FilePlain866 = 1,
    FilePlain1251 = 2,
    FileXml = 3,
    FileHtml = 4,
    FileXhtml = 5,
    FilePdf = 6,
    FileRtf = 7,
    FileTiff = 8,
    FileJpeg = 9,
    FilePng = 10,
    FileGif = 11,
    FileMsWord = 12,
    FileMsExcel = 13,
    FileOdfText = 14,
    FileOdfSpreadsheet = 16,
    FileOxmlWord = 17,
    FileOxmlSpreadsheet = 18,
    FileX509CaCert = 19
};

int fileTypeFromName(const QString& name);
QString fileTypeMimeName(int type);
QString fileTypeExtension(int type);

// Document states: 0, 1, 4, 8, 12.
QString documentStatusName(int status);

QString twoDigitNumber(int number);

// Receiver type names (nothing registers any, so look-ups find nothing).
extern QHash<int, QString> receiverTypeNames;
QString receiverTypeName(int type);
int receiverTypeFromName(const QString& name);

// Lines of "sertificate_names.ini" in the settings folder.
std::vector<std::wstring> readCertificateNames();

// Each byte as upper-case hexadecimal without leading zero, joined without separator.
QString hexText(const QByteArray& bytes);
