#pragma once

#include <vector>

#include "cli/Arguments.h"

// The table of the tool's commands (each one's operands, options, help and
// handler) and the steps every command runs through before its handler.
namespace Norvak::cli {

// Every command of the tool, in the order its help lists them.
const std::vector<Command>& Commands();

// Runs a parsed command: reads the settings, checks that the files it reads
// exist, starts the library and does the work. Returns the exit status;
// throws Failure.
int Execute(const Invocation& invocation);

}  // namespace Norvak::cli
