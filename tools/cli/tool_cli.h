#pragma once
// What every host tool does with its command line. `--help` (or `-h`) prints the tool's usage on standard
// output and ends with status 0. A bad command line prints one line on standard error, the reason and where
// the usage is ("sdcard: ls takes IMAGE [PATH] (try 'sdcard ls --help')"), and ends with status 64, the
// bad-usage status of sysexits.h; the usage text itself is left out, so that the reason is not lost above
// a screenful of options.

#include <string>

constexpr int kToolExitUsage = 64;

// Whether `arg` asks for the usage text.
bool tool_cli_is_help(const std::string& arg);

// Writes "TOOL: REASON (try 'TOOL[ COMMAND] --help')" on standard error and returns kToolExitUsage.
// `command` names the tool's command whose usage fits, for tools with commands; empty: the whole tool.
int tool_cli_usage_error(const std::string& tool, const std::string& reason, const std::string& command = "");
