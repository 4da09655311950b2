// The dialog shown while the page is built on a machine without any personal certificate: a link that makes a
// self-signed certificate, a link to buy a qualified one, and "Продолжить".
#pragma once

#include <QDialog>

class NoCertificateDialog : public QDialog
{
    Q_OBJECT

public:
    // buyAddress: the page where a qualified certificate is bought.
    NoCertificateDialog(const QString& buyAddress, QWidget* parent = nullptr);

signals:
    // The self-signed certificate link was followed.
    void selfSignedAsked();
};
