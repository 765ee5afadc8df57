// quorvantix-cli: the program's core without windows, for scripted batches.

#include "app/cli/CliCommand.h"
#include "app/cli/CliHistory.h"
#include "base/FolderTrust.h"
#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/ProgramDirectory.h"
#include "base/Settings.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// Being a function-local static, the list is built on first use, so RegisterCliCommand works even
// when other files call it during their static initialisation.
std::vector<CliCommand>& Registry() {
    static std::vector<CliCommand> commands;
    return commands;
}

// A linear search; when two commands share a name, the first one registered wins.
const CliCommand* FindCommand(const std::string& name) {
    for (const CliCommand& c : Registry()) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

void PrintHelp(FILE* out) {
    std::fprintf(out,
                 "Usage: quorvantix-cli [--home DIR] [STATION OPTIONS] COMMAND [OPTIONS]\n"
                 "       quorvantix-cli help COMMAND | COMMAND --help\n"
                 "       quorvantix-cli --help | --version\n\n"
                 "Options:\n"
                 "  --home DIR     use DIR as the program folder (default: QUORVANTIX_HOME,\n"
                 "                 else the executable's folder)\n"
                 "  --station NAME        this station's name in the history (default:\n"
                 "                        [Station] Name= of Setting.ini, else the host name)\n"
                 "  --operator NAME       the operator, when no login name can be found\n"
                 "  --history-url CONNINFO  the shared history (PostgreSQL conninfo or URI;\n"
                 "                        default: QUORVANTIX_HISTORY_URL, else [History] Url=)\n"
                 "  -h, --help     show this text and exit\n"
                 "  -V, --version  print the version text and exit\n");
    // Sorts a copy, so the registry keeps its registration order.
    std::vector<CliCommand> commands = Registry();
    std::sort(commands.begin(), commands.end(), [](const CliCommand& a, const CliCommand& b) {
        return std::string(a.name) < b.name;
    });
    std::fprintf(out, "\nCommands:\n");
    for (const CliCommand& c : commands)
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\nExit codes: 0 success, 1 failure, 2 refused input or usage error.\n");
}

// Every usage error exits with kExitRefused.
int UsageError(const std::string& message) {
    std::fprintf(stderr,
                 "quorvantix-cli: %s\nUsage: quorvantix-cli [--home DIR] [STATION OPTIONS] COMMAND "
                 "[OPTIONS]\n"
                 "Try 'quorvantix-cli --help' for more information.\n",
                 message.c_str());
    return kExitRefused;
}
} // namespace

// Duplicates are kept; FindCommand returns the earlier one.
bool RegisterCliCommand(const CliCommand& command) {
    Registry().push_back(command);
    return true;
}

const std::vector<CliCommand>& CliCommands() {
    return Registry();
}

int main(int argc, char** argv) {
    // Every file and folder the program makes is its operator's alone.
    ::umask(077);
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    // Options after the command name are the command's own.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption home(QStringLiteral("home"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    const QCommandLineOption station(QStringLiteral("station"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption operatorName(QStringLiteral("operator"), QString(),
                                          QStringLiteral("NAME"));
    const QCommandLineOption historyUrl(QStringLiteral("history-url"), QString(),
                                        QStringLiteral("CONNINFO"));
    parser.addOptions({home, help, version, station, operatorName, historyUrl});
    // Only the global options are known here; anything after the command name is passed through
    // untouched.
    if (!parser.parse(list))
        return UsageError(parser.errorText().toStdString());
    // --help and --version are answered before a command is required, and before --home or any
    // settings are read.
    if (parser.isSet(help)) {
        PrintHelp(stdout);
        return kExitOk;
    }
    if (parser.isSet(version)) {
        std::printf("%s\n", BuildVersionText().c_str());
        return kExitOk;
    }
    std::vector<std::string> args;
    for (const QString& a : parser.positionalArguments())
        args.push_back(a.toStdString());
    if (args.empty())
        return UsageError("a command is required");

    // "help COMMAND" runs the command with "--help" alone, before --home and the program folder's
    // language and settings are loaded. A second argument or an unknown name is a usage error.
    if (args[0] == "help") {
        if (args.size() == 1) {
            PrintHelp(stdout);
            return kExitOk;
        }
        const CliCommand* command = FindCommand(args[1]);
        if (!command || args.size() > 2)
            return UsageError(command ? "help takes one command" : "unknown command: " + args[1]);
        return command->run({"--help"});
    }

    // An empty --home is refused instead of falling back to the default folder.
    if (parser.isSet(home)) {
        const std::string dir = parser.value(home).toStdString();
        if (dir.empty())
            return UsageError("--home needs a folder");
        SetProgramDirectory(dir);
    }
    const CliCommand* command = FindCommand(args[0]);
    if (!command)
        return UsageError("unknown command: " + args[0]);
    // Set before the command runs; an option that was not given leaves an empty string.
    StationOptions& stationOptions = CliStationOptions();
    stationOptions.station = parser.value(station).toStdString();
    stationOptions.operatorName = parser.value(operatorName).toStdString();
    stationOptions.historyUrl = parser.value(historyUrl).toStdString();

    const std::string dir = GetProgramDirectory();
    // A non-empty text from ProgramFolderRefusal refuses the folder, before any language or
    // settings file in it is read.
    if (const std::string refusal = ProgramFolderRefusal(dir); !refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return kExitRefused;
    }
    InitLanguage(dir);
    LoadSettings(Settings(), dir);
    // The command receives its arguments without its own name.
    return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
}
