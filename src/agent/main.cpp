// zt-docdb-control: keeps the monitoring service informed about one DocumentDB cluster.
#include "agent/startup.h"
#include "common/exit.h"

int main() { zt::common::CatchPanic(zt::agent::Run); }
