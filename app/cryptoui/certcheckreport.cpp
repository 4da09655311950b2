// The certificate check report dialog and its links.
#include "certcheckreport.h"

#include "certviewer.h"
#include "desktopopener.h"
#include "ui_certcheckreport.h"

#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>

namespace {

// Room the window manager's frame and title bar take around the dialog.
const QSize kWindowFrame(16, 48);
// The widest the report grows to hold its text on the screen, and the steps it grows by.
const int kWidestReport = 860;
const int kWidthStep = 40;

// Fills %1 to %9 in one pass, so a "%1" inside a value stays as it is.
QString fillPlaceholders(const QString& text, const QStringList& values)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 1 < text.size()) {
            const int n = text.at(i + 1).digitValue();
            if (n >= 1 && n <= values.size()) {
                out += values.at(n - 1);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Plain text for rich text, every line break made a paragraph break.
QString paragraphs(const QString& text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("</p><p>"));
}

}  // namespace

CertCheckReport::CertCheckReport(const Findings& findings, const QString& replaceUrl, QWidget* parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint), m_ui(new Ui::CertCheckReport),
      m_certificatePath(findings.certificatePath), m_replaceUrl(replaceUrl), m_viewerOpen(false)
{
    m_ui->setupUi(this);
    // The green picture is earned by the qualified rules and a chain without a finding: a revoked, forged or
    // self-made certificate, or one whose chain could not be checked, is no good whatever the rules say of it.
    const bool trusted = findings.chainReport.isEmpty();
    m_ui->labelPicture->setPixmap(QPixmap(findings.qualified && trusted ? QStringLiteral(":/icons/qv-green.png")
                                                                        : QStringLiteral(":/icons/qv-red.png")));
    m_ui->labelReport->setText(reportText(findings, replaceUrl));
    connect(m_ui->labelReport, &QLabel::linkActivated, this, &CertCheckReport::openCertificateLink);
    connect(m_ui->pbOk, &QPushButton::clicked, this, &QDialog::accept);
    fitToReport();
}

CertCheckReport::~CertCheckReport() = default;

QString CertCheckReport::reportText(const Findings& findings, const QString& replaceUrl)
{
    // The type is what the certificate's fields say; green only beside a chain without a finding, as the picture.
    const QString type =
        findings.ruleReport.isEmpty()
            ? (findings.chainReport.isEmpty() ? tr("<font color=\"#2E8B57\"><b>квалифицированный</b></font>")
                                              : tr("<b>квалифицированный</b>"))
            : fillPlaceholders(tr("<font color=\"#FF9933\"><b>не квалифицированный</b></font><p>содержит следующие "
                                  "ошибки:</p><p>%1"),
                               {paragraphs(findings.ruleReport)});
    QString notice;
    if (!findings.qualified) {
        notice = fillPlaceholders(
            tr("<p>Согласно 63-ФЗ «Об Электронной подписи», сертификаты выданные в соответствии 1-ФЗ «Об электронной "
               "цифровой подписи» с 1 января 2014 года прекратили свое действие в качестве квалифицированных. В "
               "случае если требуется использование квалифицированного сертификата, для замены обратитесь в ваш "
               "удостоверяющий центр:</p><p>%1</p>"),
            {findings.issuerLabel.toHtmlEscaped()});
        notice += fillPlaceholders(tr("<p><a href=\"%1\">Заменить сертификат на квалифицированный</a></p>"),
                                   {replaceUrl.toHtmlEscaped()});
    }
    const QString chain = findings.chainReport.isEmpty() ? tr("цепочка сертификатов не содержит ошибок")
                                                         : findings.chainReport.toHtmlEscaped();
    return fillPlaceholders(
        tr("<p><b>Проверка сертификата:</b> %1</p><p><b>Тип сертификата:</b> %4</p><p><b>Дата окончания "
           "сертификата:</b> %2</p><p><b>Проверка цепочки сертификатов:</b> %3</p><p><a href=\"%5\">Открыть "
           "сертификат</a><p>%6"),
        {QFileInfo(findings.certificatePath).fileName().toHtmlEscaped(),
         findings.endDate.toString(QStringLiteral("yyyy.MM.dd")), chain, type, findings.certificatePath.toHtmlEscaped(),
         notice});
}

void CertCheckReport::fitToReport()
{
    ensurePolished();
    const QMargins margins = layout()->contentsMargins();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_ui->scrollReport);
    const QSize picture = m_ui->labelPicture->sizeHint();
    const auto heightFor = [&](int width) {
        const int textWidth =
            width - margins.left() - margins.right() - picture.width() - m_ui->reportRow->spacing() - scrollBar;
        return margins.top() + qMax(m_ui->labelReport->heightForWidth(textWidth), picture.height())
               + layout()->spacing() + m_ui->pbOk->sizeHint().height() + margins.bottom();
    };
    const QSize room = screen()->availableGeometry().size() - kWindowFrame;
    // Wider, up to a width that still reads as a column of text, while the text is taller than the screen.
    const int widest = qMin(room.width(), kWidestReport);
    int width = this->width();
    while (heightFor(width) > room.height() && width < widest)
        width = qMin(width + kWidthStep, widest);
    resize(width, qMin(heightFor(width), room.height()));
}

void CertCheckReport::openCertificateLink(const QString& link)
{
    if (link.isEmpty())
        return;
    if (link == m_replaceUrl) {
        DesktopOpener::openUrl(QUrl(link, QUrl::TolerantMode));
    } else if (link == m_certificatePath && !m_viewerOpen) {
        // One viewer at a time: a second click while it is open starts nothing.
        m_viewerOpen = true;
        CertViewer::openAndWait(link);
        m_viewerOpen = false;
    }
}
