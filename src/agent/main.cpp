// zt-docdb-control: keeps the monitoring service informed about one DocumentDB cluster.
#include <sysexits.h>

#include <cstdio>

#include "agent/command_line.h"

int main() {
  zt::agent::configInit();
  // The start-up of the agent's tasks follows the command line; until it is built the program
  // stops here, with a status of its own.
  std::fputs("zt-docdb-control: settings read; the agent's tasks are not built yet, stopping\n",
             stderr);
  return EX_UNAVAILABLE;
}
