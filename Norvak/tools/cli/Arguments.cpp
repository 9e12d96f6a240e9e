/*
 * Parses the command line against a table of commands and their options into an Invocation, and
 * prints the tool's help and each command's help. Parse picks the command, of one or two words,
 * then walks the remaining arguments once: operands go to `operands`, each option value to
 * `values`, and repeatable options also to `repeated`. It finishes by checking the operand count.
 * A help flag anywhere before "--" ends parsing with only `help` set, as does --version as the
 * first argument. The help text is built from the same Option and Command entries that Parse
 * matches, and PrintTable lays it out in columns.
 */
#include "cli/Arguments.h"

#include <norvak/Text.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "cli/Failure.h"

namespace Norvak::cli {
namespace {

const Option kHelp = {"--help", "-h", nullptr, "show this help and exit"};
constexpr std::string_view kVersion = "--version";

constexpr const char* kSettings =
    "Settings:\n"
    "  NORVAK_KEY_PREFIX  the key prefix, 7 lower-case letters a-z (the built-in one\n"
    "                     when unset), shared by every installation that exchanges\n"
    "                     exported files\n"
    "  NORVAK_APP_KEY     the application key part (not empty, UTF-8), unless\n"
    "                     --app-key-file FILE names a file that holds it: a regular\n"
    "                     file, not a link, that no one but its owner may read or\n"
    "                     write; one line end (LF or CR LF) at its end is dropped\n"
    "  NORVAK_AUDIT_LOG   the audit log, unless --audit-log LOG is given; commands\n"
    "                     that write need it and create it when missing, with a\n"
    "                     warning unless --new-audit-log is given\n"
    "Keys are never taken from a plain option and never printed.\n";

constexpr const char* kExitStatus =
    "Exit status:\n"
    "  0   success\n"
    "  1   the operation failed (the library's step code NorvakProxy:NNN is shown,\n"
    "      with what fails at that step and the system's reason when it has one)\n"
    "  2   usage error: bad arguments or settings (a name that is not UTF-8\n"
    "      included), or a file to write that is a file the command reads or the\n"
    "      audit log, or an encrypted key without a terminal to ask its\n"
    "      passphrase on; nothing was touched\n"
    "  3   verification findings: a digest that does not match, a damaged file\n"
    "      (its structure fails the check), rows missing from the audit log, a\n"
    "      file that no longer extends its anchor, or a seal with a finding\n"
    "  66  a file the command reads does not exist; none is created\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM (128 + the signal); a\n"
    "      command that writes cancels its work first unless it was done: it then\n"
    "      changed nothing and removed what it made (a second signal ends it at\n"
    "      once)\n";

bool IsHelp(std::string_view argument) {
    return argument == kHelp.name || argument == kHelp.shortName;
}

bool IsPositiveNumber(const std::string& text) {
    int number = 0;
    const char* end = text.data() + text.size();
    // from_chars accepts only decimal digits that fill the whole text and fit an int. "12" passes;
    // "", "+3", "12x" and "0" fail; "-4" parses but fails the > 0 test, and a number beyond int
    // range sets an error.
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end && number > 0;
}

const Option* FindOption(const Command& command, std::string_view name) {
    auto found = std::find_if(command.options.begin(), command.options.end(), [&](const Option& o) {
        // Either the long or the short name matches. A null short name is skipped, so an option
        // without one can only be named in full.
        return name == o.name || (o.shortName != nullptr && name == o.shortName);
    });
    return found == command.options.end() ? nullptr : &*found;
}

std::string Synopsis(const Command& command) {
    std::string text = std::string("norvak ") + command.name;
    // An empty operands text adds no trailing space to the synopsis.
    if (*command.operands != '\0') {
        text += std::string(" ") + command.operands;
    }
    for (const Option& option : command.options) {
        text += std::string(" [") + option.name;
        if (option.valueName != nullptr) {
            text += std::string(" ") + option.valueName;
        }
        text += "]";
    }
    return text;
}

// Left column of an option's help line: "-o, --output FILE".
std::string OptionLabel(const Option& option) {
    std::string label = option.shortName != nullptr ? std::string(option.shortName) + ", " : "";
    label += option.name;
    if (option.valueName != nullptr) {
        label += std::string(" ") + option.valueName;
    }
    return label;
}

void PrintTable(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    for (const auto& row : rows) {
        // Every right column starts 2 spaces after the longest label. For example, with labels
        // "-o, --output FILE" (17 chars) and "--json" (6), "--json" is followed by 13 spaces.
        out << "  " << row.first << std::string(width - row.first.size() + 2, ' ') << row.second
            << '\n';
    }
}

}  // namespace

const std::string* Invocation::Value(const std::string& option) const {
    auto found = values.find(option);
    // The pointer refers into the map and stays valid while the Invocation does. A repeatable
    // option given several times yields its first value here.
    return found == values.end() ? nullptr : &found->second;
}

std::vector<std::string> Invocation::Values(const std::string& option) const {
    auto found = repeated.find(option);
    // Returns a copy, and an empty vector when the option was never given.
    return found == repeated.end() ? std::vector<std::string>{} : found->second;
}

Invocation Parse(const std::vector<std::string>& arguments, const std::vector<Command>& commands) {
    Invocation invocation;
    if (arguments.empty()) {
        throw UsageError("no command given");
    }
    if (IsHelp(arguments.front())) {
        invocation.help = true;
        return invocation;
    }
    if (arguments.front() == kVersion) {
        invocation.version = true;
        return invocation;
    }
    // A command of two words ("seal add") is named by the first two
    // arguments; the first alone names its group.
    const std::string group = arguments.front() + " ";
    // The first word counts as a group when any command name begins with it and a space. For
    // example, with "seal add" among the commands, "seal" is a group and "seal add" is looked up.
    const bool grouped = std::any_of(commands.begin(), commands.end(), [&](const Command& c) {
        return std::string_view(c.name).starts_with(group);
    });
    const std::string name =
        grouped && arguments.size() > 1 ? group + arguments[1] : arguments.front();
    auto command = std::find_if(commands.begin(), commands.end(),
                                [&](const Command& c) { return name == c.name; });
    if (command == commands.end()) {
        // Asking for help right after a group word shows the whole tool's help rather than an
        // error.
        if (grouped && arguments.size() > 1 && IsHelp(arguments[1])) {
            invocation.help = true;  // the tool's help, which lists the group's commands
            return invocation;
        }
        if (grouped) {
            std::string words;
            for (const Command& c : commands) {
                if (std::string_view(c.name).starts_with(group)) {
                    // Adding group.size() to the name skips the group word and its space, so the
                    // error lists "add" rather than "seal add".
                    words += std::string(words.empty() ? "" : ", ") + (c.name + group.size());
                }
            }
            throw UsageError("'" + arguments.front() + "' needs one of: " + words);
        }
        throw UsageError("unknown command '" + arguments.front() + "'");
    }
    invocation.command = &*command;
    const auto rest = arguments.begin() + (grouped ? 2 : 1);
    // `end` is the first "--", or arguments.end() when there is none; it splits options from
    // forced operands.
    const auto end = std::find(rest, arguments.end(), "--");
    // Only arguments before "--" are checked, so "-h" after "--" stays an operand.
    if (std::any_of(rest, end, IsHelp)) {
        invocation.help = true;
        return invocation;
    }
    // Names and texts go to the library as text: bytes that are not UTF-8
    // would be read with U+FFFD in their place, and name another file.
    const auto malformed = std::find_if(
        rest, arguments.end(), [](const std::string& argument) { return !IsUtf8(argument); });
    if (malformed != arguments.end()) {
        throw UsageError("'" + *malformed + "' is not UTF-8 (names and texts must be)");
    }

    for (auto at = rest; at != arguments.end(); ++at) {
        if (at == end) {
            continue;  // the "--" after which everything is an operand
        }
        const std::string& argument = *at;
        // "-" alone stands for standard input.
        if (at > end || argument.size() < 2 || argument.front() != '-') {
            invocation.operands.push_back(argument);
            continue;
        }
        const auto equals = argument.find('=');
        const bool isLong = argument.rfind("--", 0) == 0;
        // Only long options split at "=". "--jobs=4" gives the name "--jobs" and the value "4",
        // but "-j=4" or "-j4" is looked up whole and rejected as unknown; a short option takes its
        // value from the next argument.
        const std::string name = isLong ? argument.substr(0, equals) : argument;
        const Option* option = FindOption(*command, name);
        if (option == nullptr) {
            throw UsageError("unknown option '" + name + "'");
        }
        const bool attached = isLong && equals != std::string::npos;
        std::string value;
        if (option->valueName == nullptr) {
            if (attached) {
                throw UsageError(std::string(option->name) + " takes no value");
            }
        } else if (attached) {
            value = argument.substr(equals + 1);
        } else if (at + 1 == arguments.end() || at + 1 == end) {
            throw UsageError(std::string(option->name) + " needs a value " + option->valueName);
        } else {
            value = *++at;
        }
        // The check applies to attached and separate values alike, so "--jobs=0" is rejected.
        if (option->positiveNumber && !IsPositiveNumber(value)) {
            throw UsageError(std::string(option->name) + " needs a whole number from 1, not '" +
                             value + "'");
        }
        // Every value of a repeatable option is kept in order. emplace does not replace an
        // existing key, so `values` keeps the first one.
        if (option->repeats) {
            invocation.repeated[option->name].push_back(value);
            invocation.values.emplace(option->name, value);
        } else if (!invocation.values.emplace(option->name, value).second) {
            throw UsageError(std::string(option->name) + " given twice");
        }
    }

    const std::size_t count = invocation.operands.size();
    if (count < command->minOperands) {
        throw UsageError(std::string("missing operand: ") + command->operands);
    }
    const std::size_t most = command->operandKinds.size();
    // More operands than operandKinds lists is an error unless the last kind repeats. For example,
    // with one kind and two operands, the second operand is named in the message.
    if (count > most && !command->repeatsLast) {
        throw UsageError("too many operands: '" + invocation.operands[most] + "'");
    }
    return invocation;
}

void PrintToolHelp(std::ostream& out, const std::vector<Command>& commands) {
    // The usage lines as GNU tools give them, which help2man reads into the
    // manual page's synopsis.
    out << "Usage: norvak COMMAND [OPERAND...] [OPTION...]\n"
           "  or:  norvak COMMAND --help\n"
           "  or:  norvak --help | --version\n\n"
           "Keeps and audits Norvak record files (encrypted, signed versions of one\n"
           "document) and their audit logs.\n\n"
           "Commands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command& command : commands) {
        // Each command shows its name and operand text in the left column and its summary in the
        // right.
        rows.emplace_back(std::string(command.name) + " " + command.operands, command.summary);
    }
    PrintTable(out, rows);
    out << '\n' << kSettings << '\n' << kExitStatus;
}

void PrintCommandHelp(std::ostream& out, const Command& command) {
    out << "Usage: " << Synopsis(command) << "\n\n" << command.description << "\n\nOptions:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Option& option : command.options) {
        rows.emplace_back(OptionLabel(option), option.help);
    }
    // --help is appended to each command's options, since the command tables do not list it and
    // IsHelp matches it separately.
    rows.emplace_back(OptionLabel(kHelp), kHelp.help);
    PrintTable(out, rows);
    out << "\nSettings and exit statuses: see 'norvak --help'.\n";
}

}  // namespace Norvak::cli
