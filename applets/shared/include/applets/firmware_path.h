// The firmware file's path field both boards' pages show, and its Browse.
#pragma once

#include <QString>

#include "ui/wnd.h"

namespace kl::applet {

// Asks for a firmware file, starting from the path in the page's field, and
// shows the choice there (".out" added when it has no suffix). False when the
// user cancelled or the path is longer than the field takes (said in a
// message); the field is then left as it was.
bool BrowseFirmwarePath(CWnd& page, unsigned pathId);
// Widens the path field to show its path whole.
void FitFirmwarePathField(CWnd& page, unsigned pathId);

}  // namespace kl::applet
