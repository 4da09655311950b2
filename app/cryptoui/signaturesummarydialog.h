// The check of many signature files at once (the files of one decrypted archive): how many verified, which did not
// and why, and the full report of any one of them on request.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QListWidget;
class QPushButton;

class SignatureSummaryDialog : public QDialog
{
    Q_OBJECT

public:
    // One checked file: its path, what its check found, and what it said when not all was right.
    enum class Verdict
    {
        Failed,
        Untrusted,
        Verified,
    };
    struct Entry
    {
        QString path;
        Verdict verdict = Verdict::Failed;
        QString problem;
    };
    using ReportOpener = std::function<void(const QString& path)>;

    // source: the archive the files came from. The files that did not verify are listed first, then those whose
    // certificates are not fully trusted.
    SignatureSummaryDialog(const QString& source, const QList<Entry>& entries, ReportOpener opener,
                           QWidget* parent = nullptr);

    // The heading line ("Проверено подписей: ..."), and the listed files in their order.
    QString heading() const;
    QStringList listedFiles() const;
    // Opens the full report of the listed file at row, as "Открыть отчёт" does.
    void openReport(int row);

private:
    QList<Entry> m_entries;
    ReportOpener m_openReport;
    QString m_heading;
    QListWidget* m_list;
    QPushButton* m_open;
};
