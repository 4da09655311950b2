// The attached-file row: names fitted to the row, the name as a link, swapping the file, one removal signal on close.
#include "dialogseam.h"
#include "fileattacheline2.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

namespace {
QString asRichText(const QString& text)
{
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

QString shownText(FileAttacheLine2& row)
{
    return row.findChild<QLabel*>(QStringLiteral("file"))->text();
}
}  // namespace

class TestFileAttacheLine2 : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { DialogSeam::reset(); }

    // A name wider than the row is elided in the middle, keeping its start and its extension; the tool tip holds
    // the whole path.
    void namesFitTheRow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("whole");
        const QString longName = QStringLiteral("Договор поставки № 17 от 01.12.2026 с ООО Очень длинное название.txt");
        QTest::newRow("long, narrow row") << longName << 300 << false;
        QTest::newRow("long, wide row") << longName << 1500 << true;
        QTest::newRow("markup kept literal") << QStringLiteral("a<b>&c.txt") << 300 << true;
    }

    void namesFitTheRow()
    {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(bool, whole);
        const QString path = QStringLiteral("/папка с пробелом/") + name;
        FileAttacheLine2 row(path, QString());
        row.resize(width, row.sizeHint().height());
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const QString shown = shownText(row);
        if (whole) {
            QCOMPARE(shown, name);
        } else {
            QVERIFY2(shown.contains(QChar(0x2026)) && shown.endsWith(QStringLiteral(".txt"))
                         && shown.startsWith(QStringLiteral("Договор")),
                     qPrintable(shown));
        }
        // Qt shows a tool tip that looks like markup as rich text: it must read as the path itself.
        const QString toolTip = row.findChild<QLabel*>(QStringLiteral("file"))->toolTip();
        QVERIFY(Qt::mightBeRichText(toolTip));
        QCOMPARE(asRichText(toolTip), path);
        QCOMPARE(row.fileName(), path);
    }

    // The row is a grey strip on its own, whatever holds it: beside the name and around the close button.
    void rowIsAGreyStrip()
    {
        FileAttacheLine2 row(QStringLiteral("/d/a.txt"), QString());
        row.resize(400, row.sizeHint().height());
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const QImage image = row.grab().toImage();
        const auto* button = row.findChild<QPushButton*>(QStringLiteral("buttonClose"));
        const QColor grey(222, 222, 222);
        QCOMPARE(image.pixelColor(row.width() / 2, row.height() / 2), grey);
        QCOMPARE(image.pixelColor(button->geometry().left() + 1, row.height() / 2), grey);
    }

    // The name works as a link: the pointing hand shows over it, and a left click on it asks for another file. A
    // click beside the name, a right click, or a press on the name released beside it asks nothing.
    void nameWorksAsALink()
    {
        FileAttacheLine2 row(QStringLiteral("/d/a.txt"), QString());
        row.resize(400, row.sizeHint().height());
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        int asked = 0;
        DialogSeam::setOpenFileNameAnswer([&asked](const QString&, const QString&, const QString&) {
            ++asked;
            return QString();
        });
        auto* label = row.findChild<QLabel*>(QStringLiteral("file"));
        const QPoint onName(2, label->height() / 2);
        const QPoint besideName(label->width() - 5, label->height() / 2);
        const auto cursorAt = [label](const QPoint& at) {
            QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(label, &move);
            return label->cursor().shape();
        };
        QCOMPARE(cursorAt(onName), Qt::PointingHandCursor);
        QCOMPARE(cursorAt(besideName), Qt::ArrowCursor);

        QTest::mouseClick(label, Qt::LeftButton, {}, besideName);
        QTest::mouseClick(label, Qt::RightButton, {}, onName);
        QTest::mousePress(label, Qt::LeftButton, {}, onName);
        QTest::mouseRelease(label, Qt::LeftButton, {}, besideName);
        QCOMPARE(asked, 0);
        QTest::mouseClick(label, Qt::LeftButton, {}, onName);
        QCOMPARE(asked, 1);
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
        DialogSeam::setOpenFileNameAnswer(
            [](const QString&, const QString&, const QString&) { return QStringLiteral("/d/new.txt"); });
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
