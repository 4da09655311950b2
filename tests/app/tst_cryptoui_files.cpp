// Attached documents of the operations page: the file dialog, drops, removal, clearing and command-line requests.
#include "appsettings.h"
#include "cryptouipage.h"
#include "fileattacheline2.h"
#include "logwidget.h"
#include "operation.h"
#include "operationguard.h"
#include "testutil.h"

#include <QCheckBox>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <QtTest>

#include <algorithm>

using cryptouitest::Page;

// Each test slot builds its own Page and attaches files created under m_dir; after every test
// function, and after every data row, QtTest runs cleanup, which empties the settings and the
// folder so no attachment, hidden key or file carries over.
class TestCryptoUIFiles : public QObject
{
    Q_OBJECT

private:
    // Creates the file with its parent folders and returns its absolute path inside m_dir; a
    // failed write stops the whole run, so later comparisons never meet a missing file by
    // accident.
    QString makeFile(const QString& relative)
    {
        const QString path = m_dir.filePath(relative);
        // Nested folders such as "first/" do not exist after cleanup, so they are made before
        // writing.
        QDir().mkpath(QFileInfo(path).path());
        if (!testutil::writeFile(path, "document"))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The folder the next attach dialog opens in.
    static QString dialogFolder(Page& page)
    {
        QString folder;
        // Returning an empty list acts as a cancelled dialog: nothing is attached, and only the
        // folder argument is kept.
        DialogSeam::setOpenFileNamesAnswer([&folder](const QString&, const QString& dir, const QString&) {
            folder = dir;
            return QStringList();
        });
        page.page->attacheFile();
        return folder;
    }

    // 120 documents attached by a request to the page, shown at 600 x 400; their paths in the request's order.
    QStringList attachLongList(Page& page)
    {
        QStringList paths;
        for (int i = 0; i < 120; ++i)
            paths << makeFile(QStringLiteral("many/%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        // At 600 x 400 only part of the 120 rows fit, so the list needs scrolling.
        page.page->resize(600, 400);
        page.page->show();
        // No operation exists for "-unknown", so the request only attaches the documents.
        page.page->runCommandLine(QStringList{"-unknown"} + paths);
        return paths;
    }

    // Returns the rows that are visible relative to the page, in findChildren order rather than
    // screen order; rows not yet shown are left out.
    static QList<FileAttacheLine2*> visibleRows(Page& page)
    {
        // A row added to a shown layout appears once the event loop has run.
        QCoreApplication::processEvents();
        // Rows removed earlier are destroyed only when deferred deletes run; flushing them keeps
        // dead rows out of findChildren.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<FileAttacheLine2*> rows;
        for (FileAttacheLine2* row : page.page->findChildren<FileAttacheLine2*>()) {
            if (row->isVisibleTo(page.page.get()))
                rows << row;
        }
        return rows;
    }

    // The rows shown while the list is scrolled from its top to its end, a view at a time, in the order they are
    // shown; the list is left at its top.
    static QList<FileAttacheLine2*> rowsSeenScrolling(Page& page)
    {
        QScrollBar* bar = page.widget<QScrollArea>("scrollArea")->verticalScrollBar();
        // A set, because consecutive views overlap and the same row is seen more than once.
        QSet<FileAttacheLine2*> seen;
        // The value grows by a page step until it reaches the maximum; QScrollBar clamps an
        // overshoot, e.g. maximum 1000 and page step 400 give 0, 400, 800 and 1200, the last shown
        // as 1000.
        for (int value = 0;; value += bar->pageStep()) {
            bar->setValue(value);
            for (FileAttacheLine2* row : visibleRows(page))
                seen.insert(row);
            if (value >= bar->maximum())
                break;
        }
        // The list is back at its top before sorting, so every row's position is measured in the
        // same scroll state.
        bar->setValue(0);
        QList<FileAttacheLine2*> rows = seen.values();
        // QSet order is arbitrary; sorting by the top in window coordinates gives the order on
        // screen.
        std::sort(rows.begin(), rows.end(), [](const QWidget* a, const QWidget* b) {
            return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
        });
        return rows;
    }

    // Sends the enter event and then the drop event synchronously; the drop is sent even when
    // enter was refused, and the result is only whether enter was accepted.
    static bool drop(Page& page, const QList<QUrl>& urls, const QString& text = QString())
    {
        QMimeData data;
        // Empty arguments leave their format out of the mime data altogether, so data with text
        // only has no URLs.
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!text.isEmpty())
            data.setText(text);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.page.get(), &enter);
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.page.get(), &dropped);
        return enter.isAccepted();
    }

