// The executable's entry point: the window arrives with the shell; until then there is nothing to run.
int main() { return 0; }
