// Rutoken administration dialog: devices, login and logout, PIN change, and the certificates and keys of a device.
#include "rutokenadmin.h"
#include "ui_rutokenadmin.h"

#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "outputfile.h"
#include "pkcs11rutoken.h"
#include "tokenfailure.h"
#include "types.h"
#include "uistate.h"
#include "writefailure.h"

#include <QFileInfo>
#include <QListWidgetItem>
#include <QPushButton>

#include <string.h>

namespace {

// A PIN field's text as the token layer takes it; the field is emptied by the caller.
std::string pinText(const QLineEdit* edit)
{
    // The PIN is copied into the std::string that the token layer takes.
    QByteArray utf8 = edit->text().toUtf8();
    std::string pin(utf8.constData(), static_cast<size_t>(utf8.size()));
    // explicit_bzero, unlike a plain memset, is not dropped as a dead store, so this temporary
    // buffer is wiped before it is freed.
    explicit_bzero(utf8.data(), static_cast<size_t>(utf8.size()));
    return pin;
}

// What the user is told when the PIN change fails with this code.
QString changePinError(CK_RV rv)
{
    // CKR_PIN_INCORRECT and CKR_PIN_INVALID share one message; any code but these three gets the
    // generic one.
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID)
        return RutokenAdmin::tr("Не верный пин");
    if (rv == CKR_PIN_LEN_RANGE)
        return RutokenAdmin::tr("Некорректная длина пина");
    return RutokenAdmin::tr("Не удалось сменить пин");
}

}  // namespace

RutokenAdmin::RutokenAdmin(QWidget* parent) : QDialog(parent), m_ui(new Ui::RutokenAdmin)
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Pre-filled from saved UI state; clearPins empties it after the first login or PIN change.
    m_ui->lePin->setText(UiStateSettings().value(UiState::RutokenDefaultPin).toString());

    connect(m_ui->pbOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->pbUpdate, &QPushButton::clicked, this, &RutokenAdmin::updateDevices);
    // QOverload picks the int form of currentIndexChanged, which Qt 5 also offers with a QString
    // argument.
    connect(m_ui->cbDevice, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &RutokenAdmin::onDeviceChanged);
    connect(m_ui->pbChangePin, &QPushButton::clicked, this, &RutokenAdmin::onChangePinClicked);
    connect(m_ui->pbLogin, &QPushButton::clicked, this, &RutokenAdmin::onLoginClicked);
    connect(m_ui->pbLogout, &QPushButton::clicked, this, &RutokenAdmin::onLogoutClicked);
    connect(m_ui->pbSaveCert, &QPushButton::clicked, this, &RutokenAdmin::onSaveCertClicked);
    // Both delete buttons share one slot, which tells them apart through sender().
    connect(m_ui->pbDeleteCert, &QPushButton::clicked, this, &RutokenAdmin::onDeleteClicked);
    connect(m_ui->pbDeletePrivKey, &QPushButton::clicked, this, &RutokenAdmin::onDeleteClicked);
    // Runs before updateDevices, so the first listing already shows every device logged out, with
    // no keys listed.
    logOutEverySlot();
    updateDevices();
}

RutokenAdmin::~RutokenAdmin() = default;

PKCS11* RutokenAdmin::tokenOrError()
{
    // Looked up on each call, so a missing token layer is reported when the user acts.
    PKCS11* token = CryptPluginWrapper::instance()->pkcs11(RUTOKEN);
    if (!token) {
        qCritical("CryptPluginWrapper::instance()->pkcs11(Types::RUTOKEN) = 0");
        DialogSeam::critical(this, tr("Ошибка"), tr("Произошла внутренняя ошибка"));
    }
    return token;
}

bool RutokenAdmin::selectedSlot(unsigned long& slot) const
{
    const int index = m_ui->cbDevice->currentIndex();
    // −1 means the device list is empty; slot is then left untouched.
    if (index < 0)
        return false;
    // The slot was stored as qulonglong item data by updateDevices.
    slot = m_ui->cbDevice->itemData(index).toULongLong();
    return true;
}

void RutokenAdmin::logOutEverySlot()
{
    // Unlike tokenOrError, this stays silent when there is no token layer.
    PKCS11* token = CryptPluginWrapper::instance()->pkcs11(RUTOKEN);
    if (!token)
        return;
    // Slots that are not logged in are left alone.
    for (CK_SLOT_ID slot : token->getSlotList()) {
        if (token->isLoggedIn(slot))
            token->logout(slot);
    }
}

void RutokenAdmin::refreshLists()
{
    // The device-change handler is re-run to rebuild both lists for the current device.
    onDeviceChanged(m_ui->cbDevice->currentIndex());
}

void RutokenAdmin::clearPins()
{
    m_ui->lePin->clear();
    m_ui->leOldPin->clear();
    m_ui->leNewPin->clear();
}

