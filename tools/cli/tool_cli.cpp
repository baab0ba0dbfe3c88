#include "tool_cli.h"

#include <cstdio>

bool tool_cli_is_help(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

int tool_cli_usage_error(const std::string& tool, const std::string& reason, const std::string& command) {
    fflush(stdout);
    fprintf(stderr, "%s: %s (try '%s%s%s --help')\n", tool.c_str(), reason.c_str(), tool.c_str(),
            command.empty() ? "" : " ", command.c_str());
    return kToolExitUsage;
}
