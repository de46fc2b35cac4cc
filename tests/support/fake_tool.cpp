// Placeholder until the scriptable fake tool lands.
int main() { return 0; }
