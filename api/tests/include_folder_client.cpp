#include <kldspdll/kldspdll.h>
#include <cstdio>
int main() { KL_SYSTEM_INFO info{}; std::printf("KLCheckLink: %08x\n", KLCheckLink(&info)); }
