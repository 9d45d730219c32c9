// A program bound to the analysis library at load time, as the monitoring
// application is: the library starts before main, in the program's current
// directory.
#include <cstdio>

#include "zranalyzer/zranalyzer.h"

int main() {
  std::puts("main ran");
  return Profile("") == 0 ? 0 : 1;
}
