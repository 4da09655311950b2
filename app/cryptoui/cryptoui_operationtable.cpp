// The operation table. A new profile or operation is one row here plus its worker: its list entry, settings check
// box, command-line switch and what a start with it does, page set-up and worker all come from the row.
#include "operation.h"

#include "cryptoui.h"
#include "ui_cryptoUI.h"

#include <QLabel>

namespace {

// A row of the table with its fields set one by one; a field the row leaves out keeps its default.
Operation row(void (*fill)(Operation& row))
{
    // Default-constructed, so any field the filling lambda does not name keeps the default the
    // Operation type gives it; the zapret and settings rows, for instance, set no run, switches or
    // buttonText.
    Operation made;
    fill(made);
    return made;
}

}  // namespace

// The table is a function-local static, built on the first call and never changed afterwards, so
// pointers into it, such as those settingsBoxes sorts, stay valid for the life of the program.
const std::vector<Operation>& CryptoUI::operationTable()
{
    using Section = Operation::Section;
    using Request = Operation::Request;
    using Run = Operation::Run;
    using U = Ui::cryptoUI;
    using F = Operation::Flag;
    // Within a section the operation combo lists rows in this order, and the sections are always
    // placed Profile, Operation, Settings whatever the order here; the settings page orders its
    // check boxes by settingsPlace instead.
    static const std::vector<Operation> table = {
        row([](Operation& row) {
            // The key is the combo item's data and is matched exactly and case-sensitively, both
            // for the operation asked for and for the last one used, so renaming a key loses a
            // remembered choice.
            row.key = "ised";
            // Only marked for translation here; it is translated in the CryptoUI context when
            // shown, and onSettingsChanged finds a check box's row by comparing this translated
            // text, so two rows need different texts.
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "ИСЭД");
            row.section = Section::Profile;
            // A row with a visibilityKey gets a settings check box and is listed only while that
            // key is stored as shown, or while its row key is the hidden one asked for.
            row.visibilityKey = "ised";
            // Check boxes are sorted by this value, so the settings page starts RosAlc 0, RosReg
            // 1, Fsfr 2, Fgis 3, zapret 4, ised 5 and ends with ufssp 13; equal values would leave
            // their order unspecified, since std::sort is not stable.
            row.settingsPlace = 5;
            row.switches = "-ised";
            row.request = Request::Select;
            row.keepsWindow = true;
            // A pointer to a member of the generated form, shown by onCurrentIndexChanged; ISED
            // shares the crypt page with Crypt, and lacking CryptOptions it has the eight option
            // widgets there hidden.
            row.page = &U::crypt;
            // A null buttonText hides the create button, as for zapret and settings.
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Сформировать");
            // Without Certificate the steps number from 2: files caption 2, Files raises the next
            // to 3, and with no SettingsStep the recipients caption stays 3.
            row.flags = F::Files | F::Cloud;
            // ISED reads only toCloud from the run; its recipient ids and files come from the page
            // itself in makeIsedPackage.
            row.run = [](CryptoUI& page, const Run& run) { page.makeIsedPackage(run.toCloud); };
        }),
        row([](Operation& row) {
            row.key = "RosAlc";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Росалкоголь");
            row.section = Section::Profile;
            row.visibilityKey = "RosAlc";
            row.settingsPlace = 0;
            row.switches = "-RosAlc";
            row.request = Request::RunAndClose;
            row.keepsWindow = true;
            row.page = &U::rosAlc;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Сформировать");
            row.flags = F::Certificate | F::Files;
            // RosAlc fills runAndClose, whose worker returns a bool, rather than run.
            row.runAndClose = [](CryptoUI& page, const Run&) { return page.makeRosAlcPackage(); };
        }),
        row([](Operation& row) {
            row.key = "RosReg";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Росреестр");
            row.section = Section::Profile;
            row.visibilityKey = "RosReg";
            row.settingsPlace = 1;
            row.switches = "-RosReg -zapret";
            row.request = Request::Run;
            row.page = &U::rosReg;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Сформировать");
            row.flags = F::Certificate | F::Files;
            // Always detached here, unlike Fgis, which reads its check box when the run starts.
            row.run = [](CryptoUI& page, const Run& run) { page.signFilesDetached(run.tokenKey, true); };
        }),
        row([](Operation& row) {
            row.key = "ufssp";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "УФССП");
            row.section = Section::Profile;
            // The settings key is spelt Ufssp while the row key is ufssp; each is matched as
            // written in its own place.
            row.visibilityKey = "Ufssp";
            row.settingsPlace = 13;
            row.switches = "-ufssp";
            row.request = Request::Select;
            row.keepsWindow = true;
            row.page = &U::ufssp;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Сформировать");
            // Its package is signed with a store certificate only.
            row.flags = F::Certificate | F::Files | F::SettingsStep | F::Cloud | F::NotOnToken;
            row.run = [](CryptoUI& page, const Run& run) { page.makeUfsspPackage(run.toCloud); };
        }),
        row([](Operation& row) {
            row.key = "Fgis";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "ФГИС ТП");
            row.section = Section::Profile;
            row.visibilityKey = "Fgis";
            row.settingsPlace = 3;
            row.switches = "-fgis";
            row.request = Request::Run;
            row.page = &U::fgis;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Сформировать");
            row.flags = F::Certificate | F::Files | F::SettingsStep;
            row.run = [](CryptoUI& page, const Run& run) {
                // A lambda written inside a CryptoUI member has that class's access, so it may
                // read the private ui.
                page.signFilesDetached(run.tokenKey, page.ui->cbDeatachedSign_fgis->isChecked());
            };
        }),
        row([](Operation& row) {
            row.key = "Fsfr";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "ФСФР России");
            row.section = Section::Profile;
            row.visibilityKey = "Fsfr";
            row.settingsPlace = 2;
            row.switches = "-fsfr";
            row.request = Request::Run;
            row.page = &U::fsfr;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Сформировать");
            row.flags = F::Certificate | F::Files | F::SettingsStep;
            row.run = [](CryptoUI& page, const Run&) { page.makeFsfrPackage(); };
        }),
        row([](Operation& row) {
            row.key = "zapret";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Роскомнадзор реестр");
            row.section = Section::Profile;
            row.visibilityKey = "zapret";
            row.settingsPlace = 4;
            // zapret sets no switches, request, button or run: choosing it only shows and sets up
            // its page.
            row.page = &U::zapret;
            row.flags = F::Certificate | F::SettingsStep;
            // setUp is called last in onCurrentIndexChanged, so the dump dates are refreshed each
            // time zapret becomes current, after captions and widgets are set.
            row.setUp = [](CryptoUI& page) { page.refreshDumpDates(); };
        }),
        row([](Operation& row) {
            row.key = "Sign";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Подписать вручную");
            row.section = Section::Operation;
            row.visibilityKey = "Sign";
            row.settingsPlace = 6;
            row.switches = "-sign";
            row.request = Request::Select;
            row.keepsWindow = true;
            row.page = &U::sign;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Подписать");
            row.flags = F::Certificate | F::Files | F::SettingsStep | F::Cloud;
            row.run = [](CryptoUI& page, const Run& run) { page.signFiles(run.tokenKey, run.toCloud); };
        }),
        row([](Operation& row) {
            row.key = "Cosign";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Добавить подпись");
            row.section = Section::Operation;
            row.visibilityKey = "Cosign";
            row.settingsPlace = 7;
            row.switches = "-addsign";
            row.request = Request::RunRequest;
            row.page = &U::Cosign;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Подписать");
            row.flags = F::Certificate | F::Files | F::Cloud | F::NotOnToken;
            // Cosign alone among these workers also receives whether the run came from the command
            // line.
            row.run = [](CryptoUI& page, const Run& run) { page.cosignFiles(run.toCloud, run.fromCommandLine); };
        }),
        row([](Operation& row) {
            row.key = "Countersign";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Заверить подпись");
            row.section = Section::Operation;
            row.visibilityKey = "Countersign";
            row.settingsPlace = 8;
            row.switches = "-countersig";
            row.request = Request::RunRequest;
            row.page = &U::Countersign;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Заверить");
            row.flags = F::Certificate | F::Files | F::Cloud | F::NotOnToken;
            row.run = [](CryptoUI& page, const Run& run) { page.countersignFiles(run.toCloud); };
        }),
        row([](Operation& row) {
            row.key = "Crypt";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Зашифровать вручную");
            row.section = Section::Operation;
            row.visibilityKey = "Crypt";
            row.settingsPlace = 9;
            row.switches = "-crypt";
            row.request = Request::Select;
            row.keepsWindow = true;
            row.page = &U::crypt;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Зашифровать");
            // Crypt is the only row with CryptOptions, so only here are the eight option widgets
            // of the crypt page shown.
            row.flags = F::Files | F::SettingsStep | F::Cloud | F::CryptOptions;
            row.run = [](CryptoUI& page, const Run& run) { page.encryptFiles(run.toCloud); };
        }),
        row([](Operation& row) {
            row.key = "Decrypt";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Расшифровать");
            row.section = Section::Operation;
            row.visibilityKey = "Decrypt";
            row.settingsPlace = 10;
            row.switches = "-decrypt";
            row.request = Request::Run;
            row.page = &U::decrypt;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Расшифровать");
            row.flags = F::Files | F::SettingsStep;
            row.run = [](CryptoUI& page, const Run&) { page.decryptFiles(); };
        }),
        row([](Operation& row) {
            row.key = "CheckSign";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Проверить подпись");
            row.section = Section::Operation;
            row.visibilityKey = "CheckSign";
            row.settingsPlace = 11;
            row.switches = "-checksign";
            row.request = Request::Run;
            row.page = &U::checkSign;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Проверить");
            row.flags = F::Files | F::SettingsStep;
            row.run = [](CryptoUI& page, const Run&) { page.checkSignatureFiles(); };
        }),
        row([](Operation& row) {
            // CheckCert is the fallback fillCryptoTypeComboBox picks when nothing is asked or
            // remembered or the choice is not listed; renaming this key breaks that fallback.
            row.key = "CheckCert";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Проверить сертификат");
            row.section = Section::Operation;
            row.visibilityKey = "CheckCert";
            row.settingsPlace = 12;
            row.switches = "-checkcert";
            row.request = Request::Run;
            row.page = &U::CheckCert;
            row.buttonText = QT_TRANSLATE_NOOP("CryptoUI", "Проверить");
            row.flags = F::Files;
            row.run = [](CryptoUI& page, const Run&) { page.checkCertificateFiles(); };
        }),
        row([](Operation& row) {
            // No visibilityKey, so settings has no check box and is always listed, after its own
            // separator at the end.
            row.key = "settings";
            row.text = QT_TRANSLATE_NOOP("CryptoUI", "Настройки");
            row.section = Section::Settings;
            row.page = &U::settings;
            row.setUp = [](CryptoUI& page) {
                // Replaces the numbered step-1 caption onCurrentIndexChanged set just before, so
                // this page's caption carries no step number.
                page.ui->labelPickOperation->setText(
                    QStringLiteral(
                        "<html><head/><body><p><span style=\" font-weight:600;\">%1</span></p></body></html>")
                        .arg(tr("Выберите операцию")));
            };
        }),
    };
    return table;
}
