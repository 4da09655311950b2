// The operation list, its visibility settings page and the page set-up per operation.
#include "operation.h"

#include "cryptoui.h"
#include "ui_cryptoUI.h"
#include "uistate.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString translated(const char* text)
{
    return QCoreApplication::translate("CryptoUI", text);
}

// A step caption: the number in grey, then the title in bold.
QString stepCaption(int number, const QString& title = QString())
{
    QString html = QStringLiteral(
                       "<html><head/><body><p><span style=\" font-size:14pt; font-weight:600; "
                       "color:#646464;\">%1</span>")
                       .arg(number);
    if (!title.isEmpty())
        html += QStringLiteral("<span style=\" font-weight:600;\"> %1</span>").arg(title);
    return html + QStringLiteral("</p></body></html>");
}

// The rows with a check box on the settings page, in their order there.
std::vector<const Operation*> settingsBoxes()
{
    std::vector<const Operation*> boxes;
    for (const Operation& operation : CryptoUI::operationTable()) {
        if (operation.visibilityKey)
            boxes.push_back(&operation);
    }
    std::sort(boxes.begin(), boxes.end(),
              [](const Operation* a, const Operation* b) { return a->settingsPlace < b->settingsPlace; });
    return boxes;
}

}  // namespace

void CryptoUI::fillCryptoTypeComboBox(QString i_sSelectedItem)
{
    QComboBox* list = ui->cbCryptoType;
    const QVariant before = list->currentData(Qt::UserRole);
    {
        // The list passes through other current items while it is rebuilt; only the final one sets up the page.
        const QSignalBlocker blocker(list);
        UiStateSettings state;
        // The rows of a section shown by their visibility values; a value not yet written becomes 1.
        const auto appendVisible = [this, &state, list](Operation::Section section) {
            for (const Operation& operation : operationTable()) {
                if (operation.section != section)
                    continue;
                if (operation.visibilityKey && !state.operationShown(operation.visibilityKey)
                    && m_requestedHiddenKey != QLatin1String(operation.key))
                    continue;
                list->addItem(translated(operation.text), QLatin1String(operation.key));
            }
        };
        list->clear();
        appendVisible(Operation::Section::Profile);
        list->insertSeparator(list->count());
        appendVisible(Operation::Section::Operation);
        const int settingsStart = list->count();
        appendVisible(Operation::Section::Settings);
        list->insertSeparator(settingsStart);
        list->setMaxVisibleItems(list->count());

        const auto indexOf = [list](const QString& key) {
            return list->findData(key, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        };
        // The operation asked for, else the last one used, else the usual first one. One the list does not show
        // (hidden in the settings, or unknown) gives way to the usual one, else to the first one listed: the page is
        // never left on none, whose button would do nothing.
        const QString usual = QStringLiteral("CheckCert");
        QString selected = i_sSelectedItem;
        if (selected.isEmpty())
            selected = state.value(UiState::LastItem).toString();
        int index = indexOf(selected.isEmpty() ? usual : selected);
        if (index < 0)
            index = indexOf(usual);
        for (int i = 0; index < 0 && i < list->count(); ++i) {
            if (!list->itemData(i, Qt::UserRole).toString().isEmpty())
                index = i;
        }
        list->setCurrentIndex(index);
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
    UiStateSettings state;
    auto* layout = new QVBoxLayout;
    layout->addWidget(new QLabel(tr("Выберите пункты для отображения в общем списке меню:"), this));
    for (const Operation* operation : settingsBoxes()) {
        auto* box = new QCheckBox(translated(operation->text), this);
        box->setChecked(state.operationShown(operation->visibilityKey));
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
    // What is shown is the settings' choice again.
    m_requestedHiddenKey.clear();
    {
        UiStateSettings state;
        for (const Operation* operation : settingsBoxes()) {
            if (box->text() == translated(operation->text)) {
                state.setOperationShown(operation->visibilityKey, checkState == Qt::Checked);
                break;
            }
        }
    }
    fillCryptoTypeComboBox(ui->cbCryptoType->currentData(Qt::UserRole).toString());
}

void CryptoUI::onCurrentIndexChanged(int idx)
{
    ui->cbExtention->setCurrentIndex(0);
    ui->pbLoadToCloud->hide();
    ui->labelPickOperation->setText(stepCaption(1, tr("Выберите операцию")));

    const Operation* operation = findOperation(ui->cbCryptoType->itemData(idx, Qt::UserRole).toString());
    if (!operation) {
        ui->labelContainer->show();
        ui->editContainer->show();
        ui->labelAddingSettings->show();
        ui->pbCreate->show();
        ui->frame->show();
        ui->labelAddFiles->setText(stepCaption(3));
        ui->labelAddingSettings->setText(stepCaption(4, tr("Дополнительные настройки")));
        return;
    }

    ui->stackedWidget->setCurrentWidget(ui.get()->*operation->page);
    ui->pbCreate->setVisible(operation->buttonText != nullptr);
    if (operation->buttonText)
        ui->pbCreate->setText(translated(operation->buttonText));
    ui->labelContainer->setVisible(operation->has(Operation::Certificate));
    ui->editContainer->setVisible(operation->has(Operation::Certificate));
    ui->frame->setVisible(operation->has(Operation::Files));
    ui->labelAddingSettings->setVisible(operation->has(Operation::SettingsStep));
    ui->pbLoadToCloud->setVisible(operation->has(Operation::Cloud));

    // The steps are numbered in the order they are shown: operation, certificate, files, settings, recipients.
    int step = operation->has(Operation::Certificate) ? 3 : 2;
    ui->labelAddFiles->setText(stepCaption(step));
    if (operation->has(Operation::Files))
        ++step;
    ui->labelAddingSettings->setText(stepCaption(step, tr("Дополнительные настройки")));
    if (operation->has(Operation::SettingsStep))
        ++step;
    ui->labelcerts->setText(stepCaption(step, tr("Выберите сертификаты получателей")));

    if (ui.get()->*operation->page == ui->crypt) {
        // The widgets of the encryption page that a profile may leave out.
        for (QWidget* option : std::initializer_list<QWidget*>{ui->cbHeaders_2, ui->cbZipFiles_2, ui->label_extention_2,
                                                               ui->cbExtention_2, ui->label_3, ui->rb_Base64_3,
                                                               ui->rb_Der3, ui->cbRemoveFiles_crypt})
            option->setVisible(operation->has(Operation::CryptOptions));
    }
    if (operation->setUp)
        operation->setUp(*this);
}
