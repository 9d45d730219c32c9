// A client of the board API library, built with the library's include folder alone.
#include <kldspdll/kldspdll.h>
int main() { return KLOffHook(1) == KL_RET_NOT_STARTED ? 0 : 1; }
