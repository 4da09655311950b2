// The signature report dialog: status, signature tree, countersignature choice and certificate links.
#include "signinfo.h"

#include "certviewer.h"
#include "dialogseam.h"
#include "reportvalues.h"
#include "ui_signinfo.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTreeWidgetItem>

namespace {

const QString kMessageTitle = QStringLiteral("Нимбо.Подпись");
const QString kCountersigned = QStringLiteral("countersig");
// Lines longer than this many characters wrap.
constexpr int kLongLine = 80;

// A signature whose value is right but whose certificate is not fully trusted gets the warning sign, not the tick.
QIcon signIcon(bool ok, bool trusted)
{
    if (!ok)
        return QIcon(QStringLiteral(":/icons/sign_error1.png"));
    return QIcon(trusted ? QStringLiteral(":/icons/sign_ok1.png") : QStringLiteral(":/icons/icon_yellow_triangle.png"));
}

// A countersignature fails at a glance when it does not hold or its countersigner is revoked.
bool countersignatureFails(const VerifyReport& report, int index)
{
    return reportvalues::hasCountersignature(report, index)
           && (!reportvalues::countersignatureHolds(report, index)
               || reportvalues::chainProblem(report, index, 1) == ChainProblem::Revoked);
}

// True when no chain check of the report found a problem (an untrusted root, a chain that does not verify, a
// revocation, or one that could not be checked).
bool allChainsTrusted(const VerifyReport& report)
{
    for (auto it = report.cbegin(); it != report.cend(); ++it) {
        if (!it.key().startsWith(QLatin1String("ChainProblem_")))
            continue;
        for (const QString& name : it.value()) {
            if (chainProblemFromName(name) != ChainProblem::None)
                return false;
        }
    }
    return true;
}

// Every link target in a line of rich text, as a label showing the line reports it when clicked.
QStringList linkTargets(const QString& line)
{
    QStringList out;
    if (!line.contains(QLatin1String("<a"), Qt::CaseInsensitive))
        return out;
    QTextDocument document;
    document.setHtml(line);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString href = it.fragment().charFormat().anchorHref();
            if (!href.isEmpty())
                out << href;
        }
    }
    return out;
}

// Every link target the report's lines carry.
QSet<QString> reportLinks(const VerifyReport& report)
{
    QSet<QString> out;
    for (const QStringList& lines : report) {
        for (const QString& line : lines) {
            for (const QString& target : linkTargets(line))
                out.insert(target);
        }
    }
    return out;
}

}  // namespace

SignInfo::SignInfo(const QString& fileName, const VerifyReport& report, const QString& dataFilePath, bool viewOnly,
                   QWidget* parent)
    : QDialog(parent), m_ui(new Ui::SignInfo), m_report(report), m_viewOnly(viewOnly), m_selectedSignature(-1),
      m_dataFilePath(dataFilePath), m_imageLabel(nullptr), m_imageArea(nullptr), m_zoomFactor(1.0),
      m_reportLinks(reportLinks(report))
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    m_ui->leFileName->setReadOnly(true);
    m_ui->leFileName->setText(fileName);
    m_ui->splitter->setStretchFactor(0, 0);
    m_ui->splitter->setStretchFactor(1, 1);
    if (m_viewOnly)
        m_ui->pbCancel->hide();
    else
        m_ui->pbViewData->hide();

    const QStringList errors = m_report.value(QStringLiteral("SignError"));
    if (errors.isEmpty()) {
        showSuccess();
    } else {
        showError(errors.first());
        m_viewOnly = true;
    }
    fillSignTree();
    if (!QFileInfo(m_dataFilePath).isFile())
        m_ui->pbViewData->hide();

    connect(m_ui->pbOk, &QPushButton::clicked, this, &SignInfo::onOkClicked);
    connect(m_ui->pbPrint, &QPushButton::clicked, this, &SignInfo::onPrintButtonClicked);
    connect(m_ui->pbViewData, &QPushButton::clicked, this, &SignInfo::onViewDataButtonClicked);
    connect(m_ui->pbZoomIn, &QPushButton::clicked, this, &SignInfo::onZoomInButtonClicked);
    connect(m_ui->pbZoomOut, &QPushButton::clicked, this, &SignInfo::onZoomOutButtonClicked);
    connect(m_ui->pbLeft, &QPushButton::clicked, this, &SignInfo::onRotateLeftButtonClicked);
    connect(m_ui->pbRight, &QPushButton::clicked, this, &SignInfo::onRotateRightButtonClicked);
    connect(m_ui->pbCancel, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->treeWidget, &QTreeWidget::expanded, this, &SignInfo::updateScrollArea);
    connect(m_ui->treeWidget, &QTreeWidget::collapsed, this, &SignInfo::updateScrollArea);

    showContent();
    arrangePanes();
}

