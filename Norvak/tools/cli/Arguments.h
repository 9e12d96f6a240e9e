#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// The command line of the norvak tool: `norvak COMMAND [OPERAND...] [OPTION...]`.
namespace Norvak::cli {

// One option a command accepts.
struct Option {
    const char* name;       // the long form, "--force"
    const char* shortName;  // the short form, "-o", or nullptr
    const char* valueName;  // the value's placeholder in help ("FILE"), nullptr for a flag
    const char* help;
    bool positiveNumber = false;  // the value must be a whole number from 1 to INT_MAX
    bool repeats = false;         // may be given more than once; Values gives every value
};

// Whether a command may write files. Commands that write start the library
// with its audit log; commands that read only set the database key.
enum class Access { Reads, Writes };

struct Invocation;

// What an operand names. Files that a command reads are checked before the
// library starts, because the library creates a file that is missing. A file
// the command writes (Made, Changed, Destination) must be neither the file of
// another operand nor the audit log.
enum class Operand {
    Path,          // a file the command checks itself
    Made,          // a file the command makes, or replaces when told to
    ExistingFile,  // a file that must exist, which the command only reads
    Changed,       // a file that must exist, which the command changes
    Input,         // a file that must exist, or "-" for standard input
    Destination,   // a file the command replaces
};

struct Command {
    const char* name;
    const char* operands;  // how the operands look in help: "FILE [INPUT]"
    std::size_t minOperands;
    std::vector<Operand> operandKinds;  // one per operand the command takes
    Access access;
    std::vector<Option> options;  // --help comes on top of these
    const char* summary;          // one line for the tool's help
    const char* description;      // the paragraph of the command's help
    int (*run)(const Invocation&);
    bool repeatsLast = false;  // the last operand may be given any number of times

    // What the operand at `index` names.
    Operand KindOf(std::size_t index) const {
        return operandKinds[std::min(index, operandKinds.size() - 1)];
    }
};

// A parsed command line.
struct Invocation {
    const Command* command = nullptr;  // nullptr: the tool's own --help or --version
    bool help = false;
    bool version = false;  // `norvak --version`
    std::vector<std::string> operands;
    std::map<std::string, std::string> values;                 // by long option name; "" for flags
    std::map<std::string, std::vector<std::string>> repeated;  // every value of a repeating option

    bool Has(const std::string& option) const { return values.count(option) != 0; }
    // The option's value, or nullptr when it was not given.
    const std::string* Value(const std::string& option) const;
    // Every value of an option that repeats, in the order given; none when
    // it was not given.
    std::vector<std::string> Values(const std::string& option) const;
};

// Parses `arguments` (without the program name) against `commands`. Throws
// UsageError for anything it cannot accept. "--help" or "-h" anywhere before
// "--" asks for help and wins over every other mistake but an unknown command.
// "--version" first asks for the version.
Invocation Parse(const std::vector<std::string>& arguments, const std::vector<Command>& commands);

// The help of the tool (every command, the settings, the exit statuses).
void PrintToolHelp(std::ostream& out, const std::vector<Command>& commands);

// The help of one command; the settings and exit statuses are the tool's.
void PrintCommandHelp(std::ostream& out, const Command& command);

}  // namespace Norvak::cli
