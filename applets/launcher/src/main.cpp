// cpllaunch: opens the ISA boards' Control Panel applet from a console. The
// command line is ignored and the exit code is always 0.
#include "launch_applet.h"

int main() {
  kl::applet::launcher::launchIsaApplet();
  return 0;
}
