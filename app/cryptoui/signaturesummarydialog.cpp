/*
 * Builds a summary dialog for many signature checks. The constructor sorts the entries by verdict,
 * counts each verdict into the heading and fills the list from the sorted entries, so a list row
 * number is also the index of its entry in m_entries. Activating a row and the report button both
 * go through openReport, which hands the entry's path to the caller's ReportOpener. heading and
 * listedFiles read back what the dialog shows.
 */
#include "signaturesummarydialog.h"

#include "widgethelpers.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

SignatureSummaryDialog::SignatureSummaryDialog(const QString& source, const QList<Entry>& entries, ReportOpener opener,
                                               QWidget* parent)
    : QDialog(parent), m_entries(entries), m_openReport(std::move(opener))
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowTitle(tr("Нимбо.подпись - проверка подписей"));
    // Sorts by enum value: Failed (0), then Untrusted (1), then Verified (2). The sort is stable,
    // so entries with the same verdict keep the caller's order. Rows are indexed into m_entries
    // later, so the entries must not be reordered after the list is filled.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const Entry& a, const Entry& b) { return int(a.verdict) < int(b.verdict); });
    // Counts the entries with one verdict. For example, 5 entries with 1 Failed and 2 Untrusted
    // give 5 checked, 2 verified, 2 untrusted and 1 failed.
    auto count = [this](Verdict verdict) {
        return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                                 [verdict](const Entry& entry) { return entry.verdict == verdict; }));
    };
    m_heading = tr("Архив %1: проверено подписей: %2, верны: %3, нет полного доверия: %4, не прошли проверку: %5")
                    .arg(QFileInfo(source).fileName())
                    .arg(m_entries.size())
                    .arg(count(Verdict::Verified))
                    .arg(count(Verdict::Untrusted))
                    .arg(count(Verdict::Failed));

    auto* heading = new QLabel(m_heading, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    m_list = new QListWidget(this);
    m_list->setUniformItemSizes(true);
    for (const Entry& entry : qAsConst(m_entries)) {
        const QString name = QFileInfo(entry.path).fileName();
        // The icon follows the verdict; any verdict other than Verified or Untrusted gets the
        // error icon.
        const QString icon = entry.verdict == Verdict::Verified    ? QStringLiteral(":/icons/sign_ok1.png")
                             : entry.verdict == Verdict::Untrusted ? QStringLiteral(":/icons/icon_yellow_triangle.png")
                                                                   : QStringLiteral(":/icons/sign_error1.png");
        // Shows the bare file name, or "name — problem" when a problem was given; the tooltip
        // carries the full path the name hides.
        auto* item = new QListWidgetItem(
            QIcon(icon), entry.problem.isEmpty() ? name : name + QStringLiteral(" — ") + entry.problem, m_list);
        item->setToolTip(entry.path);
    }
    m_open = rowButton(tr("Открыть отчёт"), this);
    // Stays disabled until a row is current. currentRowChanged reports -1 when no row is current.
    m_open->setEnabled(false);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) { m_open->setEnabled(row >= 0); });
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { openReport(m_list->row(item)); });
    connect(m_open, &QPushButton::clicked, this, [this] { openReport(m_list->currentRow()); });
    QPushButton* ok = rowButton(tr("Ok"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addItem(expandingSpacer(QSizePolicy::Minimum));
    buttons->addWidget(m_open);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    resize(640, 420);
}

QString SignatureSummaryDialog::heading() const
{
    return m_heading;
}

QStringList SignatureSummaryDialog::listedFiles() const
{
    QStringList lines;
    for (int row = 0; row < m_list->count(); ++row)
        lines << m_list->item(row)->text();
    return lines;
}

void SignatureSummaryDialog::openReport(int row)
{
    // Row -1 (no current row), a row past the end, or a missing opener does nothing.
    if (row >= 0 && row < m_entries.size() && m_openReport)
        m_openReport(m_entries.at(row).path);
}
