/*
 * Maps each resource id to a fixed text through one switch; the texts are literals, so callers
 * never free them.
 */
#include "kldspcpl/applet_strings.h"

namespace kl::applet::isa {

const char* appletString(int id) {
  switch (id) {
    case IDS_NAME:
      return "Orvix DSP";
    case IDS_INFO:
      return "Orvanta DSP Voice Processing Board Device Driver Configuration";
    case IDS_CAPTION:
      return "Orvanta Control Panel";
    case IDS_DOWNLOAD_FILE:
      return "%s\\Drivers\\Etc\\klload.out";
    // Unlike the two firmware paths, whose %s is filled in by formatting, this holds an
    // environment variable and must not be used as a format string.
    case IDS_IMAGE_PATH:
      return "%SystemRoot%\\System32\\Drivers\\kldsp.sys";
    case IDS_MESSAGE_FILE:
      return "%SystemRoot%\\System32\\KLDSPLog.dll";
    case IDS_GROUP:
      return "Extended base";
    case IDS_REGISTRY_INVALID:
      return "The registry database for the KL DSP device driver is invalid.\nThis program cannot continue.";
    case IDS_ADDITIONAL_FILE:
      return "%s\\Drivers\\Etc\\klfax.out";
    default:
      return "";
  }
}

}  // namespace kl::applet::isa
