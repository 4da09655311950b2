// The signature report dialog: a verification report as a tree of signatures with their details, a printed form of
// it, the signed content beside the tree, and in countersignature mode the choice of the signature to certify.
#pragma once

#include "certcopyfolder.h"
#include "cryptplugin.h"

#include <QDialog>
#include <QModelIndex>
#include <QSet>
#include <QString>
#include <memory>

class QLabel;
class QScrollArea;

namespace Ui {
class SignInfo;
}

class SignInfo : public QDialog
{
    Q_OBJECT

public:
    // fileName: the name shown for the checked file (the signature file's complete base name). report: the result
    // of CryptPlugin::verify. dataFilePath: a file holding the signed content for the viewer pane and "Открыть
    // файл..." (empty for none). viewOnly: true for the report, false to choose the signature that a new
    // countersignature will certify; a report with an error always opens as a report.
    SignInfo(const QString& fileName, const VerifyReport& report, const QString& dataFilePath, bool viewOnly,
             QWidget* parent = nullptr);
    // Removes the certificate copies whose links the user opened.
    ~SignInfo() override;

    // After exec() in countersignature mode: the chosen signature's index in the message (from 0), -1 when none was
    // accepted.
    int selectedSignature() const;
    // The scale of the picture in the viewer pane (1.0 at start).
    double zoomFactor() const;

    // Closes the dialog; a report the user saw remembers the width of its tree pane for the next one.
    void done(int result) override;

    // What keeps a report from reading as wholly right, in a few words: the error of a signature that does not
    // verify, a countersignature's failure, or a signer whose certificate is not fully trusted; empty when there is
    // none. *onlyTrust tells that the signature values are right and only the trust is wanting.
    static QString problemOf(const VerifyReport& report, bool* onlyTrust = nullptr);

private slots:
    void onCertLinkClicked(const QString& link);
    void onOkClicked();
    void onPrintButtonClicked();
    void onViewDataButtonClicked();
    void onZoomInButtonClicked();
    void onZoomOutButtonClicked();
    void onRotateLeftButtonClicked();
    void onRotateRightButtonClicked();
    void updateScrollArea(const QModelIndex& index);

private:
    void showSuccess();
    // Every signature value is right, but a certificate of a signer or countersigner has a chain report.
    void showUntrusted(int count);
    void showError(const QString& error);
    void fillSignTree();
    QLabel* lineLabel(const QString& line);
    QString printPage() const;
    void showContent();
    void showInPane(QWidget* viewer);
    void showPicture();
    void scaleImage();
    void arrangePanes();
    // Lowers what the left pane needs at least to the given width where the verdict can wrap into more lines.
    void fitPaneMinimum(int widest);
    int linesWidth(bool shownOnly) const;
    int tallestSignerHeight() const;

    std::unique_ptr<Ui::SignInfo> m_ui;
    VerifyReport m_report;
    QSet<QString> m_openedCertFiles;
    bool m_viewOnly;
    int m_selectedSignature;
    QString m_dataFilePath;
    QLabel* m_imageLabel;
    QScrollArea* m_imageArea;
    double m_zoomFactor;
    // The link targets the report's own lines carry: the only ones a click may open.
    QSet<QString> m_reportLinks;
    // Copies named ".cer" for the viewer, in a private folder removed with the dialog.
    CertCopyFolder m_viewerCopies;
};
