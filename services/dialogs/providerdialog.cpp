// The installed cryptographic providers, the user's default of each type marked.
#include "providerdialog.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "ui_providerdialog.h"

#include <QHeaderView>

ProviderDialog::ProviderDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ProviderDialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(ui->pbSetDefault, SIGNAL(clicked()), this, SLOT(onSetDefaultClicked()));

    QTableWidget* table = ui->tableWidget;
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    // Rows take the height of their contents.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setHighlightSections(false);
    // Without wrapping, each provider stays on one line.
    table->setWordWrap(false);

    // Hidden from the start; nothing in this file shows it again.
    ui->pbSetDefault->hide();
    // Without an engine, fillProviders returns at once and the table stays empty.
    fillProviders();
}

ProviderDialog::~ProviderDialog() = default;

void ProviderDialog::fillProviders()
{
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    if (!plugin)
        return;
    QTableWidget* table = ui->tableWidget;
    // Emptied first, so a refill after a default change replaces the rows rather than appending to
    // them.
    table->setRowCount(0);
    for (const ProviderInfo& provider : plugin->getProviders()) {
        const int row = table->rowCount();
        table->insertRow(row);
        const QVariant type = provider.value(QStringLiteral("provType"));
        const QString name = provider.value(QStringLiteral("provName")).toString();
        auto* typeItem = new QTableWidgetItem(type.toString());
        // The raw type value is kept under UserRole and is what onSetDefaultClicked passes on, not
        // the cell text.
        typeItem->setData(Qt::UserRole, type);
        table->setItem(row, 0, typeItem);
        const bool isDefault = provider.value(QStringLiteral("isDefault")).toBool();
        // The default mark goes only into the displayed text; the bare name under UserRole is what
        // reaches setDefaultProvider, so the suffix never does.
        auto* nameItem = new QTableWidgetItem(isDefault ? name + tr(" (по умолчанию)") : name);
        nameItem->setData(Qt::UserRole, name);
        table->setItem(row, 1, nameItem);
    }
}

void ProviderDialog::onSetDefaultClicked()
{
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    if (!plugin) {
        DialogSeam::critical(this, tr("Ошибка"), tr("Ошибка инициализации криптографии"), QMessageBox::Ok);
        return;
    }
    // currentRow is −1 when no row is current, as in an empty table.
    const int row = ui->tableWidget->currentRow();
    if (row < 0) {
        DialogSeam::critical(this, tr("Ошибка"), tr("Сначала необходимо выбрать криптопровайдер"), QMessageBox::Ok);
        return;
    }
    // Both values come from the UserRole data that fillProviders stored.
    const uint type = ui->tableWidget->item(row, 0)->data(Qt::UserRole).toUInt();
    const QString name = ui->tableWidget->item(row, 1)->data(Qt::UserRole).toString();
    // On success the table is re-read from the engine so the marks show the new default; on
    // failure the engine's last error is appended to the message.
    if (plugin->setDefaultProvider(name, static_cast<int>(type)))
        fillProviders();
    else
        DialogSeam::critical(this, tr("Ошибка"),
                             tr("Не удалось изменить криптопровайдер по умолчанию\n%1").arg(plugin->getLastError()),
                             QMessageBox::Ok);
}
