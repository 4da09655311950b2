/*
 * Builds a certificate choice from the page's combo box. Each usable combo item becomes a row that
 * stores its combo index under IndexRole; token items are shown but disabled. chosenIndex maps the
 * current row back to that stored index, so its answer refers to the combo as it was when the
 * dialog was built.
 */
#include "signerchooser.h"

#include "elidingcombobox.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Where the page's index of a row is kept.
constexpr int IndexRole = Qt::UserRole;
}  // namespace

SignerChooser::SignerChooser(const QComboBox* list, QWidget* parent) : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Нимбо.подпись"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Выберите сертификат, которым добавить подпись:"), this));
    m_certificates = new QListWidget(this);
    m_certificates->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_certificates);

    bool tokens = false;
    for (int i = 0; i < list->count(); ++i) {
        const QString text = list->itemText(i);
        // The separator between the store and the token certificates has no text; a certificate shown as
        // unavailable (chosen in the last session and not found since) cannot sign.
        if (text.isEmpty() || list->itemData(i, ElidingComboBox::UnavailableRole).toBool())
            continue;
        auto* row = new QListWidgetItem(text, m_certificates);
        row->setData(IndexRole, i);
        row->setToolTip(text);
        // Item data other than 0 marks a token certificate. Its row cannot be enabled or selected,
        // and it causes the note below to be shown.
        if (list->itemData(i).toInt() != 0) {
            tokens = true;
            row->setText(tr("%1 (токен)").arg(text));
            row->setFlags(row->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            row->setToolTip(tr("Подпись к файлу подписи добавляется только сертификатом из хранилища"));
        } else if (i == list->currentIndex() || !m_certificates->currentItem()) {
            m_certificates->setCurrentItem(row);
        }
    }
    if (tokens) {
        auto* note = new QLabel(tr("Сертификаты с токена добавить подпись к файлу подписи не могут."), this);
        note->setWordWrap(true);
        layout->addWidget(note);
    }

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* sign = buttons->addButton(tr("Подписать"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    // Set only here: with no proposable row (only token certificates, or none), "Подписать" stays
    // disabled.
    sign->setEnabled(m_certificates->currentItem() != nullptr);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_certificates, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(560, 300);
}

int SignerChooser::chosenIndex() const
{
    const QListWidgetItem* row = m_certificates->currentItem();
    // Returns -1 when no row is current or the current row is disabled, so accepting on a token
    // row still yields no index.
    return row && (row->flags() & Qt::ItemIsEnabled) ? row->data(IndexRole).toInt() : -1;
}
