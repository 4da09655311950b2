// The signed-content pane of the signature report: which viewer each kind of content gets, picture zoom and
// rotation, "Открыть файл..." through the desktop, and the private copies the content is shown from.
#include "appsettings.h"
#include "desktopopener.h"
#include "pdfpagesview.h"
#include "signinfo.h"
#include "signinfotest.h"
#include "temporarycopies.h"
#include "ziphelpers.h"

#include <QBuffer>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTextCodec>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

using namespace testutil;

namespace {

// Encodes the picture as PNG into memory through a QBuffer over the returned array, so tests can
// sign picture bytes without writing a file.
QByteArray pngBytes(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A two-page PDF whose first page has a black square in its top left corner.
QByteArray pdfBytes()
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dots per inch one painter unit is one point, so with no margins the A4 page is 595 by
    // 842 units and the 100 by 100 square covers its top left corner; the page checks below rely
    // on these sizes.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, 100, 100), Qt::black);
    writer.newPage();
    painter.drawText(QPoint(50, 50), "page 2");
    painter.end();
    return out;
}

// A picture whose four corners differ, so that every turn shows.
QImage corners()
{
    // Red top left, green top right, blue bottom left and the white fill at the bottom right;
    // being 40 by 30, a quarter turn also swaps width and height.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(39, 0, qRgb(0, 255, 0));
    image.setPixel(0, 29, qRgb(0, 0, 255));
    return image;
}

// The first line label of the tree narrower than its text ("" when none is); a null text while the labels are not
// placed yet.
QString linesCut(QTreeWidget* tree)
{
    bool placed = false;
    // The iterator walks every item, expanded or not; labels of items that are not on screen are
    // not visible and are skipped, so only lines actually shown count.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        auto* label = qobject_cast<QLabel*>(tree->itemWidget(*it, 0));
        if (!label || !label->isVisible())
            continue;
        placed = true;
        // A label is cut when its laid-out width is below the width its text asks for; the first
        // such label ends the walk.
        if (label->width() < label->sizeHint().width())
            return label->text();
    }
    // The null and the empty result compare equal under QCOMPARE, so callers first wait for a
    // non-null result and only then compare.
    return placed ? QStringLiteral("") : QString();
}

bool paneShown(SignInfo& dialog)
{
    // isHidden is true only for a pane hidden explicitly, so this also works on dialogs that are
    // never shown.
    return !dialog.findChild<QDockWidget*>("dockWidget")->isHidden();
}

void click(SignInfo& dialog, const char* button, int times = 1)
{
    // QPushButton::click emits clicked at once, so the dialog has handled every click when this
    // returns.
    for (int i = 0; i < times; ++i)
        dialog.findChild<QPushButton*>(button)->click();
}

}  // namespace

class TestSignInfoViewer : public QObject
{
    Q_OBJECT

private:
    // Working folder for the signing helper and for files written by the tests; it goes with the
    // test object.
    QTemporaryDir m_dir;
    // Owned here: both are created in initTestCase and deleted in cleanupTestCase, so every copy
    // stays on disk through all the test functions.
    CryptPluginImpl* m_engine = nullptr;
    TemporaryCopies* m_copies = nullptr;
    // The report of the latest signedCopy call; tests hand it to the dialogs they build, so
    // signedCopy has to run before a dialog is built.
    VerifyReport m_report;
    QString m_path;

    // Signs the content (by the test root's user unless another signer is named), verifies it, and keeps the
    // content the verification returned as a private copy with the given name: the way the check operation hands it
    // to the dialog.
    QString signedCopy(const QString& name, const QByteArray& data, const QString& signer = QStringLiteral("user"))
    {
        QByteArray content;
        // The verification writes the signed content into content; comparing it with data below
        // keeps a copy only of content that came back unchanged.
        m_report = m_engine->verify(signinfotest::opensslSign(m_dir, data, {signer}), content, false);
        // A SignError entry or changed content gives an empty path, which the callers that check
        // it reject with QVERIFY.
        if (m_report.contains("SignError") || content != data)
            return QString();
        // The copy is filed under the given name; the tests read the suffix and base name back
        // from its path.
        return m_copies->add(name, content);
    }

private slots:
    void initTestCase()
    {
        // A failed QVERIFY ends initTestCase, and QtTest then runs none of the test functions.
        QVERIFY(m_dir.isValid());
        QVERIFY(signinfotest::prepareStores());
        m_engine = new CryptPluginImpl;
        QVERIFY(m_engine->init());
        m_copies = new TemporaryCopies;
        QVERIFY(m_copies->isValid());
    }

