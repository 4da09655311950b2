// The printed form of the signature report: an HTML page built from the report's print lines.
#include "signinfo.h"

#include "dialogseam.h"
#include "utils.h"

#include <QDateTime>
#include <QMap>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextEdit>

namespace {

// "field;value" lines as a sorted map; the value is everything after the first ";" (escaped values carry ";"), a
// line without ";" is a field with an empty value, and a later equal field replaces the earlier one.
QMap<QString, QString> fields(const QStringList& lines)
{
    QMap<QString, QString> out;
    for (const QString& line : lines)
        out.insert(line.section(QLatin1Char(';'), 0, 0), line.section(QLatin1Char(';'), 1));
    return out;
}

// Fills %1..%N with values[0..N-1] in one pass, so a "%1" inside a value stays as it is. A two-digit number is
// taken when it names a value, else its first digit.
QString fillPlaceholders(const QString& text, const QStringList& values)
{
    QString out;
    out.reserve(text.size() * 2);
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1].isDigit()) {
            const int one = text[i + 1].digitValue();
            const int two = i + 2 < text.size() && text[i + 2].isDigit() ? one * 10 + text[i + 2].digitValue() : -1;
            if (two >= 1 && two <= values.size()) {
                out += values[two - 1];
                i += 2;
                continue;
            }
            if (one >= 1 && one <= values.size()) {
                out += values[one - 1];
                i += 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

void SignInfo::onPrintButtonClicked()
{
    QPrinter printer(QPrinter::ScreenResolution);
    QPrintDialog dialog(&printer, nullptr);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return;
    const QString page = printPage();
    if (page.isEmpty())
        return;
    QTextEdit document;
    document.setHtml(page);
    document.print(&printer);
}

// Empty when the report has no "PrintData" lines.
QString SignInfo::printPage() const
{
    const QStringList general = m_report.value(QStringLiteral("PrintData"));
    if (general.isEmpty())
        return QString();
    const QMap<QString, QString> generalFields = fields(general);

    QString page = fillPlaceholders(
        tr("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
           "<html> <head> <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" /></head> <body> "
           "<p></p><div align=\"center\" style=\"margin: 0pt; margin-bottom: 0px; margin-left: auto; margin-right: "
           "auto; margin-top: 0px; overflow: hidden; position: relative; width: 700px;\"><img "
           "src=\":/icons/logoNbS_big.png\" alt=\"\" style=\"border: none; height: 75px; width: 134px; \" /></div>"
           "<div> <p style=\"padding-bottom: 0pt; padding-top: 0pt;\" class=\"paragraph_style\">Версия программы: "
           "%1</p></div><div> <p style=\"padding-bottom: 0pt; padding-top: 0pt; text-align: center;\">Локальное "
           "время проверки подписи %2</p></div></div><div> <p style=\"padding-bottom: 0pt; padding-top: 0pt; "
           "text-align: center;\">%3</p></div><div> <p style=\"padding-bottom: 0pt; padding-top: 0pt;\"><h3>Подписи"
           "</h3></p></div><table width=\"100%\" border=\"0\" style=\"text-align: left;\"><tr><td> Общий статус "
           "подписи: </td><td>%4</td><tr/></table>"),
        {versionText().toHtmlEscaped(), QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh.mm.ss")),
         generalFields.value(QStringLiteral("provider")).toHtmlEscaped(),
         generalFields.value(QStringLiteral("SignStatus")).toHtmlEscaped()});

    const QString block =
        tr("<p style=\"font-weight:bold; text-align: left;\">Параметры подписи №%10</p><table cellpadding=\"7\" "
           "width=\"100%\" border=\"1\" bordercolor=\"#000000\" style=\"text-align: left;\"><tr><td>Статус проверки "
           "математической корректности:</td><td>%1</td></tr><tr><td>Тип сертификата:</td><td>%13</td></tr><tr><td>"
           "Статус проверки цепочки сертификатов:</td><td>%12</td></tr><tr><td>Время подписания:</td><td>%2</td></tr>"
           "<tr><td>Алгоритм подписи:</td><td>%3</td></tr><tr><td>Владелец сертификата:</td><td><br>%4<br>Организация: "
           "%5<br>Должность: %6<br>ИНН: %7<br>Эл. адрес: <a title=\"mailto:%11\" href=\"mailto:%11\">%11</a></td></tr>"
           "<tr><td>Издатель:</td><td>%8</td></tr><tr><td>Значение зашифрованного хэша:</td><td>%9</td></tr></table>");
    const int count = generalFields.value(QStringLiteral("signcount")).toInt();
    for (int i = 0; i < count; ++i) {
        const QMap<QString, QString> signer = fields(m_report.value(QStringLiteral("PrintData_%1").arg(i)));
        auto value = [&signer](const QString& field) { return signer.value(field).toHtmlEscaped(); };
        page += fillPlaceholders(
            block, {value(tr("Результат проверки")), value(tr("Время создания")), value(tr("Алгоритм подписи")),
                    value(tr("фио")), value(tr("Организация")), value(tr("Должность")), value(tr("ИНН")),
                    // The engine writes the issuer as rich text with its own values escaped.
                    signer.value(tr("УЦ")), value(tr("hash")), QString::number(i + 1), value(tr("email")),
                    value(tr("Revoked")), value(tr("certtype"))});
    }
    page += QStringLiteral("</div></body></html>");
    return page;
}
