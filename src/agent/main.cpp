// zt-docdb-control: keeps the monitoring service informed about one DocumentDB cluster.
// The start-up is added piece by piece; for now the program does nothing.
int main() { return 0; }