void RutokenAdmin::updateDevices()
{
    // dynamic_cast gives null when the token object is not a PKCS11rutoken, and the device list
    // then keeps its old entries.
    auto* rutoken = dynamic_cast<PKCS11rutoken*>(tokenOrError());
    if (!rutoken)
        return;
    // Clearing a non-empty list emits currentIndexChanged with −1, which empties both lists;
    // adding the first item then selects index 0 and fills them again.
    m_ui->cbDevice->clear();
    for (CK_SLOT_ID slot : rutoken->getSlotList()) {
        TOKEN_INFO_EXTENDED info;
        // When the extended info cannot be read, the model stays empty.
        const QString model = rutoken->getTokenInfoExtended(slot, &info) == CKR_OK
                                  ? QString::fromStdWString(PKCS11rutoken::modelName(info))
                                  : QString();
        // The model name is passed through tr as a key, so a translation can replace it; an empty
        // model leaves only the slot part.
        const QString name = model.isEmpty() ? QString() : tr(model.toUtf8().constData());
        // Example: model "M" on slot 3 gives the entry "M #3", with 3 kept as its data.
        m_ui->cbDevice->addItem(name + QStringLiteral(" #%1").arg(slot), QVariant::fromValue<qulonglong>(slot));
    }
}

void RutokenAdmin::onDeviceChanged(int idx)
{
    PKCS11* token = CryptPluginWrapper::instance()->pkcs11(RUTOKEN);
    m_ui->lwCerts->clear();
    m_ui->lwKey->clear();
    // The lists are emptied before the checks, so a bad index or a missing token leaves them empty
    // rather than stale.
    if (!token || idx < 0 || idx >= m_ui->cbDevice->count())
        return;
    const CK_SLOT_ID slot = m_ui->cbDevice->itemData(idx).toULongLong();
    // Each object's label becomes the item text and its identifier goes under UserRole, where save
    // and delete read it back.
    const auto addItems = [](QListWidget* list, const QList<QPair<QString, QByteArray>>& objects) {
        for (const auto& object : objects) {
            auto* item = new QListWidgetItem(object.first, list);
            item->setData(Qt::UserRole, object.second);
        }
    };
    addItems(m_ui->lwCerts, token->listCertificates(slot));
    // Private keys are listed only after login; otherwise a single hint row with no UserRole data
    // stands in, which onDeleteClicked refuses.
    if (token->isLoggedIn(slot))
        addItems(m_ui->lwKey, token->listPrivKeys(slot));
    else
        m_ui->lwKey->addItem(tr("Необходимо выполнить вход на устройство"));
}

void RutokenAdmin::onLoginClicked()
{
    PKCS11* token = tokenOrError();
    unsigned long slot = 0;
    if (!token || !selectedSlot(slot))
        return;
    // Logged out first, so the module checks the typed PIN even when the device was logged in.
    token->logout(slot);
    // pinText runs before clearPins, so the typed PIN is read before the field is emptied.
    const CK_RV rv = token->login(slot, pinText(m_ui->lePin));
    // The fields are emptied whatever the outcome, so a PIN never stays on screen after an
    // attempt.
    clearPins();
    // Refreshed before the error box, so keys appear at once after success and are gone after
    // failure.
    refreshLists();
    if (rv != CKR_OK) {
        DialogSeam::critical(
            this, tr("Ошибка"),
            tr("Не удалось выполнить вход на устройство") + QLatin1Char('\n') + tokenFailureReason(rv));
        // The raw code is logged in hex; the user sees tokenFailureReason's text for it.
        qCritical("Error login 0x%lX", rv);
    }
}

void RutokenAdmin::onLogoutClicked()
{
    PKCS11* token = tokenOrError();
    unsigned long slot = 0;
    if (!token || !selectedSlot(slot))
        return;
    // A failed logout is only logged; the lists are refreshed either way.
    const CK_RV rv = token->logout(slot);
    if (rv != CKR_OK)
        qCritical("Error logout 0x%lX", rv);
    refreshLists();
}

void RutokenAdmin::onChangePinClicked()
{
    PKCS11* token = tokenOrError();
    unsigned long slot = 0;
    if (!token || !selectedSlot(slot))
        return;
    // Old and new PIN are both read before clearPins empties all three fields.
    const CK_RV rv = token->changePin(slot, pinText(m_ui->leOldPin), pinText(m_ui->leNewPin));
    clearPins();
    if (rv == CKR_OK) {
        DialogSeam::information(this, tr("Нимбо.подпись"), tr("Пин успешно изменен"));
    } else {
        DialogSeam::critical(this, tr("Ошибка"), changePinError(rv));
        qCritical("Error change pin 0x%lX", rv);
    }
    // Refreshed after the message in both cases, since the login state may have changed.
    refreshLists();
}

