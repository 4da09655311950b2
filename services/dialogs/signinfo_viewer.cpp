// The signed-content pane of the signature report: PDF pages, HTML and text, pictures with zoom and rotation, ZIP
// entry names; and "Открыть файл..." with the user's own program.
#include "signinfo.h"

#include "desktopopener.h"
#include "filetext.h"
#include "pdfpagesview.h"
#include "ui_signinfo.h"
#include "ziphelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QTextBrowser>
#include <QTextEdit>

namespace {

// The whole file as text in its own encoding; false when it cannot be read.
bool readText(const QString& path, filetext::Kind kind, QString* text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = filetext::decode(file.readAll(), kind);
    return true;
}

}  // namespace

void SignInfo::showContent()
{
    m_ui->dockWidget->setMinimumWidth(600);
    m_ui->dockWidget->hide();
    m_ui->gb_buttons->hide();
    const QFileInfo info(m_dataFilePath);
    if (m_dataFilePath.isEmpty() || !info.isFile())
        return;

    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("doc") || suffix == QLatin1String("xls") || suffix == QLatin1String("csv")) {
        // No viewer for office documents on this system: the pane stays hidden.
        return;
    }
    if (suffix == QLatin1String("pdf")) {
        auto* view = new PdfPagesView;
        view->setObjectName(QStringLiteral("pdfView"));
        if (!view->load(m_dataFilePath)) {
            delete view;
            return;
        }
        showInPane(view);
    } else if (suffix == QLatin1String("html") || suffix == QLatin1String("htm")) {
        QString text;
        if (!readText(m_dataFilePath, filetext::Kind::Html, &text))
            return;
        auto* browser = new QTextBrowser;
        browser->setObjectName(QStringLiteral("htmlView"));
        // A link inside the signed page must not replace what the pane shows with some other file.
        browser->setOpenLinks(false);
        browser->setHtml(text);
        showInPane(browser);
    } else if (suffix == QLatin1String("txt") || suffix == QLatin1String("xml")) {
        QString text;
        const filetext::Kind kind = suffix == QLatin1String("xml") ? filetext::Kind::Xml : filetext::Kind::Plain;
        if (!readText(m_dataFilePath, kind, &text))
            return;
        auto* edit = new QTextEdit;
        edit->setObjectName(QStringLiteral("textView"));
        edit->setReadOnly(true);
        // As plain text: the pane shows the signed bytes, never markup they might hold.
        edit->setPlainText(text);
        showInPane(edit);
    } else if (suffix == QLatin1String("png") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("jpg")
               || suffix == QLatin1String("bmp") || suffix == QLatin1String("gif")) {
        showPicture();
    } else if (suffix == QLatin1String("zip")) {
        QFile file(m_dataFilePath);
        if (!file.open(QIODevice::ReadOnly))
            return;
        // Only the names are shown, so nothing is unpacked.
        const QStringList names = zipEntryNames(file.readAll());
        if (names.isEmpty())
            return;
        auto* list = new QListWidget;
        list->setObjectName(QStringLiteral("archiveList"));
        list->addItems(names);
        showInPane(list);
        m_ui->dockWidget->setWindowTitle(tr("Содержимое архива"));
    }
}

void SignInfo::showInPane(QWidget* viewer)
{
    m_ui->verticalLayout_4->addWidget(viewer);
    m_ui->dockWidget->show();
}

void SignInfo::showPicture()
{
    const QImage image(m_dataFilePath);
    if (image.isNull()) {
        m_ui->gb_buttons->hide();
        return;
    }
    m_ui->gb_buttons->show();
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("imageArea"));
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("imageLabel"));
    label->setBackgroundRole(QPalette::Base);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    label->setScaledContents(true);
    area->setWidget(label);
    m_imageArea = area;
    m_imageLabel = label;
    label->setPixmap(QPixmap::fromImage(image));
    label->adjustSize();
    showInPane(area);
}

void SignInfo::onZoomInButtonClicked()
{
    if (!m_imageLabel || m_zoomFactor > 3.0)
        return;
    m_zoomFactor *= 1.25;
    scaleImage();
}

void SignInfo::onZoomOutButtonClicked()
{
    if (!m_imageLabel || m_zoomFactor < 0.2)
        return;
    m_zoomFactor *= 0.8;
    scaleImage();
}

void SignInfo::onRotateLeftButtonClicked()
{
    if (!m_imageLabel)
        return;
    m_imageLabel->setPixmap(m_imageLabel->pixmap(Qt::ReturnByValue).transformed(QTransform().rotate(-90)));
    scaleImage();
}

void SignInfo::onRotateRightButtonClicked()
{
    if (!m_imageLabel)
        return;
    m_imageLabel->setPixmap(m_imageLabel->pixmap(Qt::ReturnByValue).transformed(QTransform().rotate(90)));
    scaleImage();
}

// The label follows the pixmap's size times the zoom factor; it scales its contents to that size.
void SignInfo::scaleImage()
{
    const QSize size = m_imageLabel->pixmap(Qt::ReturnByValue).size();
    m_imageLabel->resize(qRound(size.width() * m_zoomFactor), qRound(size.height() * m_zoomFactor));
}

void SignInfo::onViewDataButtonClicked()
{
    if (!DesktopOpener::openUrl(QUrl::fromLocalFile(m_dataFilePath)))
        qWarning("Failed to open %s with the desktop's program.", qUtf8Printable(m_dataFilePath));
}
