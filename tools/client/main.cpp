/*
 * Entry point: a leading help word prints the usage, anything else is parsed and run as a command.
 * A UsageError ends in status 2 with the usage text, and any other exception in status 2 with just
 * its message.
 */
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "options/client_options.h"

int main(int argc, char** argv) {
  // The program name is skipped, because parseClientOptions expects only the arguments.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << orvalith::usageText();
    return 0;
  }
  try {
    return orvalith::runCommand(orvalith::parseClientOptions(args), std::cout, std::cerr);
  } catch (const orvalith::UsageError& error) {
    std::cerr << "orvalith-client: " << error.what() << "\n\n" << orvalith::usageText();
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "orvalith-client: " << error.what() << "\n";
    return 2;
  }
}