void RutokenAdmin::onSaveCertClicked()
{
    PKCS11* token = tokenOrError();
    if (!token)
        return;
    // Checked after the token lookup, so without a token layer the internal-error box appears
    // instead of this hint.
    const QListWidgetItem* item = m_ui->lwCerts->currentItem();
    unsigned long slot = 0;
    if (!item || !selectedSlot(slot)) {
        DialogSeam::information(this, tr("Нимбо.подпись"), tr("Сначала необходимо выбрать сертификат из списка"));
        return;
    }
    // The certificate's identifier, stored by onDeviceChanged, selects the object on the device.
    const QByteArray id = item->data(Qt::UserRole).toByteArray();
    const QByteArray der = token->certificateValue(slot, id);
    // An empty value is treated as a failed read.
    if (der.isEmpty()) {
        DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось сохранить сертификат"));
        return;
    }
    const QString folder =
        DialogSeam::getExistingDirectory(this, tr("Выберите директорию для сохранения сертификата"), QString());
    // Cancelling the folder choice ends silently.
    if (folder.isEmpty())
        return;
    // Example: identifier bytes 0A 1B in folder /tmp give /tmp/0a1b.cer, since toHex writes lower
    // case.
    QString path = folder + QLatin1Char('/') + QString::fromLatin1(id.toHex()) + QStringLiteral(".cer");
    if (QFileInfo::exists(path)) {
        // Only an existing name leads to a second prompt, which suggests that same path, so
        // confirming it overwrites the file.
        path = DialogSeam::getSaveFileName(this, tr("Файл с таким именем уже существует. Перезаписать файл?"), path,
                                           QStringLiteral(" *.cer"));
        if (path.isEmpty())
            return;
    }
    QString reason;
    // writeOutputFile fills reason, which writeFailedText puts into the message.
    if (!writeOutputFile(path, der, &reason)) {
        DialogSeam::critical(this, tr("Ошибка"), writeFailedText(path, reason));
        return;
    }
    DialogSeam::information(this, tr("Нимбо.подпись"), tr("Сертификат сохранен в файл \n%1").arg(path));
}

void RutokenAdmin::onDeleteClicked()
{
    PKCS11* token = tokenOrError();
    if (!token)
        return;
    // sender() is null when the slot is called directly rather than through a signal.
    const auto* button = qobject_cast<QPushButton*>(sender());
    if (!button) {
        qCritical("Internal error");
        return;
    }
    unsigned long slot = 0;
    if (!selectedSlot(slot))
        return;
    const QListWidgetItem* item = nullptr;
    // Certificate by default; only the private-key branch changes it.
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    if (button == m_ui->pbDeleteCert) {
        item = m_ui->lwCerts->currentItem();
        if (!item) {
            DialogSeam::information(this, tr("Нимбо.подпись"), tr("Сначала необходимо выбрать сертификат из списка"));
            return;
        }
    } else if (button == m_ui->pbDeletePrivKey) {
        item = m_ui->lwKey->currentItem();
        objectClass = CKO_PRIVATE_KEY;
        // Null data marks the login hint row, which has no identifier.
        if (!item || item->data(Qt::UserRole).isNull()) {
            DialogSeam::information(this, tr("Нимбо.подпись"),
                                    tr("Сначала необходимо выбрать закрытый ключ из списка"));
            return;
        }
    } else {
        qCritical("Unknown sender");
        DialogSeam::critical(this, tr("Ошибка"), tr("Произошла внутренняя ошибка"));
        return;
    }

    const QByteArray id = item->data(Qt::UserRole).toByteArray();
    const QString object = objectClass == CKO_CERTIFICATE ? tr("Сертификат: %1") : tr("Закрытый ключ: %1");
    QMessageBox ask(QMessageBox::Warning, tr("Предупреждение"),
                    tr("Внимание! Это действие необратимо! Вы уверены, что хотите продолжить?") + QStringLiteral("\n\n")
                        + object.arg(item->text()),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    // Plain text, so an object label holding markup is shown as typed.
    ask.setTextFormat(Qt::PlainText);
    ask.button(QMessageBox::Ok)->setText(tr("Удалить"));
    ask.button(QMessageBox::Cancel)->setText(tr("Отмена"));
    // Nothing is erased by an Enter typed out of habit: only a click on "Удалить" deletes.
    ask.setDefaultButton(QMessageBox::Cancel);
    ask.setEscapeButton(QMessageBox::Cancel);
    const int answer = DialogSeam::exec(&ask);
    // The clicked button decides when there is one; otherwise the exec result is compared with Ok.
    const bool confirmed =
        ask.clickedButton() ? ask.clickedButton() == ask.button(QMessageBox::Ok) : answer == QMessageBox::Ok;
    if (!confirmed)
        return;

    // Deletion happens only after confirmation; a failure is logged with its code and reported
    // with a generic message.
    const CK_RV rv = token->destroyObjectById(slot, objectClass, id);
    if (rv != CKR_OK) {
        qCritical("destroyObjectById failed 0x%lX", rv);
        DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось выполнить операцию"));
    }
    // Refreshed even after a failure, so the lists show what the device holds now.
    refreshLists();
}
