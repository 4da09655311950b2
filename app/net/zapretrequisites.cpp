// Requisites from the settings and the windows-1251 request document of the registry service.
#include "zapretrequisites.h"

#include "uistate.h"
#include "xmltext.h"

#include <QTextCodec>

#include <algorithm>

namespace {

// ISO 8601 to the second with the UTC offset as +hh:mm / -hh:mm, "Z" for a zero offset.
QString isoWithOffset(const QDateTime& now)
{
    // offsetFromUtc() is in seconds: 10800 gives 180 minutes and "+03:00", and -12600 gives
    // "-03:30".
    const int offset = now.offsetFromUtc();
    QString zone = QStringLiteral("Z");
    if (offset != 0) {
        const int minutes = qAbs(offset) / 60;
        zone = QStringLiteral("%1%2:%3")
                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    // The date and time come from `now` in its own time spec, so they agree with the offset
    // written after them.
    return now.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T')
           + now.time().toString(QStringLiteral("hh:mm:ss")) + zone;
}

}  // namespace

// A setting that is not stored gives an empty string, which isComplete() then rejects.
ZapretRequisites ZapretRequisites::load()
{
    const UiStateSettings state;
    ZapretRequisites r;
    r.orgName = state.value(UiState::ZapretOrgName).toString();
    r.inn = state.value(UiState::ZapretInn).toString();
    r.ogrn = state.value(UiState::ZapretOgrn).toString();
    r.email = state.value(UiState::ZapretEmail).toString();
    return r;
}

bool ZapretRequisites::isComplete() const
{
    const auto digits = [](const QString& value, int count) {
        // The value must have exactly `count` characters, all ASCII digits, so a space or a letter
        // fails the check.
        return value.size() == count && std::all_of(value.cbegin(), value.cend(), [](QChar c) {
                   return c >= QLatin1Char('0') && c <= QLatin1Char('9');
               });
    };
    // The e-mail is not checked here.
    return !orgName.trimmed().isEmpty() && digits(inn, 10) && digits(ogrn, 13);
}

QByteArray ZapretRequisites::requestDocument(const QDateTime& now, QString* error) const
{
    QTextCodec* codec = QTextCodec::codecForName("windows-1251");
    // Every value is checked before any text is built, so a failure returns no partial document.
    // The template and the time are plain ASCII.
    for (const QString& value : {orgName, inn, ogrn, email}) {
        if (!codec->canEncode(value)) {
            *error = QStringLiteral(
                "Реквизиты оператора связи содержат символы, которые нельзя записать в "
                "кодировке windows-1251. Исправьте реквизиты.");
            return QByteArray();
        }
    }
    // The values are escaped, so a "&" or "<" in the organisation name cannot break the XML.
    // Escaping adds only ASCII, so the values stay encodable.
    QString text = QStringLiteral(
                       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                       "<request>\n"
                       "     <requestTime>%1</requestTime>\n"
                       "     <operatorName>%2</operatorName>\n"
                       "     <inn>%3</inn>\n"
                       "     <ogrn>%4</ogrn>\n")
                       .arg(isoWithOffset(now), xmlEscaped(orgName), xmlEscaped(inn), xmlEscaped(ogrn));
    // The email element is left out entirely when no e-mail is set.
    if (!email.isEmpty())
        text += QStringLiteral("     <email>%1</email>\n").arg(xmlEscaped(email));
    text += QLatin1String("</request>");
    // The text is encoded with the same codec that the XML declaration names.
    return codec->fromUnicode(text);
}
