// The attached-file row: shortened names, swapping the file, one removal signal on close.
#include "dialogseam.h"
#include "fileattacheline2.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {
QString shownText(FileAttacheLine2& row)
{
    QTextDocument doc;
    doc.setHtml(row.findChild<QLabel*>(QStringLiteral("file"))->text());
    return doc.toPlainText();
}
}  // namespace

class TestFileAttacheLine2 : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { DialogSeam::reset(); }

    void namesAreShortenedAbove70Characters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        const QString seventy = QString(35, QLatin1Char('a')) + QString(35, QLatin1Char('b'));
        QTest::newRow("70 whole") << seventy << seventy;
        const QString seventyOne = QString(33, QLatin1Char('x')) + QStringLiteral("12345") + QString(33, QLatin1Char('y'));
        QTest::newRow("71 shortened") << seventyOne
                                      << QString(33, QLatin1Char('x')) + QStringLiteral("...") + QString(33, QLatin1Char('y'));
        QTest::newRow("markup kept literal") << QStringLiteral("a<b>&c.txt") << QStringLiteral("a<b>&c.txt");
    }

    void namesAreShortenedAbove70Characters()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        FileAttacheLine2 row(QStringLiteral("/папка с пробелом/") + name, QString());
        QCOMPARE(shownText(row), shown);
        QCOMPARE(row.fileName(), QStringLiteral("/папка с пробелом/") + name);
    }

    void clickingTheNameSwapsTheFileUnlessCancelled()
    {
        FileAttacheLine2 row(QStringLiteral("/d/a.txt"), QStringLiteral("*.sig"));
        QString answer;
        QString seenDir;
        QString seenFilter;
        DialogSeam::setOpenFileNameAnswer([&](const QString& caption, const QString& dir, const QString& filter) {
            seenDir = dir;
            seenFilter = filter;
            return caption == QStringLiteral("Прикрепить") ? answer : QStringLiteral("/wrong");
        });
        row.changeFile();
        QCOMPARE(row.fileName(), QStringLiteral("/d/a.txt"));
        QCOMPARE(seenDir, QStringLiteral("/d/a.txt"));
        QCOMPARE(seenFilter, QStringLiteral("*.sig"));
        answer = QStringLiteral("/e/b.txt");
        row.changeFile();
        QCOMPARE(row.fileName(), QStringLiteral("/e/b.txt"));
        QCOMPARE(shownText(row), QStringLiteral("b.txt"));
    }

    void closingEmitsRemovedOnceAndDeletesTheRow()
    {
        QPointer<FileAttacheLine2> row = new FileAttacheLine2(QStringLiteral("/d/a.txt"), QString());
        DialogSeam::setOpenFileNameAnswer([](const QString&, const QString&, const QString&) { return QStringLiteral("/d/new.txt"); });
        row->changeFile();
        QSignalSpy spy(row.data(), &FileAttacheLine2::removed);
        row->show();
        row->findChild<QPushButton*>(QStringLiteral("buttonClose"))->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("/d/new.txt"));
        QTRY_VERIFY(row.isNull());
    }
};

QTEST_MAIN(TestFileAttacheLine2)
#include "tst_fileattacheline2.moc"
