// The AddressBook chooser: one row per certificate, fingerprint as the row's data.
#include "certselect.h"
#include "ui_certselect.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"

CertSelect::CertSelect(QWidget* parent) : QDialog(parent), m_ui(new Ui::CertSelect)
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Without an engine no rows are added, and the tree stays empty.
    if (CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin()) {
        const StoreCertList certs = plugin->getStoreCerts(QStringLiteral("AddressBook"));
        for (auto it = certs.cbegin(); it != certs.cend(); ++it) {
            auto* item = new QTreeWidgetItem(m_ui->treeCerts);
            // The entry's key is kept under Qt::UserRole, so onOkClicked returns it without
            // reading the visible columns.
            item->setData(0, Qt::UserRole, it.key());
            item->setText(0, it.value().value(QStringLiteral("Subject")));
            item->setText(1, it.value().value(QStringLiteral("Issuer")));
            item->setText(2, it.value().value(QStringLiteral("EndDate")));
        }
    }
    // Sized after every row exists, so each column fits its widest entry.
    for (int column = 0; column < m_ui->treeCerts->columnCount(); ++column)
        m_ui->treeCerts->resizeColumnToContents(column);

    connect(m_ui->pbOk, &QPushButton::clicked, this, &CertSelect::onOkClicked);
}

CertSelect::~CertSelect() = default;

const QStringList& CertSelect::selected() const
{
    return m_selected;
}

void CertSelect::onOkClicked()
{
    // Cleared first, so a second press returns only the current selection instead of adding to the
    // last one.
    m_selected.clear();
    for (const QTreeWidgetItem* item : m_ui->treeCerts->selectedItems())
        m_selected << item->data(0, Qt::UserRole).toString();
    // With nothing selected the dialog still accepts, and selected() is then empty.
    accept();
}