    // One folder for the whole test object; QTemporaryDir deletes it on destruction, and cleanup
    // empties it in between.
    QTemporaryDir m_dir;

private slots:
    void cleanup()
    {
        openAppSettings()->clear();
        // removeRecursively deletes the folder itself, so mkpath makes it again for the next
        // makeFile.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void dialogAddsInOrderAndReportsDuplicatesOnce()
    {
        Page page;
        page.page->show();
        const QString a = makeFile("first/a.txt");
        // The name holds characters with a meaning in HTML, and its folder differs from that of a
        // and c.
        const QString b = makeFile("second/b & <c>.txt");
        const QString c = makeFile("first/c.txt");

        QString caption;
        DialogSeam::setOpenFileNamesAnswer([&](const QString& text, const QString&, const QString&) {
            caption = text;
            // The first choice is only a, so the caption can be checked on its own.
            return QStringList{a};
        });
        page.page->attacheFile();
        QCOMPARE(caption, QString("Прикрепить"));

        DialogSeam::setOpenFileNamesAnswer([&](const QString&, const QString&, const QString&) {
            // A known file, an empty entry and a new file in one choice: a is reported, the empty
            // entry is skipped without a message, and b and c keep their order.
            return QStringList{b, a, QString(), c};
        });
        page.page->attacheFile();
        QCOMPARE(page.page->attachedFiles(), (QStringList{a, b, c}));
        // Exactly one box, so the empty entry produced none.
        QCOMPARE(page.boxTexts(), QStringList{QString("Файл %1 уже добавлен в список").arg(a)});
        QCOMPARE(page.boxes.first().title, QString("Нимбо фарлон"));
        QCOMPARE(visibleRows(page).size(), 3);
        // The working folder follows the first file of the last choice; a cancelled dialog keeps it.
        QCOMPARE(dialogFolder(page), m_dir.filePath("second"));
        // The previous call answered with an empty list, and that cancel left the folder
        // unchanged.
        QCOMPARE(dialogFolder(page), m_dir.filePath("second"));
    }

    void dropTakesTheFirst32LocalFiles()
    {
        Page page;
        // Read before any drop, to show that drops do not move the dialog folder.
        const QString before = dialogFolder(page);
        QList<QUrl> urls;
        QStringList paths;
        for (int i = 0; i < 40; ++i) {
            // Every file gets its own folder, with spaces and Cyrillic in both names.
            const QString path = makeFile(QString("дроп %1/Отчёт за %1 квартал.txt").arg(i));
            paths << path;
            urls << QUrl::fromLocalFile(path);
        }
        LogWidget pane;
        QObject::connect(page.page.get(), &CryptoUI::log, &pane, &LogWidget::append);
        QVERIFY(drop(page, urls));
        // Of 40 files the first 32 in drop order are kept; the remaining 40 - 32 = 8 give the
        // count expected in the log and the box.
        QCOMPARE(page.page->attachedFiles(), paths.mid(0, 32));
        QCOMPARE(dialogFolder(page), before);
        // The files beyond the limit are named in the log pane, each on its line, and counted in a box.
        const QString logged = pane.findChild<QTextBrowser*>("log")->toPlainText();
        QVERIFY2(logged.contains("не добавлено файлов: 8, за один раз можно перетащить не больше 32 файлов"),
                 qPrintable(logged));
        // Checks all 40 paths: a log line exists for indices 32 to 39 and for none below 32; the
        // log uses native separators.
        for (int i = 0; i < 40; ++i) {
            const QString line = QString("Файл %1 не добавлен: за один раз можно перетащить не больше 32 файлов")
                                     .arg(QDir::toNativeSeparators(paths.at(i)));
            QCOMPARE(logged.contains(line), i >= 32);
        }
        QCOMPARE(page.boxes.size(), 1);
        QCOMPARE(page.boxes.first().title, QString("Нимбо фарлон"));
        QVERIFY(page.boxes.first().text.contains("Не добавлено файлов: 8"));
        // The box ends with the 8 refused paths, one per line, in drop order.
        QVERIFY(page.boxes.first().text.endsWith(paths.mid(32).join('\n')));
        // Emptied so that the next boxTexts shows only the second drop's messages.
        page.boxes.clear();

        // A second drop with one known file: one message, the others are still added.
        const QString extra = makeFile("extra.txt");
        QVERIFY(drop(page,
                     {QUrl::fromLocalFile(paths.at(3)), QUrl("http://example.org/x.txt"), QUrl::fromLocalFile(extra)}));
        QCOMPARE(page.boxTexts(), QStringList{QString("Файл %1 уже добавлен в список").arg(paths.at(3))});
        QCOMPARE(page.page->attachedFiles().size(), 33);
        QCOMPARE(page.page->attachedFiles().last(), extra);

        // Data without URLs is neither accepted nor added.
        QVERIFY(!drop(page, {}, "plain text"));
        QCOMPARE(page.page->attachedFiles().size(), 33);
    }

    void oneZipFollowsTheRowCount()
    {
        Page page;
        // The checkbox is expected enabled with two or more rows and disabled with one or none.
        auto* oneZip = page.widget<QCheckBox>("cbOneZip");
        DialogSeam::setOpenFileNamesAnswer([&](const QString&, const QString&, const QString&) {
            return QStringList{makeFile("a.txt"), makeFile("b.txt")};
        });
        page.page->attacheFile();
        QVERIFY(oneZip->isEnabled());

        const QList<FileAttacheLine2*> rows = visibleRows(page);
        QCOMPARE(rows.size(), 2);
        // The spy proves that the close button emits removed exactly once.
        QSignalSpy removed(rows.first(), &FileAttacheLine2::removed);
        rows.first()->findChild<QPushButton*>("buttonClose")->click();
        QCOMPARE(removed.count(), 1);
        QCOMPARE(page.page->attachedFiles(), QStringList{m_dir.filePath("b.txt")});
        QVERIFY(!oneZip->isEnabled());

        // Both comment fields are filled so the test can show that clearing the list empties them
        // as well.
        page.widget<QLineEdit>("leSignComment")->setText("комментарий");
        page.widget<QLineEdit>("leSignComment_ufssp")->setText("комментарий");
        page.page->clearAttachedFiles();
        QVERIFY(page.page->attachedFiles().isEmpty());
        QVERIFY(!oneZip->isEnabled());
        QVERIFY(page.widget<QLineEdit>("leSignComment")->text().isEmpty());
        QVERIFY(page.widget<QLineEdit>("leSignComment_ufssp")->text().isEmpty());
        // Cleared rows are deleted through deferred deletes; after flushing them no row object is
        // left.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(page.page->findChildren<FileAttacheLine2*>().isEmpty());
    }

    void commandLineRequests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QString>("operation");
        // Every switch that only makes its operation current.
        for (const Operation& row : CryptoUI::operationTable()) {
            if (row.request != Operation::Request::Select)
                continue;
            for (const QString& name : row.switchList())
                QTest::newRow(qPrintable(name)) << name << QStringList() << QString::fromLatin1(row.key);
        }
        // Blanks around the switch are trimmed, so it still selects Crypt.
        QTest::newRow("blanks around the switch") << " -crypt " << QStringList() << "Crypt";
        // A request shows its operation's page though the settings hide it from the list.
        QTest::newRow("sign while hidden") << "-sign" << QStringList{"Sign"} << "Sign";
        // Text that is no switch selects nothing, and CheckCert is expected as the current
        // operation.
        QTest::newRow("no request") << "message from other instance." << QStringList() << "CheckCert";
    }

