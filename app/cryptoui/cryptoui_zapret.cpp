// The registry-service page: last dump date, the signed request and its result by hand, the requisites, and the
// automatic download that the page owns.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "autocheckthread.h"
#include "cryptplugin.h"
#include "dialogseam.h"
#include "dumparchive.h"
#include "operationguard.h"
#include "outputfile.h"
#include "plaintooltip.h"
#include "requisitesdialog.h"
#include "soaploader.h"
#include "ui_cryptoUI.h"
#include "uistate.h"
#include "writefailure.h"
#include "zapretrequisites.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

namespace {

// Local time in a fixed year-month-day hour:minute:second form, used for the "sent" and "received"
// labels.
QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Translated with an explicit context, so the parameterless lambdas below can use it without the
// page object.
QString productTitle()
{
    return QCoreApplication::translate("CryptoUI", "Нимбо.подпись");
}

}  // namespace

// The thread takes the period, certificate and save folder as they are now, and is not started
// here. Later changes reach it through the slots at the end of this file, and the auto-load
// checkbox starts and stops it.
void CryptoUI::startAutoCheck()
{
    autoCheckThread = new AutoCheckThread(ui->teLoadPeriod->time(), chosenProviderCert(), ui->leSavePath->text(), this);
    connect(autoCheckThread, &AutoCheckThread::log, this, &CryptoUI::log);
    // Told without a parent, like the prompt before it.
    connect(autoCheckThread, &AutoCheckThread::requisitesRefused, this,
            [] { DialogSeam::information(nullptr, productTitle(), tr("Операция отменена пользователем")); });
    // The timed request asks without a parent: the page may be anywhere by then.
    autoCheckThread->setRequisitesPrompt([] { return RequisitesDialog::ask(RequisitesDialog::TimedRequest, nullptr); });
}

void CryptoUI::stopAutoCheck()
{
    if (autoCheckThread)
        autoCheckThread->stop();
}

// A nonzero item data marks a token entry, which has no certificate context, so null is returned
// for it.
PCCERT_CONTEXT CryptoUI::chosenProviderCert() const
{
    if (ui->editContainer->currentData().toInt() != 0)
        return nullptr;
    // The list keeps its reference: the context lives until the list is filled again.
    return personalCerts.value(ui->editContainer->currentText()).get();
}

// *stopped starts true and becomes false only once a signature was actually attempted. So a
// refused token, a missing signer or a missing engine ends the request silently in the caller,
// while an empty signature with stopped false is shown there as a signing failure with *reason.
QByteArray CryptoUI::signZapretRequest(const QByteArray& document, bool* stopped, QString* reason)
{
    *stopped = true;
    const int tokenKey = ui->editContainer->currentData().toInt();
    if (tokenKey != 0) {
        const DocumentSigner signer = tokenSigner(tokenKey, ui->editContainer->currentText(), true);
        QByteArray signature;
        if (!signer)
            return QByteArray();
        // When the token signer fails, stopped stays true. A refusal with a reason is shown here,
        // so the caller shows nothing more.
        if (!signer(document, &signature, reason)) {
            if (!reason->isEmpty())
                showLoginRefused(*reason);
            return QByteArray();
        }
        *stopped = false;
        return signature;
    }
    CryptPlugin* engine = checkPersonalCert(false);
    if (!engine)
        return QByteArray();
    *stopped = false;
    SignParams params;
    // Requested with the signing time and detached, so the request document travels next to its
    // signature.
    params.detached = true;
    params.addSignTime = true;
    const QByteArray signature = engine->sign(document, params, nullptr);
    if (signature.isEmpty())
        *reason = engine->getLastError();
    return signature;
}

// Returns false when the loader reports no failure. Otherwise it shows the loader's failure text
// and returns true, so a handler can end in one condition.
bool CryptoUI::serviceFailed(const SoapLoader& soap)
{
    if (!soap.failed())
        return false;
    DialogSeam::critical(this, productTitle(), soap.failureText());
    return true;
}

