// The PCI applet's string resources and its application object.
#pragma once

namespace kl::applet::pci {

enum AppletString : int {
  IDS_NAME = 1,
  IDS_INFO = 2,
  IDS_CAPTION = 3,
  IDS_GROUP = 8,
  IDS_IMAGE_PATH = 11,
  IDS_MESSAGE_FILE = 12,
};

// The text of a string resource; "" for an unknown id.
const char* appletString(int id);

// The applet's application object: the board whose sheet is open and the
// number of boards listed.
struct CZrDspCplApp {
  int selectedBoard = 0;
  int boardCount = 0;
};
CZrDspCplApp& theApp();

}  // namespace kl::applet::pci
