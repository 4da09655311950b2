// The certificate check report: whether a certificate file holds a qualified certificate, when it ends, what its
// chain check found, with links to the certificate itself and to the replacement page.
#pragma once

#include <QDate>
#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class CertCheckReport;
}

class CertCheckReport : public QDialog
{
    Q_OBJECT

public:
    // What the checks of one certificate file found.
    struct Findings
    {
        QString certificatePath;
        QDate endDate;
        QString chainReport;
        bool qualified = false;
        QString ruleReport;
        QString issuerLabel;
    };

    CertCheckReport(const Findings& findings, const QString& replaceUrl, QWidget* parent = nullptr);
    ~CertCheckReport() override;

    // The report as rich text.
    static QString reportText(const Findings& findings, const QString& replaceUrl);

public slots:
    // Opens a link of the report: the certificate file in the certificate viewer (waiting until the viewer is
    // closed), the replacement page in the browser; any other target is ignored.
    void openCertificateLink(const QString& link);

private:
    // The size that shows the whole report: the form's width, wider while the text is taller than the screen, and
    // the text's height; the screen's height at most, the report then scrolls.
    void fitToReport();

    std::unique_ptr<Ui::CertCheckReport> m_ui;
    QString m_certificatePath;
    QString m_replaceUrl;
    bool m_viewerOpen;
};
