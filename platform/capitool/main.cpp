// capitool: brings certificates, CRLs and private keys into the capi stores and key containers.
#include "commands.h"
#include "tooloutput.h"

#include <cstdio>
#include <cstring>

namespace {

// Every command and its options; it is printed whenever the command line cannot be parsed or names
// no known command.
const char kUsage[] =
    "usage: capitool import --cert CERT --key KEY [--store NAME] [--machine]\n"
    "       capitool import --pfx FILE [--password PASSWORD] [--store NAME] [--machine]\n"
    "           (without --password, the password is the first line of standard input)\n"
    "       capitool add --store NAME [--machine] FILE\n"
    "       capitool list --store NAME [--machine]\n"
    "       capitool remove --store NAME [--machine] THUMBPRINT\n"
    "       capitool providers\n";

int usage()
{
    std::fputs(kUsage, stderr);
    // Exit code 1 tells a caller that nothing was done.
    return 1;
}

// argv[1] is the command, and the options and operands after it may come in any order. A repeated
// option keeps its last value. Any "--" word that is not known, or an option missing its value,
// fails the whole parse. For example, "capitool remove --store My AB12" gives command "remove",
// store "My" and arguments {"AB12"}.
bool parse(int argc, char** argv, Options* options)
{
    if (argc < 2)
        return false;
    options->command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next word as the value and moves i past it, so the loop does not read it
        // again. For example, "--store --machine" makes "--machine" the store name.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        if (arg == "--machine") {
            options->machine = true;
        } else if (arg == "--cert") {
            if (!value(&options->cert))
                return false;
        } else if (arg == "--key") {
            if (!value(&options->key))
                return false;
        } else if (arg == "--pfx") {
            if (!value(&options->pfx))
                return false;
        } else if (arg == "--password") {
            if (!value(&options->password))
                return false;
            // Records that the option was given, so that "--password ''" counts as an empty
            // password rather than no password.
            options->hasPassword = true;
        } else if (arg == "--store") {
            if (!value(&options->store))
                return false;
        } else if (arg.compare(0, 2, "--") == 0) {
            return false;
        } else {
            // Any word that does not start with "--", including "-x", is an operand that the
            // command checks itself.
            options->arguments.push_back(arg);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    // With no command at all (argc < 2), parsing fails and the usage is printed.
    if (!parse(argc, argv, &options))
        return usage();
    if (options.command == "import")
        return importCommand(options);
    if (options.command == "add")
        return addCommand(options);
    if (options.command == "list")
        return listCommand(options);
    if (options.command == "remove")
        return removeCommand(options);
    if (options.command == "providers")
        return providersCommand(options);
    // An unknown command prints the usage and exits with code 1.
    return usage();
}