void CryptoUI::onZapretSendRequestClicked()
{
    // When the guard does not take hold, the click does nothing.
    const OperationGuard running(this);
    if (!running)
        return;
    ZapretRequisites requisites = ZapretRequisites::load();
    // Requisites that are not complete are asked for first, then loaded again, so the document is
    // built from what the dialog left behind; a cancelled dialog ends the click.
    if (!requisites.isComplete()) {
        if (!RequisitesDialog::ask(RequisitesDialog::PageRequest, this))
            return;
        requisites = ZapretRequisites::load();
    }
    QString error;
    const QByteArray document = requisites.requestDocument(QDateTime::currentDateTime(), &error);
    if (document.isEmpty()) {
        DialogSeam::critical(this, productTitle(), error);
        return;
    }
    // The page can be destroyed while signing or the service call is under way, so self is checked
    // after each before ui is touched.
    QPointer<CryptoUI> self(this);
    bool stopped = false;
    QString reason;
    const QByteArray signature = signZapretRequest(document, &stopped, &reason);
    if (!self || stopped)
        return;
    if (signature.isEmpty()) {
        m_steps->showFailure(tr("Не удалось подписать файл"), QString(), reason);
        return;
    }

    SoapLoader soap;
    const SoapReply reply = soap.sendRequest(document, signature);
    if (!self || serviceFailed(soap) || !reply.isValid())
        return;
    const QString comment = reply.text(QStringLiteral("resultComment"));
    const QString code = reply.text(QStringLiteral("code"));
    if (reply.has(QStringLiteral("resultComment")))
        qDebug("comment: %s", qUtf8Printable(comment));
    // Both the comment and the code must be present. A false result flag shows the service's
    // comment as the error; only a success stores the code.
    if (comment.isEmpty() || code.isEmpty()) {
        DialogSeam::critical(this, productTitle(), tr("Произошла ошибка при выполнении операции"));
    } else if (!reply.flag(QStringLiteral("result"))) {
        DialogSeam::critical(this, productTitle(), comment);
    } else {
        // This stored code is what the get-result handler reads later.
        UiStateSettings().setValue(UiState::ZapretCode, code);
        DialogSeam::information(this, productTitle(), tr("%1\nКод запроса: %2").arg(comment, code));
        if (self)
            ui->label_requestSend->setText(tr("Запрос отправлен: %1").arg(nowText()));
    }
}

void CryptoUI::onZapretDumpDateClicked()
{
    const OperationGuard running(this);
    if (!running)
        return;
    QPointer<CryptoUI> self(this);
    SoapLoader soap;
    const SoapReply reply = soap.getLastDumpDateEx();
    if (!self)
        return;
    if (soap.failed())
        showDumpDateFailure(soap.failureText());
    if (serviceFailed(soap) || !reply.isValid())
        return;
    showDumpDates(reply);
}

// A pending query makes a second refresh a no-op. The handler clears the member before anything
// else, so a new refresh can start, and uses deleteLater because it runs inside the loader's own
// signal.
void CryptoUI::refreshDumpDates()
{
    if (dumpDateQuery)
        return;
    dumpDateQuery = new SoapLoader(this);
    connect(dumpDateQuery, &SoapLoader::lastDumpDateExReplied, this, [this](const SoapReply& reply) {
        SoapLoader* query = dumpDateQuery;
        dumpDateQuery = nullptr;
        query->deleteLater();
        if (!query->failed()) {
            showDumpDates(reply);
            return;
        }
        showDumpDateFailure(query->failureText());
    });
    dumpDateQuery->startLastDumpDateEx();
}

void CryptoUI::showDumpDateFailure(const QString& reason)
{
    // A date learnt before stays: it is still the last one known. Otherwise the field says the date is unknown,
    // short at the window's size; the reason is in its tip and the log pane.
    const QString unknown = tr("не удалось узнать (см. журнал)");
    // The unknown text replaces only an empty label or an earlier unknown text. A real date stays,
    // and the log line is emitted either way.
    if (ui->label_updated->text().isEmpty() || ui->label_updated->text() == unknown) {
        ui->label_updated->setText(unknown);
        ui->label_updated->setToolTip(plainToolTip(reason));
    }
    emit log(Message(tr("Реестр Роскомнадзора: не удалось узнать дату обновления. %1").arg(reason), 1));
}

