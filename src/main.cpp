#include <cstdio>

int main() {
  std::puts("zovi-proxy: not yet wired");
  return 0;
}
