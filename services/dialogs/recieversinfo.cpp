// The recipients dialog: one entry per recipient with its details as rich-text labels; certificate links open the
// viewer on a private copy.
#include "recieversinfo.h"
#include "ui_recieversinfo.h"

#include "certviewer.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>

RecieversInfo::RecieversInfo(const QString& fileName, const QList<ReceiverInfo>& receivers, QWidget* parent)
    : QDialog(parent), m_ui(new Ui::RecieversInfo), m_recipients(receivers)
{
    m_ui->setupUi(this);
    // The explicit flags add a maximize button and leave out the context-help button, so long
    // details can be seen in a larger window.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    m_ui->leFileName->setReadOnly(true);
    m_ui->leFileName->setText(fileName);
    // Hidden until setReason gets a non-empty text.
    m_ui->lReason->hide();
    fillTree();
    connect(m_ui->pbOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->treeWidget, &QTreeWidget::expanded, this, &RecieversInfo::updateScrollArea);
    connect(m_ui->treeWidget, &QTreeWidget::collapsed, this, &RecieversInfo::updateScrollArea);
}

RecieversInfo::~RecieversInfo()
{
    // Only paths that still exist are removed; a link clicked several times is in the set once.
    for (const QString& file : qAsConst(m_openedCertFiles)) {
        if (QFile::exists(file))
            QFile::remove(file);
    }
}

void RecieversInfo::setReason(const QString& reason)
{
    m_ui->lReason->setText(reason);
    m_ui->lReason->setVisible(!reason.isEmpty());
}

const QSet<QString>& RecieversInfo::openedCertFiles() const
{
    return m_openedCertFiles;
}

void RecieversInfo::fillTree()
{
    int number = 0;
    for (const ReceiverInfo& recipient : qAsConst(m_recipients)) {
        // Numbering starts at 1 and follows the order of the receivers list.
        auto* top = new QTreeWidgetItem(m_ui->treeWidget, {tr("Сертификат получателя %1").arg(++number)});
        for (auto it = recipient.cbegin(); it != recipient.cend(); ++it) {
            auto* child = new QTreeWidgetItem(top);
            // Key and value are joined in one label read as rich text, so links inside the value
            // become clickable.
            auto* label = new QLabel(it.key() + QStringLiteral(": ") + it.value());
            label->setTextFormat(Qt::RichText);
            label->setAutoFillBackground(true);
            // Each label's activated link is passed on as a file path to onCertLinkClicked.
            connect(label, &QLabel::linkActivated, this, &RecieversInfo::onCertLinkClicked);
            m_ui->treeWidget->setItemWidget(child, 0, label);
        }
    }
}

void RecieversInfo::onCertLinkClicked(const QString& link)
{
    // Links that are not existing regular files are ignored and not recorded.
    if (!QFileInfo(link).isFile())
        return;
    // Recorded before the copy is made, so the destructor removes the file even when no viewer
    // copy exists.
    m_openedCertFiles.insert(link);
    const QString copy = m_viewerCopies.copy(link);
    // An empty path means the copy folder made no copy, and the viewer is not opened.
    if (!copy.isEmpty())
        CertViewer::open(copy);
}

void RecieversInfo::updateScrollArea(const QModelIndex& index)
{
    // Refitted on each expand and collapse, so the column follows the labels now shown.
    m_ui->treeWidget->resizeColumnToContents(index.column());
}
