// One row of the operation table (cryptoui_operationtable.cpp): all that the page and the command line decide by the
// chosen operation.
#pragma once

#include <QString>
#include <QStringList>

class CryptoUI;
class QWidget;
namespace Ui {
class cryptoUI;
}

struct Operation
{
    // Where the operation stands in the list.
    enum class Section
    {
        Profile,
        Operation,
        Settings
    };
    // What a command-line switch of the operation does once its documents are attached.
    enum class Request
    {
        // Makes the operation current; the user presses the button.
        Select,
        // Runs it as the button would, without making it current.
        Run,
        // Runs it for the request, the last attached entry naming the personal certificate where the worker says so.
        RunRequest,
        // Makes it current, runs it for the request and closes the program once the worker made its output.
        RunAndClose,
    };
    // How a run was asked for.
    struct Run
    {
        // The token of the chosen certificate; 0 for a provider certificate.
        int tokenKey;
        bool toCloud;
        bool fromCommandLine;
    };

    // What the page shows beside its own page, and what the worker cannot do.
    enum Flag : unsigned
    {
        // The certificate choice.
        Certificate = 1,
        // The attached files.
        Files = 2,
        // The "Дополнительные настройки" step caption.
        SettingsStep = 4,
        // The cloud button.
        Cloud = 8,
        // The format options of the encryption page (only where the page is the encryption page).
        CryptOptions = 16,
        // A token certificate cannot do it ("Невозможно выполнить операцию для данного сертификата").
        NotOnToken = 32,
    };

    // The key: the list entry's data and the remembered last operation.
    const char* key = nullptr;
    // The list text, translated in the "CryptoUI" context.
    const char* text = nullptr;
    Section section = Section::Operation;
    // The INI key of its visibility value (1 shown, 0 hidden) and the place of its check box on the settings page;
    // null for an entry that is always shown.
    const char* visibilityKey = nullptr;
    int settingsPlace = 0;
    // The command-line switches, space-separated (none: empty), and what they do.
    const char* switches = "";
    Request request = Request::Select;
    // A first start with one of the switches keeps its window once the request has been acted on (unless a
    // RunAndClose worker closed the program); otherwise the program ends there.
    bool keepsWindow = false;
    // The page of the stacked widget, the action button's text (null: no action button).
    QWidget* Ui::cryptoUI::*page = nullptr;
    const char* buttonText = nullptr;
    // The flags that apply, or-ed.
    unsigned flags = 0;
    // More set-up of the page when it becomes current; may be null.
    void (*setUp)(CryptoUI& page) = nullptr;
    // The worker of the action button and of a request that runs it; null for none.
    void (*run)(CryptoUI& page, const Run& run) = nullptr;
    // The worker of a RunAndClose row, in place of run: true once it made its output, which closes the program.
    bool (*runAndClose)(CryptoUI& page, const Run& run) = nullptr;

    bool has(Flag flag) const { return (flags & flag) != 0; }
    // The switches one by one.
    QStringList switchList() const;
};

// The row of the operation with this key; null for none.
const Operation* findOperation(const QString& key);
// The row with this switch, written exactly ("-sign"); null for none.
const Operation* switchOperation(const QString& text);
// The row of the operation table a command-line request's switch names (" -sign " or "-sign"); null for none.
const Operation* requestedOperation(const QString& request);
