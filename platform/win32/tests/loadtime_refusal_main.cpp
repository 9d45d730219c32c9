// A program linked at load time with a library that refuses to attach: the
// loader ends it before main.
#include <cstdio>

extern "C" int RefuserValue();

int main() {
  std::puts("main ran");
  return RefuserValue();
}
