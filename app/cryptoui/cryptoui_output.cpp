// Output helpers shared by the workers (writing an output, the success box, the Base64 armour) and the extension
// combos of the signature and encryption pages.
#include "cryptoui.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "outputfile.h"
#include "ui_cryptoUI.h"
#include "writefailure.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

#include <cstdio>

namespace {

QByteArray armorWith(const QByteArray& der, const QString& label)
{
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    if (!plugin) {
        std::fputs("Error: Crypto provider is not installed\n", stderr);
        return QByteArray();
    }
    return plugin->armor(der, label);
}

// The last item of an extension combo lets the user type an extension of their own.
void followOtherItem(QComboBox* combo, int idx, int otherItem)
{
    if (idx == otherItem) {
        combo->setEditable(true);
        // What the user types stays the combo's text and never becomes an item of its own.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setItemText(otherItem, QString());
        combo->lineEdit()->clear();
    } else {
        combo->setEditable(false);
        combo->setItemText(otherItem, QCoreApplication::translate("CryptoUI", "Другое..."));
    }
}

}  // namespace

QString CryptoUI::askTarget(const QString& path)
{
    QString target = path;
    while (QFile::exists(target)) {
        target = DialogSeam::getSaveFileName(this, tr("Файл с таким именем уже существует. Перезаписать файл?"), target,
                                             QStringLiteral(" *.*"));
        if (target.isEmpty() || !isOperationRunning()
            || !m_writtenOutputs.contains(QFileInfo(target).canonicalFilePath()))
            return target;
        // An output of this same run came from another document of the same name: replacing it would lose it.
        DialogSeam::critical(this, tr("Ошибка"),
                             tr("Файл %1 уже создан этой операцией из другого документа с таким же именем. "
                                "Выберите другое имя.")
                                 .arg(target),
                             QMessageBox::Ok);
    }
    return target;
}

bool CryptoUI::saveOutput(QString path, QByteArray data, bool* declined)
{
    const QString target = askTarget(path);
    if (target.isEmpty()) {
        if (declined)
            *declined = true;
        else
            m_lastFailure = tr("файл %1 уже есть, замена отменена").arg(path);
        return false;
    }
    QString reason;
    if (!writeOutputFile(target, data, &reason)) {
        documentError(writeFailedText(target, reason));
        return false;
    }
    m_writtenOutputs.insert(QFileInfo(target).canonicalFilePath());
    m_run.addWritten(target);
    return true;
}

void CryptoUI::showSuccess(QString text)
{
    QMessageBox box(QMessageBox::NoIcon, tr("Нимбо фарлон"), text, QMessageBox::Ok, this,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setIconPixmap(QPixmap(QStringLiteral(":/icons/icon_green_checkmark.png")));
    DialogSeam::exec(&box);
}

QByteArray CryptoUI::armorSigned(QByteArray der, bool withHeaders)
{
    return armorWith(der, withHeaders ? QStringLiteral("PKCS7 SIGNED") : QString());
}

QByteArray CryptoUI::armorEncrypted(QByteArray der, bool withHeaders)
{
    return armorWith(der, withHeaders ? QStringLiteral("PKCS7 ENCRYPTED") : QString());
}

void CryptoUI::onSignExtentionIndexChanged(int idx)
{
    followOtherItem(ui->cbExtention, idx, 2);
}

void CryptoUI::onCryptExtentionIndexChanged(int idx)
{
    followOtherItem(ui->cbExtention_2, idx, 1);
}