void CryptoUI::showDumpDates(const SoapReply& reply)
{
    // An empty field leaves its label as it was. A new date also clears the failure tip set by
    // showDumpDateFailure.
    const QString updated = reply.localTimeText(QStringLiteral("lastDumpDate"));
    if (!updated.isEmpty()) {
        ui->label_updated->setText(updated);
        ui->label_updated->setToolTip(QString());
    }
    const QString urgently = reply.localTimeText(QStringLiteral("lastDumpDateUrgently"));
    if (!urgently.isEmpty())
        ui->label_urgently->setText(urgently);
}

void CryptoUI::onZapretGetResultClicked()
{
    const OperationGuard running(this);
    if (!running)
        return;
    // Without a code saved by a successful send, there is nothing to ask the service for.
    const QString code = UiStateSettings().value(UiState::ZapretCode).toString();
    if (code.isEmpty()) {
        DialogSeam::critical(this, productTitle(), tr("Не найден код запроса"));
        return;
    }
    QPointer<CryptoUI> self(this);
    SoapLoader soap;
    const SoapReply reply = soap.getResult(code);
    if (!self || serviceFailed(soap) || !reply.isValid())
        return;
    const QString comment = reply.text(QStringLiteral("resultComment"));
    qDebug("result code: %s", qUtf8Printable(reply.text(QStringLiteral("resultCode"))));
    const QByteArray archive = dumpArchive(reply);
    const bool ready = reply.flag(QStringLiteral("result"));
    // A dump announced without its archive is no dump: nothing would be worth saving.
    if ((comment.isEmpty() && archive.isEmpty()) || (ready && archive.isEmpty())) {
        DialogSeam::critical(this, productTitle(), tr("Произошла ошибка при выполнении операции"));
        return;
    }
    if (ready) {
        // The proposed name sits in the working directory and carries the current time, so
        // repeated downloads do not clash.
        const QString proposed =
            m_steps->workDir()
            + QStringLiteral("/Выгрузка_%1.zip")
                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss")));
        const QString path =
            DialogSeam::getSaveFileName(this, tr("Сохранить архив..."), proposed, tr("Zip архив (*.zip)"));
        if (!self)
            return;
        QString reason;
        // A cancelled save dialog is reported as a failed write. A successful write moves the
        // working directory to the archive's folder.
        if (path.isEmpty())
            DialogSeam::critical(this, productTitle(), tr("Не удалось записать в файл"));
        else if (writeOutputFile(path, archive, &reason))
            m_steps->setWorkDir(QFileInfo(path).absolutePath());
        else
            DialogSeam::critical(this, productTitle(), writeFailedText(path, reason));
    } else if (comment == QStringLiteral("запрос обрабатывается")) {
        // The in-progress reply returns before the label update, so "reply received" is set only
        // for a final answer.
        DialogSeam::information(this, productTitle(), comment);
        return;
    } else {
        DialogSeam::critical(this, productTitle(), tr("Результат обработки запроса:\n%1").arg(comment));
    }
    if (self)
        ui->label_replyReceive->setText(tr("Ответ получен: %1").arg(nowText()));
}

// The certificate is pushed first, so a start uses the current choice. A partially checked state
// changes neither the running state nor anything else apart from the group box.
void CryptoUI::onZapretAutoLoadStateChanged(int state)
{
    ui->gbAutoLoad->setEnabled(state == Qt::Checked);
    autoCheckThread->setCertificate(chosenProviderCert());
    if (state == Qt::Checked)
        autoCheckThread->start();
    else if (state == Qt::Unchecked)
        autoCheckThread->stop();
}

void CryptoUI::onZapretSetPathClicked()
{
    // A cancelled dialog leaves both the field and the thread's folder unchanged.
    const QString folder =
        DialogSeam::getExistingDirectory(this, tr("Выберите директорию для сохранения"), ui->leSavePath->text());
    if (folder.isEmpty())
        return;
    ui->leSavePath->setText(folder);
    autoCheckThread->setSaveDir(folder);
}

void CryptoUI::onZapretChangeSettingsClicked()
{
    // Opened only for editing; its result is not used here.
    RequisitesDialog::ask(RequisitesDialog::Edit, this);
}

void CryptoUI::onZapretPeriodChanged()
{
    // The new period is handed to the thread directly, whether or not it is running.
    autoCheckThread->setPeriod(ui->teLoadPeriod->time());
}