    void cleanupTestCase()
    {
        // The copies go first; a TemporaryCopies takes its files and folders with it, as
        // copiesArePrivateAndGoWithTheirOwner checks on its own instance.
        delete m_copies;
        delete m_engine;
    }

    // A test's open-file hook captures that test's local list by reference; clearing it after
    // every test function keeps a later click from reaching a list that no longer exists.
    void cleanup() { DesktopOpener::setOpener(nullptr); }

    void viewerByKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("viewer");
        // The suffix is matched without regard to case, so .PDF gets the PDF viewer.
        QTest::newRow("pdf, upper-case suffix") << "report.PDF" << pdfBytes() << "pdfView";
        // Markup in a .txt file is shown as typed, not rendered: the text check below compares
        // with the raw bytes.
        QTest::newRow("text") << "note.txt" << QByteArray("<b>x</b>") << "textView";
        QTest::newRow("xml") << "data.xml" << QByteArray("<?xml version=\"1.0\"?><a>б</a>") << "textView";
        QTest::newRow("html") << "page.htm" << QByteArray("<p>Привет</p>") << "htmlView";
        QTest::newRow("picture") << "scan.png" << pngBytes(corners()) << "imageArea";
        // Of archive.tar.zip only .zip picks the viewer, and the base name handed to the dialog is
        // then archive.tar.
        QTest::newRow("zip, only the last suffix counts")
            << "archive.tar.zip" << zipList({{"первый.txt", "1"}, {"папка/второй.xml", "2"}}) << "archiveList";
        // An empty viewer means no content pane at all: for kinds that have no viewer, and for
        // files of a shown kind whose bytes do not decode.
        QTest::newRow("word document") << "letter.doc" << QByteArray("not shown") << "";
        QTest::newRow("spreadsheet") << "sheet.XLS" << QByteArray("not shown") << "";
        QTest::newRow("csv") << "table.csv" << QByteArray("a;b") << "";
        QTest::newRow("no viewer for the kind") << "data.bin" << QByteArray("\x01\x02", 2) << "";
        QTest::newRow("picture that does not decode") << "broken.png" << QByteArray("not a picture") << "";
        QTest::newRow("pdf that does not parse") << "broken.pdf" << QByteArray("%PDF-1.4 broken") << "";
        QTest::newRow("zip that does not open") << "broken.zip" << QByteArray("PK broken") << "";
    }

    void viewerByKind()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(QString, viewer);
        const QString path = signedCopy(name, data);
        QVERIFY(!path.isEmpty());
        QCOMPARE(QFileInfo(path).fileName(), name);

        // The dialog reads the content from the copy's path, so the viewer chosen depends on the
        // file and its name.
        SignInfo dialog(QFileInfo(path).completeBaseName(), m_report, path, true);
        // The pane shows exactly for rows that name a viewer, and the gb_buttons group only with
        // the picture viewer.
        QCOMPARE(paneShown(dialog), !viewer.isEmpty());
        QCOMPARE(!dialog.findChild<QGroupBox*>("gb_buttons")->isHidden(), viewer == "imageArea");
        QVERIFY(!dialog.findChild<QPushButton*>("pbViewData")->isHidden());  // the file is there to open
        if (viewer.isEmpty())
            return;
        QVERIFY(dialog.findChild<QWidget*>(viewer));

        if (viewer == "pdfView") {
            auto* pdf = dialog.findChild<PdfPagesView*>("pdfView");
            // Both pages load; a twentieth of the width and a fortieth of the height are about 30
            // and 21 points, inside the 100-point black square at any render scale, while the
            // middle of the page stays white.
            QCOMPARE(pdf->pageCount(), 2);
            const QImage page = pdf->pagePixmap(0).toImage();
            QVERIFY(!page.isNull());
            QCOMPARE(QColor(page.pixel(page.width() / 20, page.height() / 40)), QColor(Qt::black));
            QCOMPARE(QColor(page.pixel(page.width() / 2, page.height() / 2)), QColor(Qt::white));
        } else if (viewer == "textView") {
            auto* edit = dialog.findChild<QTextEdit*>("textView");
            // Compared with the bytes read as UTF-8, so the literal markup and the Cyrillic of the
            // XML row both come through unchanged.
            QCOMPARE(edit->toPlainText(), QString::fromUtf8(data));
            QVERIFY(edit->isReadOnly());
        } else if (viewer == "htmlView") {
            // The HTML is rendered: the tags are gone and only the paragraph's text remains.
            QCOMPARE(dialog.findChild<QTextEdit*>("htmlView")->toPlainText(), QStringLiteral("Привет"));
        } else if (viewer == "archiveList") {
            auto* list = dialog.findChild<QListWidget*>("archiveList");
            // Entries are listed in archive order with their full names, folder prefix and
            // Cyrillic kept, and the pane's title changes for archives.
            QCOMPARE(list->count(), 2);
            QCOMPARE(list->item(0)->text(), QStringLiteral("первый.txt"));
            QCOMPARE(list->item(1)->text(), QStringLiteral("папка/второй.xml"));
            QCOMPARE(dialog.findChild<QDockWidget*>("dockWidget")->windowTitle(), QStringLiteral("Содержимое архива"));
        }
    }

    void textInItsOwnEncoding_data()
    {
        QTextCodec* cp1251 = QTextCodec::codecForName("windows-1251");
        const QString form =
            QStringLiteral("<Файл ИдФайл=\"NO_NDS\"><Документ КНД=\"1151001\">Сумма налога</Документ></Файл>");
        const QString declared1251 = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n") + form;
        const QString declaredUtf8 = QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>") + form;
        const QString note = QStringLiteral("Счёт-фактура №15\nПоставщик: ООО «Ромашка»");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("text");
        // Each expected text is the string before encoding, so a row passes only if the dialog
        // decodes the bytes back with the matching codec.
        QTest::newRow("tax form in windows-1251")
            << "NO_NDS.xml" << cp1251->fromUnicode(declared1251) << "textView" << declared1251;
        QTest::newRow("xml declared UTF-8") << "form.xml" << declaredUtf8.toUtf8() << "textView" << declaredUtf8;
        // Without a declaration these bytes are not valid UTF-8, and the row expects them read as
        // windows-1251.
        QTest::newRow("xml without declaration, not UTF-8")
            << "form.xml" << cp1251->fromUnicode(form) << "textView" << form;
        QTest::newRow("text in windows-1251") << "note.txt" << cp1251->fromUnicode(note) << "textView" << note;
        QTest::newRow("text in UTF-8") << "note.txt" << note.toUtf8() << "textView" << note;
        // The UTF-8 and UTF-16 byte order marks are expected to be dropped, not shown as
        // characters.
        QTest::newRow("text in UTF-8 with its mark") << "note.txt"
                                                     << "\xEF\xBB\xBF" + note.toUtf8() << "textView" << note;
        QTest::newRow("text in UTF-16 with its mark")
            << "note.txt" << QTextCodec::codecForName("UTF-16LE")->fromUnicode(QChar(QChar::ByteOrderMark) + note)
            << "textView" << note;
        QTest::newRow("text ends at a zero byte") << "note.txt" << QByteArray("до\0после") << "textView"
                                                  << "до";
        // The page is rendered, so only its body text counts; the meta tag is what names the
        // codec.
        QTest::newRow("page in its meta charset")
            << "page.html"
            << cp1251->fromUnicode(QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                                  "charset=windows-1251\"></head><body>Привет</body></html>"))
            << "htmlView"
            << "Привет";
    }

    // Each text shows in its own encoding: the tax forms in the windows-1251 their declaration names, a text that
    // is not UTF-8 in windows-1251.
    void textInItsOwnEncoding()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(QString, view);
        QFETCH(QString, text);
        const QString path = signedCopy(name, data);
        QVERIFY(!path.isEmpty());
        SignInfo dialog(QFileInfo(path).completeBaseName(), m_report, path, true);
        auto* edit = dialog.findChild<QTextEdit*>(view);
        QVERIFY(edit);
        QCOMPARE(edit->toPlainText(), text);
    }

    // At the first report every line of a signer reads whole beside the content pane; a tree pane the user narrows
    // scrolls to each line's end; the width the user gave the tree pane is the next report's.
    void treePaneLayout()
    {
        // Dropping the stored SignInfo settings makes the first dialog open with its default
        // sizes; the removal at the end keeps this test's width from reaching later tests.
        openAppSettings()->remove(QStringLiteral("SignInfo"));
        const QString path = signedCopy(QStringLiteral("invoice.txt"), "Счёт-фактура №15");
        QVERIFY(!path.isEmpty());
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

        // Made on the heap so it can be deleted before the second dialog is built.
        auto* dialog = new SignInfo(QStringLiteral("invoice"), m_report, path, true);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* tree = dialog->findChild<QTreeWidget*>("treeWidget");
        tree->expandAll();
        // Expanding places the signer's line labels; the wait lasts until at least one of them is
        // visible.
        QVERIFY(QTest::qWaitFor([&] { return !linesCut(tree).isNull(); }));
        // Null and empty compare equal here; since the wait already ruled out null, this passes
        // only when no label is narrower than its text.
        QCOMPARE(linesCut(tree), QString());
        QVERIFY(!tree->horizontalScrollBar()->isVisible());
        QVERIFY(paneShown(*dialog));
        auto* dock = dialog->findChild<QDockWidget*>("dockWidget");
        // The content pane keeps at least 352 pixels while the whole window still fits the
        // screen's available width.
        QVERIFY2(dock->width() >= 352, qPrintable(QString::number(dock->width())));
        QVERIFY(dialog->frameGeometry().width() <= screen.width());

        auto* splitter = dialog->findChild<QSplitter*>("splitter");
        // Half of the tree pane's width goes to the content pane, leaving the splitter's total
        // unchanged.
        const int narrow = splitter->sizes().at(0) / 2;
        splitter->setSizes({narrow, splitter->sizes().at(1) + splitter->sizes().at(0) - narrow});
        // Collapsing and expanding again lays the labels out for the new width.
        tree->collapseAll();
        tree->expandAll();
        QVERIFY(QTest::qWaitFor([&] { return !linesCut(tree).isNull(); }));
        QCOMPARE(linesCut(tree), QString());
        // Again no line is cut: the narrower tree scrolls sideways instead.
        QVERIFY(tree->horizontalScrollBar()->isVisible());

        const int chosen = splitter->sizes().at(0);
        // The first dialog is closed with OK and deleted before the second dialog of the same
        // report is built, and that one must open with the width chosen here.
        dialog->findChild<QPushButton*>("pbOk")->click();
        delete dialog;
        SignInfo next(QStringLiteral("invoice"), m_report, path, true);
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QCOMPARE(next.findChild<QSplitter*>("splitter")->sizes().at(0), chosen);
        openAppSettings()->remove(QStringLiteral("SignInfo"));
    }

    // The report opens whole on the screen it opens on, with or without the content pane, also for a signer whose
    // untrusted certificate gives the long two-line verdict and the longest lines.
    void reportFitsTheScreen_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("content");
        QTest::newRow("trusted signer, text beside") << "user"
                                                     << "invoice.txt";
        QTest::newRow("self-signed signer, text beside") << "forged"
                                                         << "invoice.txt";
        QTest::newRow("self-signed signer, no viewer") << "forged"
                                                       << "invoice.doc";
    }

    void reportFitsTheScreen()
    {
        QFETCH(QString, signer);
        QFETCH(QString, content);
        // Without stored settings the dialog opens at its own default size, which is what must
        // fit.
        openAppSettings()->remove(QStringLiteral("SignInfo"));
        const QString path = signedCopy(content, "Счёт-фактура №15", signer);
        QVERIFY(!path.isEmpty());
        QVERIFY(m_report.value("SignError").isEmpty());

        SignInfo dialog(QStringLiteral("invoice"), m_report, path, true);
        // Taken before showing, so the comparison below catches any resize the first show makes.
        const QSize opened = dialog.size();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Lets the moves and resizes queued by showing take effect before the frame is measured.
        QCoreApplication::processEvents();
        const QRect screen = dialog.screen()->availableGeometry();
        QVERIFY2(screen.contains(dialog.frameGeometry()), qPrintable(QStringLiteral("%1x%2 at %3,%4")
                                                                         .arg(dialog.frameGeometry().width())
                                                                         .arg(dialog.frameGeometry().height())
                                                                         .arg(dialog.frameGeometry().x())
                                                                         .arg(dialog.frameGeometry().y())));
        QCOMPARE(dialog.size(), opened);
        auto* status = dialog.findChild<QLabel*>("labelStatusText");
        // The status label is at least as tall as its wrapped text needs at its width, so the long
        // two-line verdict is not clipped.
        QVERIFY(status->height() >= status->heightForWidth(status->width()));
        // The screen has room for every line of the signer, so the tree shows them without scrolling.
        auto* tree = dialog.findChild<QTreeWidget*>("treeWidget");
        tree->expandAll();
        QVERIFY(QTest::qWaitFor([&] { return !linesCut(tree).isNull(); }));
        QVERIFY(!tree->verticalScrollBar()->isVisible());
    }

    void pdfPagesFollowThePaneWidth()
    {
        const QString path = m_dir.filePath("wide.pdf");
        writeFile(path, pdfBytes());
        PdfPagesView view;
        QVERIFY(view.load(path));
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QPixmap first = view.pagePixmap(0);
        // The page is drawn 16 pixels narrower than the viewport, so its size follows the pane's
        // width, not the page's size in points.
        QCOMPARE(first.width(), view.viewport()->width() - 16);
        // For a width of 300, 300 * 842 / 595 gives 424 in integer arithmetic, and heights of 423
        // to 425 pass.
        QVERIFY(qAbs(first.height() - first.width() * 842 / 595) <= 1);  // A4 keeps its proportions
        // Pixel (2, 2) lies in the black square, so the pixmap starts at the page's own top left
        // corner.
        QCOMPARE(QColor(first.toImage().pixel(2, 2)), QColor(Qt::black));
    }

    void zoomStopsAtItsLimits()
    {
        const QString path = signedCopy("zoom.png", pngBytes(corners()));
        SignInfo in("zoom", m_report, path, true);
        auto* label = in.findChild<QLabel*>("imageLabel");
        // At zoom 1 the label takes the picture's own 40 by 30.
        QCOMPARE(label->size(), QSize(40, 30));
        click(in, "pbZoomIn", 5);
        // Five steps in give 1.25^5 = 3.0517578125, and 40 and 30 times that are 122.07 and 91.55,
        // rounded to 122 by 92.
        QCOMPARE(in.zoomFactor(), 3.0517578125);
        QCOMPARE(label->size(), QSize(122, 92));
        click(in, "pbZoomIn");
        // A sixth step would give 3.814697265625; it is refused and the factor stays.
        QCOMPARE(in.zoomFactor(), 3.0517578125);

        SignInfo out("zoom", m_report, path, true);
        click(out, "pbZoomOut", 8);
        // Eight steps out give 0.8^8 = 0.16777216; a ninth, 0.134217728, is refused.
        QCOMPARE(out.zoomFactor(), 0.16777216);
        click(out, "pbZoomOut");
        QCOMPARE(out.zoomFactor(), 0.16777216);
        // 40 and 30 times 0.16777216 are 6.71 and 5.03, rounded to 7 by 5.
        QCOMPARE(out.findChild<QLabel*>("imageLabel")->size(), QSize(7, 5));
    }

    void rotationTurnsThePicture()
    {
        // Converted to RGB32 so it compares equal with the label's pixmap converted the same way.
        const QImage original = corners().convertToFormat(QImage::Format_RGB32);
        SignInfo dialog("turn", m_report, signedCopy("turn.bmp", pngBytes(original)), true);
        auto* label = dialog.findChild<QLabel*>("imageLabel");
        auto picture = [label]() {
            return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32);
        };
        // At 1.25 the label's size shows both the turn and the zoom: the turned 30 by 40 becomes
        // 37.5 by 50, rounded to 38 by 50.
        click(dialog, "pbZoomIn");  // 1.25

        click(dialog, "pbRight");
        // The pixmap keeps the picture's own size, turned; only the label carries the zoom.
        QCOMPARE(picture().size(), QSize(30, 40));
        QCOMPARE(picture().pixel(29, 0), qRgb(255, 0, 0));  // the top left corner went to the top right
        QCOMPARE(label->size(), QSize(38, 50));
        // One right turn and two left turns leave one quarter turn to the left of the start, which
        // puts red at the bottom left.
        click(dialog, "pbLeft", 2);
        QCOMPARE(picture().pixel(0, 39), qRgb(255, 0, 0));  // and now to the bottom left
        // Three more left turns make four quarter turns to the left in all, back to the picture as
        // signed, shown 50 by 38 at 1.25.
        click(dialog, "pbLeft", 3);
        QCOMPARE(picture(), original);
        QCOMPARE(label->size(), QSize(50, 38));
    }

    void openFileGoesToTheDesktop()
    {
        const QString path = signedCopy("открыть меня.txt", "text");
        QList<QUrl> opened;
        // The hook takes the place of the desktop's opener: it records each URL and reports
        // success, so nothing is launched.
        DesktopOpener::setOpener([&opened](const QUrl& url) {
            opened << url;
            return true;
        });
        SignInfo dialog("открыть меня", m_report, path, true);
        click(dialog, "pbViewData");
        // Exactly one open, of the copy's own path, with the space and the Cyrillic of its name
        // intact.
        QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(path)}));
        QVERIFY(opened[0].isLocalFile());
        QCOMPARE(opened[0].toLocalFile(), path);
        QVERIFY(opened[0].toString().startsWith("file:///") && !opened[0].toString().startsWith("file:////"));

        // No content file: no button and no pane.
        SignInfo none("нет", m_report, m_dir.filePath("gone.txt"), true);
        QVERIFY(none.findChild<QPushButton*>("pbViewData")->isHidden());
        QVERIFY(!paneShown(none));
    }

    void copiesArePrivateAndGoWithTheirOwner()
    {
        QString path;
        {
            TemporaryCopies copies;
            QVERIFY(copies.isValid());
            // The copy carries the given name unchanged, Cyrillic included.
            path = copies.add("отчёт.pdf", "bytes");
            QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("отчёт.pdf"));
            QCOMPARE(readFile(path), QByteArray("bytes"));
            // A second copy of the same name gets its own path, and the first keeps its bytes.
            const QString second = copies.add("отчёт.pdf", "other");
            QVERIFY(!second.isEmpty() && second != path);
            QCOMPARE(readFile(path), QByteArray("bytes"));
            // The folder above the copy's own folder, checked through its canonical path.
            const QFileInfo root(QFileInfo(path).dir().absolutePath() + "/..");
            // Group and others may neither read it nor search it.
            QCOMPARE(QFile::permissions(QDir(root.absoluteFilePath()).canonicalPath())
                         & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
                     QFile::Permissions());
            // Empty and dot names and names holding a slash are refused with an empty path.
            for (const char* bad : {"", ".", "..", "../x", "a/b"})
                QCOMPARE(copies.add(bad, "x"), QString());
        }
        // Leaving the block destroys copies, which removes the file and the folder above its own.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QDir(QFileInfo(path).dir().absolutePath() + "/..").exists());
    }
};

QTEST_MAIN(TestSignInfoViewer)
#include "tst_signinfoviewer.moc"
