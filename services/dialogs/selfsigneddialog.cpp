// The self-signed certificate dialog: input rules, the red mark of a refused field, the subject string.
#include "selfsigneddialog.h"
#include "ui_selfsigneddialog.h"

#include "dialogseam.h"

#include <QRegExpValidator>

namespace {

// A value as the X.500 string reader takes it back unchanged: quoted when it holds a character the reader treats
// specially or blanks at either end.
QString x500Value(const QString& value)
{
    static const QString kSpecial = QStringLiteral(",=+;\"<>#");
    // An empty value is never quoted, and front() and back() are read only when there are
    // characters.
    bool quote = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    // The scan stops at the first special character.
    for (int i = 0; !quote && i < value.size(); ++i)
        quote = kSpecial.contains(value.at(i));
    if (!quote)
        return value;
    QString quoted = value;
    // Inner quotes are doubled: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString part(const QString& key, const QString& text)
{
    // An empty field gives no part at all, so no empty attribute reaches the subject; a filled one
    // ends with ", " for the next part.
    return text.isEmpty() ? QString() : key + x500Value(text) + QStringLiteral(", ");
}

bool acceptable(const QLineEdit* edit)
{
    QString text = edit->text();
    int position = 0;
    // QValidator::validate takes the text and cursor position by reference, hence the local
    // copies; the edit must have a validator, which only leCN and leInn are given.
    return edit->validator()->validate(text, position) == QValidator::Acceptable;
}

}  // namespace

SelfSignedDialog::SelfSignedDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::SelfSignedDialog)
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // CN takes 1 to 64 characters of any kind.
    m_ui->leCN->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("^.{1,64}$")), this));
    // 10 digits for an organisation, 12 for a person.
    m_ui->leInn->setValidator(new QRegExpValidator(QRegExp(QStringLiteral("^(\\d{10}|\\d{12})$")), this));
    // Connected to textEdited, so only typing by the user, not setText, removes a red mark.
    connect(m_ui->leCN, &QLineEdit::textEdited, this, &SelfSignedDialog::validate);
    connect(m_ui->leInn, &QLineEdit::textEdited, this, &SelfSignedDialog::validate);
    connect(m_ui->pbOk, &QPushButton::clicked, this, &SelfSignedDialog::onOkButtonClicked);
    connect(m_ui->pbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

SelfSignedDialog::~SelfSignedDialog() = default;

QString SelfSignedDialog::subject() const
{
    // Example: CN "Test, 1" with only O "Shop" filled gives CN="Test, 1", O=Shop, C=RU; empty
    // optional fields drop out, and C=RU always comes last.
    return QStringLiteral("CN=%1, %2%3%4%5%6%7C=RU")
        .arg(x500Value(m_ui->leCN->text()), part(QStringLiteral("OU="), m_ui->leUnit->text()),
             part(QStringLiteral("O="), m_ui->leOrg->text()), part(QStringLiteral("L="), m_ui->leCity->text()),
             part(QStringLiteral("S="), m_ui->leObl->text()), part(QStringLiteral("E="), m_ui->leEmail->text()),
             part(QStringLiteral("1.2.643.3.131.1.1="), m_ui->leInn->text()));
}

void SelfSignedDialog::validate()
{
    auto* edit = qobject_cast<QLineEdit*>(sender());
    if (!edit)
        return;
    // Only a field that carries the red mark is reset to the palette's base colour; the check
    // looks for the same tr() text that refuse sets.
    if (edit->styleSheet().contains(tr("background-color: #ff4949;")))
        edit->setStyleSheet(tr("background-color: %1;").arg(palette().color(QPalette::Base).name()));
}

void SelfSignedDialog::onOkButtonClicked()
{
    QStringList problems;
    // refuse marks the field red and queues its message, so every failing field is reported in one
    // box.
    const auto refuse = [&problems](QLineEdit* edit, const QString& problem) {
        edit->setStyleSheet(tr("background-color: #ff4949;"));
        problems << problem;
    };
    // An empty CN fails, since its validator needs at least one character.
    if (!acceptable(m_ui->leCN))
        refuse(m_ui->leCN, tr("Заполните поле «ФИО (CN)»."));
    // INN is optional: empty passes, otherwise it must be 10 or 12 digits.
    if (!m_ui->leInn->text().isEmpty() && !acceptable(m_ui->leInn))
        refuse(m_ui->leInn, tr("ИНН должен состоять из 10 цифр (организация) или из 12 цифр (физическое лицо)."));
    // Any problem keeps the dialog open, and the refused fields stay red until they are edited.
    if (!problems.isEmpty()) {
        DialogSeam::warning(this, windowTitle(), problems.join(QLatin1Char('\n')));
        return;
    }
    accept();
}