SignInfo::~SignInfo()
{
    for (const QString& path : qAsConst(m_openedCertFiles)) {
        if (QFile::exists(path))
            QFile::remove(path);
    }
}

int SignInfo::selectedSignature() const
{
    return m_selectedSignature;
}

double SignInfo::zoomFactor() const
{
    return m_zoomFactor;
}

void SignInfo::showSuccess()
{
    if (!m_viewOnly) {
        setWindowTitle(tr("Выберите подпись для добавления заверяющей подписи"));
        m_ui->pbOk->setText(tr("Заверить подпись"));
    }
    const int count = reportvalues::signerCount(m_report);
    if (!allChainsTrusted(m_report)) {
        showUntrusted(count);
        return;
    }
    m_ui->labelStatusIcon->setPixmap(QPixmap(QStringLiteral(":/icons/sign_ok2.png")));
    if (count == 1) {
        m_ui->labelStatusText->setText(
            tr("<p><span style=\" font-size:12pt; font-weight:600; color:#428c2e;\">"
               "                Подпись корректна</span></p>"));
    } else {
        m_ui->labelStatusText->setText(
            tr("<p><span style=\" font-size:12pt; font-weight:600; color:#428c2e;\">                Подписи "
               "корректны (Документ содержит %1 подпи%2)</span></p>")
                .arg(QString::number(count), count > 4 ? QStringLiteral("сей") : QStringLiteral("си")));
    }
    m_ui->labelQVlogo->setPixmap(QPixmap(QStringLiteral(":/icons/qv-green.png")));
}

