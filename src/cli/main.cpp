// vantor: the command line over the recovery core.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"Vantor Recovery: finds volumes, lists, saves and searches what they hold, read-only."};
    app.set_version_flag("--version", std::string("vantor ") + VANTOR_VERSION);
    // Exactly one subcommand must be given; its callback sets `status` during parse.
    app.require_subcommand(1);
    // It stays 0 unless a subcommand callback runs.
    int status = 0;
    vantor::cli::addDeviceCommands(app, status);
    vantor::cli::addEntryCommands(app, status);
    vantor::cli::addCandidateCommands(app, status);
    vantor::cli::addCarveCommands(app, status);
    // A mistyped command is named as such, with the commands there are.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        std::string names;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            known = known || sub->check_name(argv[1]);
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        if (!known) {
            std::cerr << "vantor: unknown command '" << argv[1] << "'; the commands are " << names
                      << " (vantor --help tells more)\n";
            return vantor::cli::kUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the parse error and returns its code. A code of
        // 0, as for --help, stays 0, and any other becomes kUsage.
        const int code = app.exit(e);
        return code == 0 ? 0 : vantor::cli::kUsage;
    }
    return status;
}