    void commandLineRequests()
    {
        QFETCH(QString, request);
        QFETCH(QStringList, hidden);
        QFETCH(QString, operation);
        {
            // The settings object goes out of scope before the Page is constructed.
            auto ini = openAppSettings();
            for (const QString& key : hidden)
                ini->setValue(key, 0);
        }
        const QString a = makeFile("д о к/a.txt");
        const QString b = makeFile("д о к/b.txt");
        Page page;
        page.page->show();
        DialogSeam::setOpenFileNamesAnswer(
            [&](const QString&, const QString&, const QString&) { return QStringList{makeFile("old.txt")}; });
        page.page->attacheFile();

        // The empty entry between a and b is skipped.
        page.page->runCommandLine({request, a, QString(), b});
        QCOMPARE(page.page->attachedFiles(), (QStringList{a, b}));
        QCOMPARE(visibleRows(page).size(), 2);
        QCOMPARE(page.currentOperation(), operation);
        // For rows that name an operation, the operation list must also have a current index.
        QCOMPARE(page.operations()->currentIndex() >= 0, !operation.isEmpty());
        // The dialog folder follows the canonical folder of the request's first document.
        QCOMPARE(dialogFolder(page), QFileInfo(a).canonicalPath());
        QVERIFY(page.widget<QCheckBox>("cbOneZip")->isEnabled());
    }

