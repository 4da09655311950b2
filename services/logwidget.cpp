#include "logwidget.h"

#include "desktopopener.h"
#include "dialogseam.h"
#include "ui_logwidget.h"
#include "utils.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScrollBar>

LogWidget::LogWidget(QWidget* parent) : QDockWidget(parent), ui(new Ui::LogWidget)
{
    ui->setupUi(this);
    // The strip's buttons are for the mouse: focus never rests on them, so a key typed out of habit (Space after a
    // box has closed) cannot empty the pane the clerk is about to read.
    ui->buttonClear->setFocusPolicy(Qt::NoFocus);
    ui->buttonSave->setFocusPolicy(Qt::NoFocus);
    connect(ui->buttonClear, &QPushButton::clicked, ui->log, &QTextBrowser::clear);
    connect(ui->buttonSave, &QPushButton::clicked, this, &LogWidget::onSave);
    connect(ui->log, &QTextBrowser::anchorClicked, this, &LogWidget::onLinkActivated);
    ui->log->setOpenLinks(false);
    setFeatures(QDockWidget::DockWidgetMovable);
}

LogWidget::~LogWidget() = default;

void LogWidget::append(Message message)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm  d.MM.yyyy"));
    const QString color = messageColor(message.type);
    const QString text = message.markup ? message.text : message.text.toHtmlEscaped();
    // All placeholders are filled in one pass, so a "%" in the text cannot take the place of a later one.
    const QString line = message.link.isEmpty()
                             ? tr("<p><font color=\"%1\">[%2] : %3 </font></p>").arg(color, time, text)
                             : tr("<p><font color=\"%1\">[%2] : %3 </font><a href=\"%4\">Открыть папку</a></p>")
                                   .arg(color, time, text, message.link.toHtmlEscaped());
    ui->log->append(line);
    ui->log->verticalScrollBar()->setValue(ui->log->verticalScrollBar()->maximum());
}

void LogWidget::onSave()
{
    // A dated name in the home folder, as the log export of the help menu proposes.
    const QString proposed = QDir::homePath()
                             + QStringLiteral("/журнал %1.html")
                                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh.mm.ss")));
    QString name =
        DialogSeam::getSaveFileName(this, tr("Сохранить файл журнала"), proposed, QStringLiteral("HTML (*.html)"));
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix() != QLatin1String("html"))
        name += QStringLiteral(".html");
    saveFile(name, ui->log->document()->toHtml().toLocal8Bit());
}

void LogWidget::onLinkActivated(QUrl i_url)
{
    const QString folder = i_url.toString();
    if (!DesktopOpener::openUrl(QUrl::fromLocalFile(folder))) {
        DialogSeam::critical(this, tr("Ошибка"),
                             tr("Не удалось открыть папку: программа открытия папок не запускается.\nКоманда: "
                                "xdg-open \"%1\"")
                                 .arg(folder));
    }
}

void LogWidget::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
}

QString LogWidget::messageColor(int type)
{
    switch (type) {
    case 0:
        return tr("#229922");
    case 1:
        return tr("#dd8822");
    case 2:
        return tr("#ff5555");
    default:
        return tr("#000000");
    }
}
