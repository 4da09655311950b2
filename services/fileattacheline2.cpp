#include "fileattacheline2.h"

#include "plaintooltip.h"
#include "ui_fileattacheline2.h"

#include "dialogseam.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

FileAttacheLine2::FileAttacheLine2(const QString& fileName, const QString& filter, QWidget* parent)
    : QWidget(parent), m_filter(filter), ui(new Ui::FileAttacheLine2)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // The label takes the width the row gives it; the name is fitted to it.
    ui->file->setSizePolicy(QSizePolicy::Ignored, ui->file->sizePolicy().verticalPolicy());
    ui->horizontalLayout_2->setStretchFactor(ui->file, 1);
    ui->file->installEventFilter(this);
    // One icon shared by every row's button: an image in the style sheet would be looked up again for each row.
    static const QIcon closeIcon(QStringLiteral(":/icons/delete_icon.png"));
    ui->buttonClose->setIcon(closeIcon);
    setFileName(fileName);
    connect(ui->buttonClose, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->file, &QLabel::linkActivated, this, &FileAttacheLine2::changeFile);
}

FileAttacheLine2::~FileAttacheLine2() = default;

QString FileAttacheLine2::fileName() const
{
    return m_filePath;
}

void FileAttacheLine2::changeFile()
{
    const QString chosen = DialogSeam::getOpenFileName(this, tr("Прикрепить"), m_filePath, m_filter);
    if (!chosen.isEmpty())
        setFileName(chosen);
}

void FileAttacheLine2::closeEvent(QCloseEvent* event)
{
    emit removed(m_filePath);
    event->accept();
}

bool FileAttacheLine2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->file && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        showName();
    return QWidget::eventFilter(watched, event);
}

void FileAttacheLine2::setFileName(const QString& path)
{
    m_filePath = path;
    ui->file->setToolTip(plainToolTip(QDir::toNativeSeparators(path)));
    showName();
}

void FileAttacheLine2::showName()
{
    const QString name = QFileInfo(m_filePath).fileName();
    // A label not shown yet has no width of its own: the whole name until it is laid out.
    const int width = ui->file->contentsRect().width() - 2 * ui->file->margin();
    const QString shown =
        ui->file->isVisible() && width > 0 ? ui->file->fontMetrics().elidedText(name, Qt::ElideMiddle, width) : name;
    // The same text set again would lay the row out again for nothing.
    if (shown != ui->file->text())
        ui->file->setText(shown);
}
