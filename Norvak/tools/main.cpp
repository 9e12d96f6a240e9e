// norvak: keeps and audits record files and audit logs from the command line.
// `norvak --help` lists the commands, the settings and the exit statuses.
#include <norvak/Keys.h>
#include <norvak/Version.h>
#include <sqlite3.h>

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Failure.h"
#include "cli/Signals.h"
#include "commands/CommandTable.h"
#include "formats/Printable.h"

namespace {

using namespace Norvak::cli;

// "norvak VERSION", the version the tool was built with; a shared library of
// another version, which the tool then runs with, is named beside it.
void PrintVersion(std::ostream& out) {
    const std::string_view library = Norvak::Version();
    out << "norvak " << NORVAK_VERSION_STRING;
    if (library != NORVAK_VERSION_STRING) {
        out << " (running with library " << library << ")";
    }
    out << '\n';
}

// Runs the command line; returns the exit status.
int Run(const std::vector<std::string>& arguments) {
    // The key is in memory from here on: no core dump may take it along.
    Norvak::DisableCoreDumps();
    // SQLite counts every allocation under one process-wide lock unless told
    // not to; the tool never asks for the count, and the lock would make the
    // workers that check many files at once wait on one another. This must
    // come before SQLite starts; refused later, it changes nothing.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    const Invocation invocation = Parse(arguments, Commands());
    if (invocation.version) {
        PrintVersion(std::cout);
        return kSuccess;
    }
    if (!invocation.help) {
        return Execute(invocation);
    }
    if (invocation.command != nullptr) {
        PrintCommandHelp(std::cout, *invocation.command);
    } else {
        PrintToolHelp(std::cout, Commands());
    }
    return kSuccess;
}

}  // namespace

// The status of a run that a stop signal (cli/Signals.h) came during: 128 + its
// number, as for a process the signal ended, once what the command made is
// removed and what it did is said.
int StoppedStatus(const char* outcome) {
    const int signal = StopSignal();
    std::cerr << "norvak: stopped by " << SignalName(signal) << outcome << '\n';
    return 128 + signal;
}

// Messages name files and quote arguments as they were given: escaped, so
// that no name can rewrite the terminal or pass for another.
int main(int argc, char** argv) {
    int status;
    try {
        status = Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Stopped&) {
        return StoppedStatus(" before the command was done; it changed nothing");
    } catch (const UsageError& failure) {
        std::cerr << "norvak: " << Printable(failure.what())
                  << "\nTry 'norvak --help' or 'norvak COMMAND --help'.\n";
        return failure.status();
    } catch (const Failure& failure) {
        std::cerr << "norvak: " << Printable(failure.what()) << '\n';
        return StopSignal() != 0 ? StoppedStatus("") : failure.status();
    } catch (const Norvak::Exception& failure) {
        // A library step that no command runs through Attempt: explained
        // all the same.
        std::cerr << "norvak: " << Printable(LibraryFailure("failed", failure).what()) << '\n';
        return StopSignal() != 0 ? StoppedStatus("") : kFailure;
    } catch (const std::bad_alloc&) {
        std::cerr << "norvak: out of memory: the system would give the command no more\n";
        return StopSignal() != 0 ? StoppedStatus("") : kFailure;
    } catch (const std::exception& failure) {
        std::cerr << "norvak: " << Printable(failure.what()) << '\n';
        return StopSignal() != 0 ? StoppedStatus("") : kFailure;
    }
    // What was printed must have arrived.
    if (!std::cout.flush()) {
        std::cerr << "norvak: cannot write standard output\n";
        return kFailure;
    }
    // A signal that came after the last point the work could stop at
    // leaves the command done, and says so.
    return StopSignal() != 0 ? StoppedStatus(" after the command was done") : status;
}