    void missingPathStaysInvisible()
    {
        const QString a = makeFile("a.sig");
        const QString missing = m_dir.filePath("missing.sig");
        Page page;
        page.page->show();
        const QString folder = dialogFolder(page);
        // No operation of this request exists on the page, so only the documents are looked at.
        page.page->runCommandLine({"-unknown", missing});
        QCOMPARE(page.page->attachedFiles(), QStringList{missing});
        QVERIFY(visibleRows(page).isEmpty());
        QCOMPARE(dialogFolder(page), folder);

        // One path twice (no duplicate check here): closing the second row leaves the first one listed.
        page.page->runCommandLine({"-unknown", a, a});
        QCOMPARE(page.page->attachedFiles(), (QStringList{a, a}));
        const QList<FileAttacheLine2*> rows = visibleRows(page);
        QCOMPARE(rows.size(), 2);
        // Closing the row itself, not through its button, also removes its entry.
        rows.last()->close();
        QCOMPARE(page.page->attachedFiles(), QStringList{a});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Only the first row object survives, so the entry removed belonged to the closed row and
        // not simply to the first one with that path.
        QCOMPARE(page.page->findChildren<FileAttacheLine2*>(), QList<FileAttacheLine2*>{rows.first()});
        page.page->clearAttachedFiles();
        QVERIFY(page.page->attachedFiles().isEmpty());
    }

    // A long list: the list is as long as all its rows from the start, and every row is shown, in the request's
    // order, when scrolled to; rows closed by their buttons leave it, and so does the room they took (no gap stays
    // behind); rows attached right after a clearing, before the event loop has run, are shown.
    void longListComesAndGoes()
    {
        Page page;
        const QStringList paths = attachLongList(page);
        QCOMPARE(page.page->attachedFiles(), paths);
        const QList<FileAttacheLine2*> first = visibleRows(page);
        QVERIFY(!first.isEmpty());
        const int spacing = page.widget<QWidget>("widget")->layout()->spacing();
        // All 120 rows count from the start, with 119 gaps between them, e.g. rows of 30 and
        // spacing 6 give 3600 + 714 = 4314.
        QCOMPARE(page.widget<QWidget>("widget")->height(), 120 * first.first()->height() + 119 * spacing);
        QList<FileAttacheLine2*> rows = rowsSeenScrolling(page);
        QCOMPARE(rows.size(), 120);
        QStringList shown;
        for (const FileAttacheLine2* row : rows)
            shown << row->fileName();
        QCOMPARE(shown, paths);

        // The top of the first row while the list is at its top; after the closing, the next row
        // must arrive there.
        const int firstTop = rows.first()->mapTo(page.page.get(), QPoint()).y();
        // rows is in screen order, so this closes the first 60 documents.
        for (int i = 0; i < 60; ++i)
            rows.at(i)->findChild<QPushButton*>("buttonClose")->click();
        QCOMPARE(page.page->attachedFiles(), paths.mid(60));
        // Laid out again once the event loop has run.
        const auto highestRow = [&] {
            rows = visibleRows(page);
            int top = INT_MAX;
            for (const FileAttacheLine2* row : rows)
                top = qMin(top, row->mapTo(page.page.get(), QPoint()).y());
            return top;
        };
        QTRY_COMPARE(highestRow(), firstTop);
        // rows was refreshed by the last highestRow call, and the 60 rows that stay remain shown.
        QCOMPARE(rows.size(), 60);

        page.page->clearAttachedFiles();
        // The clearing and the new request come one after the other, before deferred deletes run,
        // and the new rows must still appear.
        page.page->runCommandLine({"-unknown", paths.at(0), paths.at(1)});
        QCOMPARE(visibleRows(page).size(), 2);
        QCOMPARE(page.page->attachedFiles(), paths.mid(0, 2));
    }