void SignInfo::showUntrusted(int count)
{
    m_ui->labelStatusIcon->setPixmap(QPixmap(QStringLiteral(":/icons/icon_yellow_triangle.png"))
                                         .scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    const bool one = count < 2;
    const QString verdict =
        tr("Подпис%1 математически верн%2, но нет полного доверия к одному или нескольким сертификатам подписи")
            .arg(one ? QStringLiteral("ь") : QStringLiteral("и"), one ? QStringLiteral("а") : QStringLiteral("ы"));
    m_ui->labelStatusText->setText(
        QStringLiteral("<p><span style=\" font-size:12pt; font-weight:600; color:#b35c00;\">%1</span></p>")
            .arg(verdict));
    // The long verdict takes two lines in the width of the report, not a narrow column of five.
    QFont bold = m_ui->labelStatusText->font();
    bold.setPointSize(12);
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    m_ui->labelStatusText->setWordWrap(true);
    m_ui->labelStatusText->setMinimumWidth(metrics.horizontalAdvance(verdict) / 2 + metrics.averageCharWidth() * 8);
    m_ui->labelQVlogo->setPixmap(QPixmap(QStringLiteral(":/icons/qv-red.png")));
}

void SignInfo::showError(const QString& error)
{
    m_ui->labelStatusIcon->setPixmap(QPixmap(QStringLiteral(":/icons/sign_error2.png")));
    m_ui->labelStatusText->setText(
        QStringLiteral("<p><span style=\" font-size:12pt; font-weight:600; color:#d10408;\">%1</span></p>")
            .arg(error.toHtmlEscaped()));
    m_ui->labelQVlogo->setPixmap(QPixmap(QStringLiteral(":/icons/qv-red.png")));
}

void SignInfo::fillSignTree()
{
    const int count = reportvalues::signerCount(m_report);
    for (int i = 0; i < count; ++i) {
        const QString key = reportvalues::signatureLinesKey(m_report, i);
        auto* item = new QTreeWidgetItem(QStringList(key));
        m_ui->treeWidget->addTopLevelItem(item);

        // A signature whose countersignature fails (a wrong value, a revoked or unknown countersigner) is marked as
        // failing too, and opened so that the countersignature's line shows at once.
        const bool countersignFailed = countersignatureFails(m_report, i);
        if (!reportvalues::hasCountersignature(m_report, i)) {
            item->setData(0, Qt::UserRole, QString::number(i + 1));
        } else {
            item->setData(0, Qt::UserRole, kCountersigned);
            QStringList countersignLines = m_report.value(reportvalues::countersignatureLinesKey(m_report, i));
            const QString first = countersignLines.value(0);
            if (!countersignLines.isEmpty())
                countersignLines.removeFirst();
            auto* countersign = new QTreeWidgetItem(item, QStringList(tr("Заверяющая подпись: ") + first));
            countersign->setIcon(
                0, signIcon(!countersignFailed, reportvalues::chainProblem(m_report, i, 1) == ChainProblem::None));
            for (const QString& line : qAsConst(countersignLines)) {
                if (line.isEmpty())
                    continue;
                auto* child = new QTreeWidgetItem(countersign);
                m_ui->treeWidget->setItemWidget(child, 0, lineLabel(line));
            }
        }
        for (const QString& line : m_report.value(key)) {
            if (line.isEmpty())
                continue;
            auto* child = new QTreeWidgetItem(item);
            m_ui->treeWidget->setItemWidget(child, 0, lineLabel(line));
        }
        item->setIcon(0, signIcon(reportvalues::signatureHolds(m_report, i) && !countersignFailed,
                                  reportvalues::chainProblem(m_report, i, 0) == ChainProblem::None));
        item->setExpanded(countersignFailed);
    }
}

// A report line as the engine wrote it: rich text whose outside values the engine has escaped.
QLabel* SignInfo::lineLabel(const QString& line)
{
    auto* label = new QLabel(line);
    label->setTextFormat(Qt::RichText);
    // A long line (a chain finding with its details) wraps rather than widening the tree past the report.
    label->setWordWrap(QTextDocumentFragment::fromHtml(line).toPlainText().size() > kLongLine);
    label->setAutoFillBackground(true);
    connect(label, &QLabel::linkActivated, this, &SignInfo::onCertLinkClicked);
    return label;
}

void SignInfo::updateScrollArea(const QModelIndex& index)
{
    QTreeWidget* tree = m_ui->treeWidget;
    tree->resizeColumnToContents(index.column());
    // The view measures a line label without its indentation: the column also takes the widest shown line with its
    // indentation, so that scrolling reaches the line's end.
    tree->setColumnWidth(index.column(), qMax(tree->columnWidth(index.column()), linesWidth(true)));
}

void SignInfo::onOkClicked()
{
    if (m_viewOnly) {
        accept();
        return;
    }
    QTreeWidgetItem* item = m_ui->treeWidget->currentItem();
    const QString choice = item ? item->data(0, Qt::UserRole).toString() : QString();
    if (choice.isEmpty()) {
        DialogSeam::information(this, kMessageTitle, tr("Пожалуйста, выберете подпись"), QMessageBox::Ok);
        return;
    }
    if (choice == kCountersigned) {
        DialogSeam::information(this, kMessageTitle, tr("Выбранная подпись уже содержит заверяющую подпись"),
                                QMessageBox::Ok);
        return;
    }
    m_selectedSignature = choice.toInt() - 1;
    accept();
}

void SignInfo::onCertLinkClicked(const QString& link)
{
    // Only a certificate copy that this report names is opened; any other target is ignored.
    if (!m_reportLinks.contains(link) || !QFile::exists(link))
        return;
    m_openedCertFiles.insert(link);
    const QString copy = m_viewerCopies.copy(link);
    if (!copy.isEmpty())
        CertViewer::open(copy);
}

QString SignInfo::problemOf(const VerifyReport& report, bool* onlyTrust)
{
    if (onlyTrust)
        *onlyTrust = false;
    const QStringList errors = report.value(QStringLiteral("SignError"));
    if (errors.contains(QStringLiteral("DetachedSign")))
        return tr("открепленная подпись: файл данных не указан");
    if (!errors.isEmpty())
        return errors.first();
    for (int i = 0; i < reportvalues::signerCount(report); ++i) {
        if (countersignatureFails(report, i))
            return tr("Заверяющая подпись: ")
                   + report.value(reportvalues::countersignatureLinesKey(report, i)).value(0);
    }
    if (!allChainsTrusted(report)) {
        if (onlyTrust)
            *onlyTrust = true;
        return tr("нет полного доверия к сертификату подписи");
    }
    return QString();
}
