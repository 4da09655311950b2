// The operation list, its visibility settings page and the page set-up per operation.
#include "cryptoui.h"

#include "appsettings.h"
#include "ui_cryptoUI.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

struct Operation
{
    const char* text;
    const char* key;
    // The INI key of its visibility value (1 shown, 0 hidden).
    const char* visibilityKey;
};

const Operation Profiles[] = {
    {QT_TRANSLATE_NOOP("CryptoUI", "ИСЭД"), "ised", "ised"},
    {QT_TRANSLATE_NOOP("CryptoUI", "Росалкоголь"), "RosAlc", "RosAlc"},
    {QT_TRANSLATE_NOOP("CryptoUI", "Росреестр"), "RosReg", "RosReg"},
    {QT_TRANSLATE_NOOP("CryptoUI", "УФССП"), "ufssp", "Ufssp"},
    {QT_TRANSLATE_NOOP("CryptoUI", "ФГИС ТП"), "Fgis", "Fgis"},
    {QT_TRANSLATE_NOOP("CryptoUI", "ФСФР России"), "Fsfr", "Fsfr"},
    {QT_TRANSLATE_NOOP("CryptoUI", "Роскомнадзор реестр"), "zapret", "zapret"},
};

const Operation Operations[] = {
    {QT_TRANSLATE_NOOP("CryptoUI", "Подписать вручную"), "Sign", "Sign"},
    {QT_TRANSLATE_NOOP("CryptoUI", "Добавить подпись"), "Cosign", "Cosign"},
    {QT_TRANSLATE_NOOP("CryptoUI", "Заверить подпись"), "Countersign", "Countersign"},
    {QT_TRANSLATE_NOOP("CryptoUI", "Зашифровать вручную"), "Crypt", "Crypt"},
    {QT_TRANSLATE_NOOP("CryptoUI", "Расшифровать"), "Decrypt", "Decrypt"},
    {QT_TRANSLATE_NOOP("CryptoUI", "Проверить подпись"), "CheckSign", "CheckSign"},
    {QT_TRANSLATE_NOOP("CryptoUI", "Проверить сертификат"), "CheckCert", "CheckCert"},
};

// The check boxes of the settings page, in their order on the page.
const Operation SettingsBoxes[] = {
    Profiles[1], Profiles[2], Profiles[5], Profiles[4], Profiles[6], Profiles[0], Operations[0],
    Operations[1], Operations[2], Operations[3], Operations[4], Operations[5], Operations[6], Profiles[3],
};

QString translated(const char* text)
{
    return QCoreApplication::translate("CryptoUI", text);
}

// A step caption: the number in grey, then the title in bold.
QString stepCaption(int number, const QString& title = QString())
{
    QString html = QStringLiteral("<html><head/><body><p><span style=\" font-size:14pt; font-weight:600; "
                                  "color:#646464;\">%1</span>")
                       .arg(number);
    if (!title.isEmpty())
        html += QStringLiteral("<span style=\" font-weight:600;\"> %1</span>").arg(title);
    return html + QStringLiteral("</p></body></html>");
}

template<size_t N>
void appendVisible(QSettings& ini, QComboBox* list, const Operation (&operations)[N])
{
    for (const Operation& operation : operations) {
        const QString key = QLatin1String(operation.visibilityKey);
        if (ini.value(key, -1).toInt() == -1)
            ini.setValue(key, 1);
        if (ini.value(key).toInt() != 0)
            list->addItem(translated(operation.text), QLatin1String(operation.key));
    }
}

}  // namespace

