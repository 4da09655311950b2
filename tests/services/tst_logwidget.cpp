// The log pane: colours, time stamps, the folder link, outside values as text and the program's own markup, saving
// as HTML.
#include "desktopopener.h"
#include "dialogseam.h"
#include "logwidget.h"
#include "testutil.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

namespace {

// One run of uniform character format from a text block: its text, the foreground colour as a
// lowercase "#rrggbb" name from QColor::name(), the anchor target (empty when the run is not a
// link) and whether the weight is exactly bold.
struct Fragment
{
    QString text;
    QString color;
    QString href;
    bool bold = false;
};

// Walks the last block of the browser's document run by run. A Qt text block splits into fragments
// wherever the character format changes, so a plain line with a trailing link gives two entries.
// An empty block gives an empty list.
QList<Fragment> lastLine(QTextBrowser* browser)
{
    QList<Fragment> fragments;
    const QTextBlock block = browser->document()->lastBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        fragments.append({it.fragment().text(), format.foreground().color().name(), format.anchorHref(),
                          format.fontWeight() == QFont::Bold});
    }
    return fragments;
}

}  // namespace

class TestLogWidget : public QObject
{
    Q_OBJECT

public slots:
    // Registered below as the QDesktopServices handler for the "file" scheme, so a folder the pane
    // opens is recorded here instead of being launched. QDesktopServices finds the handler by slot
    // name, which is why this is a public slot.
    void openUrl(const QUrl& url) { m_opened << url; }

private slots:
    // A new pane for every test function and every data row, so no line from one test is left in
    // the next. QVERIFY ends the test early if no QTextBrowser named "log" is found.
    void init()
    {
        m_pane = new LogWidget;
        m_log = m_pane->findChild<QTextBrowser*>("log");
        QVERIFY(m_log);
    }

    void cleanup()
    {
        // The save answer is cleared after the pane is gone, because saveNames installs a lambda
        // that holds references to its own locals.
        delete m_pane;
        DialogSeam::setSaveFileNameAnswer(nullptr);
    }

