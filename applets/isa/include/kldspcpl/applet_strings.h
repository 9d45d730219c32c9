// The ISA applet's string resources.
#pragma once

namespace kl::applet::isa {

enum AppletString : int {
  IDS_NAME = 1,
  IDS_INFO = 2,
  IDS_CAPTION = 3,
  IDS_DOWNLOAD_FILE = 4,
  IDS_IMAGE_PATH = 6,
  IDS_MESSAGE_FILE = 7,
  IDS_GROUP = 8,
  IDS_REGISTRY_INVALID = 9,
  IDS_ADDITIONAL_FILE = 10,
};

// The text of a string resource; "" for an unknown id.
const char* appletString(int id);

}  // namespace kl::applet::isa
