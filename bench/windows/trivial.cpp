// The least a Windows console program does: start, print a line, end. The
// Windows start-up benchmark compares velm.exe with it under wine.
#include <cstdio>

int main() {
  std::puts("trivial");
  return 0;
}