    // Rows that come into view because the rows above them were closed are shown without any scrolling.
    void rowsMovingIntoViewAreShown()
    {
        Page page;
        const QStringList paths = attachLongList(page);
        QList<FileAttacheLine2*> rows = visibleRows(page);
        // Finds a row by its document path in a list, returning the end iterator when it is
        // absent.
        const auto byName = [](const QList<FileAttacheLine2*>& list, const QString& path) {
            return std::find_if(list.cbegin(), list.cend(),
                                [&path](const FileAttacheLine2* row) { return row->fileName() == path; });
        };
        const auto first = byName(rows, paths.first());
        QVERIFY(first != rows.cend());
        const int firstTop = (*first)->mapTo(page.page.get(), QPoint()).y();
        for (int i = 0; i < 60; ++i) {
            // Taken again before each click, so a row can be found only if it has become visible
            // since the rows above it were closed.
            rows = visibleRows(page);
            const auto row = byName(rows, paths.at(i));
            QVERIFY2(row != rows.cend(), qPrintable(paths.at(i)));
            (*row)->findChild<QPushButton*>("buttonClose")->click();
        }
        // Returns the 61st path only when its row is visible at the first row's old top, otherwise
        // an empty string, so QTRY_COMPARE keeps waiting.
        const auto topRow = [&]() -> QString {
            rows = visibleRows(page);
            const auto next = byName(rows, paths.at(60));
            return next != rows.cend() && (*next)->mapTo(page.page.get(), QPoint()).y() == firstTop ? paths.at(60)
                                                                                                    : QString();
        };
        QTRY_COMPARE(topRow(), paths.at(60));
        // The scroll bar never moved, so the rows came into view without scrolling.
        QCOMPARE(page.widget<QScrollArea>("scrollArea")->verticalScrollBar()->value(), 0);
    }

    void requestWaitsForARunningOperation()
    {
        const QString a = makeFile("a.txt");
        const QString b = makeFile("b.txt");
        Page page;
        page.page->runCommandLine({"-unknown", a});
        QSignalSpy finished(page.page.get(), &CryptoUI::operationFinished);
        {
            // While this guard exists, the -sign request must not change the attachments.
            OperationGuard running(page.page.get());
            page.page->runCommandLine({"-sign", b});
            QCOMPARE(page.page->attachedFiles(), QStringList{a});
            // The page's own inputs stay closed too.
            QVERIFY(!drop(page, {QUrl::fromLocalFile(b)}));
            QCOMPARE(page.page->attachedFiles(), QStringList{a});
        }
        // Ending the guard's scope emits operationFinished once.
        QCOMPARE(finished.count(), 1);
        // The held request is applied afterwards, replacing a with b, so the check waits for it.
        QTRY_COMPARE(page.page->attachedFiles(), QStringList{b});
        QCOMPARE(page.currentOperation(), QString("Sign"));
    }
};

// QTEST_MAIN supplies main; the moc include is needed because this Q_OBJECT class is declared in a
// .cpp file.
QTEST_MAIN(TestCryptoUIFiles)
#include "tst_cryptoui_files.moc"