void CryptoUI::fillCryptoTypeComboBox(QString i_sSelectedItem)
{
    QComboBox* list = ui->cbCryptoType;
    const QVariant before = list->currentData(Qt::UserRole);
    {
        // The list passes through other current items while it is rebuilt; only the final one sets up the page.
        const QSignalBlocker blocker(list);
        auto ini = openAppSettings();
        list->clear();
        appendVisible(*ini, list, Profiles);
        list->insertSeparator(list->count());
        appendVisible(*ini, list, Operations);
        list->addItem(tr("Настройки"), QStringLiteral("settings"));
        list->insertSeparator(list->findText(tr("Настройки")));
        list->setMaxVisibleItems(list->count());

        QString selected = i_sSelectedItem;
        if (selected.isEmpty())
            selected = ini->value(QStringLiteral("lastItem")).toString();
        if (selected.isEmpty())
            selected = QStringLiteral("CheckCert");
        list->setCurrentIndex(list->findData(selected, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    if (list->currentData(Qt::UserRole) != before)
        emit list->currentIndexChanged(list->currentIndex());
}

void CryptoUI::fillCryptoTypeComboBox()
{
    fillCryptoTypeComboBox(QString());
}

void CryptoUI::fillSettingsWidget()
{
    auto ini = openAppSettings();
    auto* layout = new QVBoxLayout;
    layout->addWidget(new QLabel(tr("Выберите пункты для отображения в общем списке меню:"), this));
    for (const Operation& operation : SettingsBoxes) {
        auto* box = new QCheckBox(translated(operation.text), this);
        box->setChecked(ini->value(QLatin1String(operation.visibilityKey)).toBool());
        connect(box, SIGNAL(stateChanged(int)), this, SLOT(onSettingsChanged(int)));
        layout->addWidget(box);
    }
    layout->addStretch(1000);
    ui->settings->setLayout(layout);
}

void CryptoUI::onSettingsChanged(int checkState)
{
    auto* box = qobject_cast<QCheckBox*>(sender());
    if (!box)
        return;
    const int value = checkState == Qt::Checked ? 1 : 0;
    {
        auto ini = openAppSettings();
        for (const Operation& operation : SettingsBoxes) {
            if (box->text() == translated(operation.text)) {
                ini->setValue(QLatin1String(operation.visibilityKey), value);
                break;
            }
        }
    }
    fillCryptoTypeComboBox(ui->cbCryptoType->currentData(Qt::UserRole).toString());
}

void CryptoUI::onCurrentIndexChanged(int idx)
{
    const QString settingsTitle = tr("Дополнительные настройки");
    const QString recipientsTitle = tr("Выберите сертификаты получателей");

    ui->cbExtention->setCurrentIndex(0);
    ui->labelContainer->show();
    ui->editContainer->show();
    ui->labelAddingSettings->show();
    ui->pbCreate->show();
    ui->frame->show();
    ui->pbLoadToCloud->hide();
    ui->labelAddFiles->setText(stepCaption(3));
    ui->labelAddingSettings->setText(stepCaption(4, settingsTitle));
    ui->labelPickOperation->setText(stepCaption(1, tr("Выберите операцию")));

    const QString key = ui->cbCryptoType->itemData(idx, Qt::UserRole).toString();
    // The widgets of the encryption page that the ised profile leaves out.
    const QList<QWidget*> cryptOptions = {ui->cbHeaders_2, ui->cbZipFiles_2, ui->label_extention_2,
                                          ui->cbExtention_2, ui->label_3, ui->rb_Base64_3,
                                          ui->rb_Der3, ui->cbRemoveFiles_crypt};
    const auto showPage = [this](QWidget* page, const QString& button) {
        ui->stackedWidget->setCurrentWidget(page);
        ui->pbCreate->setText(button);
    };
    const auto hideCertificateChoice = [this]() {
        ui->labelContainer->hide();
        ui->editContainer->hide();
    };

    if (key == QLatin1String("RosAlc")) {
        showPage(ui->rosAlc, tr("Сформировать"));
        ui->labelAddingSettings->hide();
    } else if (key == QLatin1String("RosReg")) {
        showPage(ui->rosReg, tr("Сформировать"));
        ui->labelAddingSettings->hide();
    } else if (key == QLatin1String("Fsfr")) {
        showPage(ui->fsfr, tr("Сформировать"));
    } else if (key == QLatin1String("Fgis")) {
        showPage(ui->fgis, tr("Сформировать"));
    } else if (key == QLatin1String("zapret")) {
        ui->stackedWidget->setCurrentWidget(ui->zapret);
        ui->pbCreate->hide();
        ui->frame->hide();
        ui->labelAddingSettings->show();
        ui->labelAddingSettings->setText(stepCaption(3, settingsTitle));
        onZapretDumpDateClicked();
    } else if (key == QLatin1String("ised")) {
        showPage(ui->crypt, tr("Сформировать"));
        hideCertificateChoice();
        for (QWidget* option : cryptOptions)
            option->hide();
        ui->labelAddingSettings->hide();
        ui->pbLoadToCloud->show();
        ui->labelAddFiles->setText(stepCaption(2));
        ui->labelcerts->setText(stepCaption(3, recipientsTitle));
    } else if (key == QLatin1String("Sign")) {
        showPage(ui->sign, tr("Подписать"));
        ui->pbLoadToCloud->show();
    } else if (key == QLatin1String("Cosign")) {
        showPage(ui->Cosign, tr("Подписать"));
        ui->labelAddingSettings->hide();
        ui->pbLoadToCloud->show();
    } else if (key == QLatin1String("Countersign")) {
        showPage(ui->Countersign, tr("Заверить"));
        ui->labelAddingSettings->hide();
        ui->pbLoadToCloud->show();
    } else if (key == QLatin1String("Crypt")) {
        showPage(ui->crypt, tr("Зашифровать"));
        hideCertificateChoice();
        for (QWidget* option : cryptOptions)
            option->show();
        ui->pbLoadToCloud->show();
        ui->labelAddFiles->setText(stepCaption(2));
        ui->labelAddingSettings->setText(stepCaption(3, settingsTitle));
        ui->labelcerts->setText(stepCaption(4, recipientsTitle));
    } else if (key == QLatin1String("Decrypt") || key == QLatin1String("CheckSign")) {
        showPage(key == QLatin1String("Decrypt") ? ui->decrypt : ui->checkSign,
                 key == QLatin1String("Decrypt") ? tr("Расшифровать") : tr("Проверить"));
        hideCertificateChoice();
        ui->labelAddFiles->setText(stepCaption(2));
        ui->labelAddingSettings->setText(stepCaption(3, settingsTitle));
    } else if (key == QLatin1String("settings")) {
        ui->stackedWidget->setCurrentWidget(ui->settings);
        ui->pbCreate->hide();
        ui->labelAddingSettings->hide();
        ui->frame->hide();
        hideCertificateChoice();
        ui->labelPickOperation->setText(
            QStringLiteral("<html><head/><body><p><span style=\" font-weight:600;\">%1</span></p></body></html>")
                .arg(tr("Выберите операцию")));
    } else if (key == QLatin1String("ufssp")) {
        showPage(ui->ufssp, tr("Сформировать"));
        ui->pbLoadToCloud->show();
    } else if (key == QLatin1String("CheckCert")) {
        showPage(ui->CheckCert, tr("Проверить"));
        ui->labelAddingSettings->hide();
        hideCertificateChoice();
        ui->labelAddFiles->setText(stepCaption(2));
    }
}
