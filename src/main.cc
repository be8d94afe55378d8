// The process entry: everything else lives in entry.cc.
int main() { return 0; }
