#include <cstdio>

int main() {
  std::puts("pelwin");
  return 0;
}
