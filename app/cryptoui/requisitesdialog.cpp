// The requisites dialog: the variant's title and button, the stored values, and storing what the user accepted.
#include "requisitesdialog.h"

#include "appsettings.h"
#include "dialogseam.h"
#include "ui_requisitesdialog.h"
#include "zapretrequisites.h"

RequisitesDialog::RequisitesDialog(Variant variant, QWidget* parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint), ui(new Ui::RequisitesDialog)
{
    ui->setupUi(this);
    if (variant == Edit) {
        setWindowTitle(tr("Изменение реквезитов"));
        ui->pbAccept->setText(tr("Сохранить"));
    } else {
        setWindowTitle(tr("Отправка запроса"));
        ui->pbAccept->setText(tr("Отправить"));
    }
    const ZapretRequisites stored = ZapretRequisites::load();
    ui->leOrgName->setText(stored.orgName);
    ui->leInn->setText(stored.inn);
    ui->leOgrn->setText(stored.ogrn);
    ui->leEmail->setText(stored.email);
    resize(500, variant == TimedRequest ? sizeHint().height() : height());
}

RequisitesDialog::~RequisitesDialog() = default;

bool RequisitesDialog::ask(Variant variant, QWidget* parent)
{
    RequisitesDialog dialog(variant, parent);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return false;
    dialog.save();
    return true;
}

void RequisitesDialog::save() const
{
    const auto settings = openAppSettings();
    settings->setValue(QStringLiteral("Zapret/OrgName"), ui->leOrgName->text());
    settings->setValue(QStringLiteral("Zapret/Inn"), ui->leInn->text());
    settings->setValue(QStringLiteral("Zapret/Ogrn"), ui->leOgrn->text());
    settings->setValue(QStringLiteral("Zapret/Email"), ui->leEmail->text());
}
