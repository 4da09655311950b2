// The requisites dialog: the variant's title and button, the stored values, and storing what the user accepted.
#include "requisitesdialog.h"

#include "dialogseam.h"
#include "ui_requisitesdialog.h"
#include "uistate.h"
#include "zapretrequisites.h"

#include <QEvent>
#include <QLineEdit>

// CustomizeWindowHint with only the close-button hint leaves a title bar whose one button is
// close.
RequisitesDialog::RequisitesDialog(Variant variant, QWidget* parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint), ui(new Ui::RequisitesDialog)
{
    ui->setupUi(this);
    // Both request variants share "Отправка запроса" and "Отправить"; only Edit differs.
    if (variant == Edit) {
        setWindowTitle(tr("Изменение реквезитов"));
        ui->pbAccept->setText(tr("Сохранить"));
    } else {
        setWindowTitle(tr("Отправка запроса"));
        ui->pbAccept->setText(tr("Отправить"));
    }
    const ZapretRequisites stored = ZapretRequisites::load();
    ui->leOrgName->setText(stored.orgName);
    ui->leInn->setText(stored.inn);
    ui->leOgrn->setText(stored.ogrn);
    ui->leEmail->setText(stored.email);
    ui->leInn->installEventFilter(this);
    ui->leOgrn->installEventFilter(this);
    connect(ui->pbAccept, &QPushButton::clicked, this, &RequisitesDialog::onAcceptClicked);
    // Every variant gets a width of 500; only TimedRequest also takes the height of its size hint,
    // the others keep their current height.
    resize(500, variant == TimedRequest ? sizeHint().height() : height());
}

RequisitesDialog::~RequisitesDialog() = default;

bool RequisitesDialog::ask(Variant variant, QWidget* parent)
{
    RequisitesDialog dialog(variant, parent);
    // Any result but Accepted returns false and writes nothing.
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return false;
    // Saved while the dialog still exists, since save reads its fields.
    dialog.save();
    return true;
}

bool RequisitesDialog::eventFilter(QObject* watched, QEvent* event)
{
    auto* field = qobject_cast<QLineEdit*>(watched);
    // Only on release and only without a selection, so a drag that selects text keeps it.
    if (field && event->type() == QEvent::MouseButtonRelease && !field->hasSelectedText()) {
        // The press has put the caret where the click was; the mask shows its empty places as blanks.
        const int firstEmpty = field->displayText().indexOf(QLatin1Char(' '));
        // Example: a field showing "1234" and then blanks, clicked at place 8, gets its caret at
        // 4; a field with no blank keeps the caret where the click put it.
        if (firstEmpty >= 0 && field->cursorPosition() > firstEmpty)
            field->setCursorPosition(firstEmpty);
    }
    // The event always goes on; the filter never consumes it.
    return QDialog::eventFilter(watched, event);
}

void RequisitesDialog::onAcceptClicked()
{
    struct Rule
    {
        QLineEdit* field;
        int digits;
        QString problem;
    };
    // digits 0 means the field only has to be non-empty; otherwise the trimmed text must have
    // exactly that many characters.
    const Rule rules[] = {
        {ui->leOrgName, 0, tr("Заполните поле «Полное наименование оператора связи».")},
        {ui->leInn, 10, tr("ИНН оператора связи должен состоять из 10 цифр.")},
        {ui->leOgrn, 13, tr("ОГРН оператора связи должен состоять из 13 цифр.")},
    };
    // The first failing rule warns, focuses its field and stops; the e-mail has no rule and may
    // stay empty.
    for (const Rule& rule : rules) {
        const QString text = rule.field->text().trimmed();
        // Example: an INN of 9 characters gives 9 ≠ 10, so its warning is shown.
        if (rule.digits == 0 ? text.isEmpty() : text.size() != rule.digits) {
            DialogSeam::warning(this, windowTitle(), rule.problem);
            rule.field->setFocus();
            return;
        }
    }
    accept();
}

void RequisitesDialog::save() const
{
    // All four keys are written on each save, with the texts as they stand rather than trimmed.
    UiStateSettings state;
    state.setValue(UiState::ZapretOrgName, ui->leOrgName->text());
    state.setValue(UiState::ZapretInn, ui->leInn->text());
    state.setValue(UiState::ZapretOgrn, ui->leOgrn->text());
    state.setValue(UiState::ZapretEmail, ui->leEmail->text());
}
