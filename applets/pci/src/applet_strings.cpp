/*
 * Turns string ids into fixed texts and holds the application object that the applet's parts
 * share.
 */
#include "zrdspcpl/applet_strings.h"

namespace kl::applet::pci {

const char* appletString(int id) {
  switch (id) {
    case IDS_NAME:
      return "Orvanta";
    case IDS_INFO:
      return "Orvanta DSP Voice Processing Board Device Driver Configuration";
    case IDS_CAPTION:
      return "Orvanta Control Panel";
    case IDS_GROUP:
      return "Extended base";
    case IDS_IMAGE_PATH:
      return "%SystemRoot%\\System32\\zrpci.sys";
    case IDS_MESSAGE_FILE:
      return "%SystemRoot%\\System32\\ZRPCILog.dll";
    default:
      return "";
  }
}

// Built on the first call; later calls return the same object, so a board selected in one place is
// seen everywhere.
CZrDspCplApp& theApp() {
  static CZrDspCplApp app;
  return app;
}

}  // namespace kl::applet::pci
