// Helpers of the signing, certificate-check and cloud tests of the operations page: the user's answers to every
// dialog those roads open, and checks of their outputs with `openssl cms`.
#pragma once

#include "certwarningdialog.h"
#include "cryptouipage.h"
#include "pindialog.h"
#include "testutil.h"
#include "uploadedfilesdialog.h"
#include "uploadlinksdialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace signingtest {

// What the user answers, and what the dialogs showed.
struct Answers
{
    // PIN dialog: the PIN typed (accepted), how often it was asked, whether every field hid the PIN.
    QString pin;
    bool pinAccepted = true;
    int pinAsked = 0;
    bool pinHidden = true;
    // Warning dialog of the certificate check: its texts, its buttons ("|" between them, "*" after the default
    // one), the check box state the user leaves, the button.
    QStringList warnings;
    QStringList warningButtons;
    bool keepChecking = true;
    bool goOn = true;
    // Root question: its texts and the button.
    QStringList rootQuestions;
    QMessageBox::StandardButton rootAnswer = QMessageBox::Ok;
    // Cloud dialogs: the links of each links dialog, the label texts of each list dialog.
    QList<QStringList> linkDialogs;
    QList<QStringList> listDialogs;

    // The PIN, the warning and the cloud dialogs are answered by their class; message boxes are recorded in the
    // page's list and every other dialog's title in its dialog list.
    void install(cryptouitest::Page& page)
    {
        DialogSeam::setDialogAnswer([this, &page](QDialog* dialog) { return answer(page, dialog); });
        DialogSeam::setDialogAnswerFor<PinDialog>([this](PinDialog* dialog) { return answerPin(dialog); });
        DialogSeam::setDialogAnswerFor<CertWarningDialog>(
            [this](CertWarningDialog* dialog) { return answerWarning(dialog); });
        DialogSeam::setDialogAnswerFor<UploadLinksDialog>([this, &page](UploadLinksDialog* dialog) {
            QStringList links;
            for (QLineEdit* field : dialog->findChildren<QLineEdit*>())
                links << field->text();
            linkDialogs << links;
            page.dialogs << dialog->windowTitle();
            return int(QDialog::Accepted);
        });
        DialogSeam::setDialogAnswerFor<UploadedFilesDialog>([this, &page](UploadedFilesDialog* dialog) {
            QStringList labels;
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                if (!label->text().isEmpty())
                    labels << label->text();
            }
            listDialogs << labels;
            page.dialogs << dialog->windowTitle();
            return int(QDialog::Accepted);
        });
    }

    int answer(cryptouitest::Page& page, QDialog* dialog)
    {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            page.boxes.append(cryptouitest::Box{box->windowTitle(), box->text()});
            if (box->icon() == QMessageBox::Question) {
                rootQuestions << box->text();
                return int(rootAnswer);
            }
            return int(QMessageBox::Ok);
        }
        page.dialogs << dialog->windowTitle();
        return int(QDialog::Accepted);
    }

    int answerPin(PinDialog* dialog)
    {
        ++pinAsked;
        auto* field = dialog->findChild<QLineEdit*>();
        pinHidden = pinHidden && field && field->echoMode() == QLineEdit::Password;
        if (field)
            field->setText(pin);
        return pinAccepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
    }

    int answerWarning(CertWarningDialog* dialog)
    {
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            texts << label->text();
        warnings << texts.join(QLatin1Char('\n'));
        QStringList buttons;
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            buttons << button->text() + (button->isDefault() ? QStringLiteral("*") : QString());
        warningButtons << buttons.join(QLatin1Char('|'));
        if (auto* check = dialog->findChild<QCheckBox*>())
            check->setChecked(keepChecking);
        return goOn ? int(QDialog::Accepted) : int(QDialog::Rejected);
    }
};

// A page with the certificate check off, its dialogs answered by answers and its question for a folder by folder.
inline std::unique_ptr<cryptouitest::Page> newPage(Answers& answers, const QString& folder)
{
    auto page = std::make_unique<cryptouitest::Page>();
    page->page->certCheck = false;
    answers.install(*page);
    DialogSeam::setExistingDirectoryAnswer([folder](const QString&, const QString&, const QString&) { return folder; });
    return page;
}

// The DER inside our Base64 armour (with or without its BEGIN and END lines).
inline QByteArray unarmor(const QByteArray& text)
{
    QByteArray base64;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("-----"))
            base64 += line.trimmed();
    }
    return QByteArray::fromBase64(base64);
}

// `openssl cms -verify` of a DER signature against the test roots; a detached one with the content file. Returns the
// content openssl verified, null when it refused.
inline QByteArray opensslVerify(const QByteArray& der, const QString& contentFile = QString())
{
    QTemporaryDir dir;
    const QString sig = dir.filePath(QStringLiteral("sig.der"));
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    const QString roots = dir.filePath(QStringLiteral("roots.pem"));
    testutil::writeFile(sig, der);
    testutil::writeFile(roots, testutil::readFile(testutil::pki(QStringLiteral("root.pem")))
                                   + testutil::readFile(testutil::pki(QStringLiteral("accroot.pem"))));
    QStringList args{QStringLiteral("cms"),
                     QStringLiteral("-verify"),
                     QStringLiteral("-binary"),
                     QStringLiteral("-inform"),
                     QStringLiteral("DER"),
                     QStringLiteral("-in"),
                     sig,
                     QStringLiteral("-CAfile"),
                     roots,
                     QStringLiteral("-out"),
                     out};
    if (!contentFile.isEmpty())
        args << QStringLiteral("-content") << contentFile;
    const testutil::ProcessResult r = testutil::openssl(args);
    if (r.exitCode != 0) {
        qWarning("openssl cms -verify: %s", r.err.constData());
        return QByteArray();
    }
    const QByteArray content = testutil::readFile(out);
    return content.isNull() ? QByteArray("") : content;
}

// The printed structure of a DER CMS message (`openssl cms -cmsout -print`).
inline QString opensslPrint(const QByteArray& der)
{
    QTemporaryDir dir;
    const QString sig = dir.filePath(QStringLiteral("sig.der"));
    testutil::writeFile(sig, der);
    return QString::fromUtf8(
        testutil::openssl({QStringLiteral("cms"), QStringLiteral("-cmsout"), QStringLiteral("-print"),
                           QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), sig})
            .out);
}

}  // namespace signingtest