    // Types 0, 1 and 2 each have their own colour; any other value, including 3 and -1, falls back
    // to black.
    void colourByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("color");
        QTest::newRow("information") << 0 << "#229922";
        QTest::newRow("warning") << 1 << "#dd8822";
        QTest::newRow("error") << 2 << "#ff5555";
        QTest::newRow("other") << 3 << "#000000";
        QTest::newRow("negative") << -1 << "#000000";
    }

    void colourByType()
    {
        QFETCH(int, type);
        QFETCH(QString, color);
        // The line has no folder link, so it is one fragment, and the type's colour covers the
        // time stamp as well as the text.
        m_pane->append(Message("текст", type));
        const QList<Fragment> line = lastLine(m_log);
        QCOMPARE(line.size(), 1);
        QCOMPARE(line.first().color, color);
    }

    void lineWithoutLink()
    {
        // The stamp is taken before and after the append, so the test still passes if the minute
        // changes in between; the line must match one of the two.
        const QString before = QDateTime::currentDateTime().toString("hh:mm  d.MM.yyyy");
        m_pane->append(Message(QString::fromUtf8("Файл подписан"), 0));
        const QString after = QDateTime::currentDateTime().toString("hh:mm  d.MM.yyyy");
        // The two blanks of the stamp collapse into one when the line is laid out as HTML.
        const QString text = m_log->document()->lastBlock().text();
        const QString tail = QString::fromUtf8("] : Файл подписан ");
        QVERIFY2(text == "[" + before.simplified() + tail || text == "[" + after.simplified() + tail, qPrintable(text));
        // The day has no leading zero and the month has two digits, as in "d.MM.yyyy"; for example
        // "[09:05 5.03.2024] : ".
        QVERIFY(QRegularExpression("^\\[\\d\\d:\\d\\d [1-9]\\d?\\.\\d\\d\\.\\d{4}\\] : ").match(text).hasMatch());
        QVERIFY(lastLine(m_log).first().href.isEmpty());
    }

    void lineWithLinkOpensTheFolder()
    {
        // Cyrillic letters and spaces in the path check that the link target keeps the path
        // exactly as given.
        const QString folder = QString::fromUtf8("/tmp/Мои документы/out 1");
        // The "%1" and "%4" must come out literally, so placeholders inside a message's text are
        // never filled in.
        m_pane->append(Message("50%1 done %4", 0, folder));
        const QList<Fragment> line = lastLine(m_log);
        // The first fragment is the stamped text with its trailing space; the second is the link
        // the pane adds for the folder.
        QCOMPARE(line.size(), 2);
        QVERIFY2(line[0].text.endsWith("] : 50%1 done %4 "), qPrintable(line[0].text));
        QCOMPARE(line[1].text, QString::fromUtf8("Открыть папку"));
        QCOMPARE(line[1].href, folder);

        QDesktopServices::setUrlHandler("file", this, "openUrl");
        // The signal is invoked directly, so no click position is needed. The pane has to turn the
        // bare path in the href into a file URL, which the comparison checks against
        // QUrl::fromLocalFile.
        QMetaObject::invokeMethod(m_log, "anchorClicked", Q_ARG(QUrl, QUrl(line[1].href)));
        // Unset straight away so no later test's file URL reaches this object.
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(m_opened, QList<QUrl>({QUrl::fromLocalFile(folder)}));
        // openLinks is off, so the browser does not navigate to the anchor itself and the pane
        // alone handles the click.
        QVERIFY(!m_log->openLinks());
    }

    // Without a program to open folders, the link says so with the command that failed.
    void folderThatCannotBeOpenedSaysSo()
    {
        // Collects the text of each message box the pane shows and answers every dialog with Ok.
        QStringList boxes;
        DialogSeam::setDialogAnswer([&boxes](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                boxes << box->text();
            return int(QMessageBox::Ok);
        });
        // The opener reports failure for every URL.
        DesktopOpener::setOpener([](const QUrl&) { return false; });
        const QString folder = QString::fromUtf8("/tmp/Мои документы");
        m_pane->append(Message("Файл подписан", 0, folder));
        // Index 1 is the link fragment, as in the test above.
        QMetaObject::invokeMethod(m_log, "anchorClicked", Q_ARG(QUrl, QUrl(lastLine(m_log)[1].href)));
        // Both stubs are restored before the comparison, because a failing QCOMPARE returns at
        // once and would leave them installed.
        DesktopOpener::setOpener(nullptr);
        DialogSeam::reset();
        QCOMPARE(boxes, QStringList{"Не удалось открыть папку: программа открытия папок не запускается.\nКоманда: "
                                    "xdg-open \"/tmp/Мои документы\""});
    }

    // A file name, a certificate field or a server text in a line reads as it stands: no link, no colour of its own.
    void outsideValuesReadAsText()
    {
        // The name carries an anchor, a font colour, an entity and an unclosed bold tag. Rendered
        // as HTML, these would give a link, a green run, a bare "&" and bold text.
        const QString name = QStringLiteral(
            "<a href=\"file:///etc/passwd\">отчёт</a><font color=\"#229922\">"
            "Подпись корректна</font> &amp; <b>.xml");
        m_pane->append(Message(QStringLiteral("Не удалось открыть файл ") + name, 2, QStringLiteral("/tmp/x")));
        const QList<Fragment> line = lastLine(m_log);
        // Two fragments only: the whole message as one run with no formats of its own, followed by
        // the pane's own folder link.
        QCOMPARE(line.size(), 2);
        // The markup shows character for character, with "&amp;" left unexpanded.
        QVERIFY2(line[0].text.endsWith(QStringLiteral("] : Не удалось открыть файл ") + name + " "),
                 qPrintable(line[0].text));
        // The injected colour attribute has no effect; the error colour covers the whole run.
        QCOMPARE(line[0].color, QString("#ff5555"));
        QVERIFY(line[0].href.isEmpty() && !line[0].bold);
        QCOMPARE(line[1].href, QString("/tmp/x"));
    }

    void ownMarkupIsShown()
    {
        // With markup set, the program's own HTML is rendered, while type 2 still sets the colour.
        Message message("<b>важно</b> и нет", 2);
        message.markup = true;
        m_pane->append(message);
        const QList<Fragment> line = lastLine(m_log);
        // Three fragments: the stamp and the text up to the tag, the bold word, then the rest of
        // the line.
        QCOMPARE(line.size(), 3);
        QCOMPARE(line[1].text, QString::fromUtf8("важно"));
        QVERIFY(line[1].bold);
        QVERIFY(!line[0].bold);
        // The bold run keeps the error colour, so the type's colour encloses the markup.
        QCOMPARE(line[1].color, QString("#ff5555"));
    }

    void clearButtonEmptiesThePane()
    {
        m_pane->append(Message("one"));
        m_pane->append(Message("two"));
        // Each append becomes its own block, so two messages give two blocks.
        QCOMPARE(m_log->document()->blockCount(), 2);
        QTest::mouseClick(m_pane->findChild<QPushButton*>("buttonClear"), Qt::LeftButton);
        QVERIFY(m_log->toPlainText().isEmpty());
    }

    // Only a name that already ends in lowercase ".html" is kept; any other name, ".htm" and
    // ".HTML" included, has ".html" appended. For example, "report.htm" is written as
    // "report.htm.html".
    void saveNames_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("no suffix") << "report"
                                   << "report.html";
        QTest::newRow("htm") << "report.htm"
                             << "report.htm.html";
        QTest::newRow("upper case") << "report.HTML"
                                    << "report.HTML.html";
        QTest::newRow("html") << "report.html"
                              << "report.html";
    }

    void saveNames()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QTemporaryDir dir;
        QStringList asked;
        // Records the caption, the proposed path and the filter of the save dialog, and answers
        // with the chosen name inside the temporary folder.
        DialogSeam::setSaveFileNameAnswer([&](const QString& caption, const QString& folder, const QString& filter) {
            asked << caption << folder << filter;
            return dir.filePath(chosen);
        });
        m_pane->append(Message(QString::fromUtf8("Строка журнала")));
        // The 100000-byte file must end up exactly equal to the HTML, so the save replaces the
        // whole content and not just its start.
        QVERIFY(testutil::writeFile(dir.filePath(written), QByteArray(100000, 'x')));  // truncated by the save
        QTest::mouseClick(m_pane->findChild<QPushButton*>("buttonSave"), Qt::LeftButton);
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked.at(0), QString::fromUtf8("Сохранить файл журнала"));
        // The name proposed is dated, in the home folder.
        QVERIFY2(QRegularExpression(QDir::homePath() + "/журнал \\d\\d-\\d\\d-\\d{4} \\d\\d\\.\\d\\d\\.\\d\\d\\.html$")
                     .match(asked.at(1))
                     .hasMatch(),
                 qPrintable(asked.at(1)));
        QCOMPARE(asked.at(2), QString("HTML (*.html)"));
        // Only the final name exists afterwards; nothing is also written under the name as chosen.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({written}));
        const QByteArray html = testutil::readFile(dir.filePath(written));
        // The file holds the document's toHtml() in the local 8-bit encoding; under the UTF-8
        // locale the tests use, that is UTF-8, which the check on the next line relies on.
        QCOMPARE(html, m_log->document()->toHtml().toLocal8Bit());
        QVERIFY(html.contains(QString::fromUtf8("Строка журнала").toUtf8()));
        QVERIFY(!html.contains("charset"));
    }

    void saveCancelledWritesNothing()
    {
        QTemporaryDir dir;
        // The current folder is the empty temporary one, so any file written under a relative or
        // empty name would show up in it.
        QDir::setCurrent(dir.path());
        // An empty answer stands for a cancelled dialog.
        DialogSeam::setSaveFileNameAnswer([](const QString&, const QString&, const QString&) { return QString(); });
        m_pane->append(Message("x"));
        m_pane->onSave();
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    void paneCanOnlyMove()
    {
        // Movable only, so the pane can be neither closed nor floated.
        QCOMPARE(m_pane->features(), QDockWidget::DockWidgetMovable);
        QCOMPARE(m_pane->windowTitle(), QString::fromUtf8("  Журнал"));
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1));
        // The event starts out ignored, so an accepted event afterwards shows that the pane
        // accepted it and it goes no further up the widget chain.
        event.ignore();
        QCoreApplication::sendEvent(m_pane, &event);
        QVERIFY(event.isAccepted());
    }

private:
    LogWidget* m_pane = nullptr;
    QTextBrowser* m_log = nullptr;
    // Filled by openUrl; only lineWithLinkOpensTheFolder reads it.
    QList<QUrl> m_opened;
};

QTEST_MAIN(TestLogWidget)
#include "tst_logwidget.moc"
