// The one rule that tells the devices XTest injects through from the physical ones. The
// input block leaves the former alone; the consent window ignores presses from them while
// the remote side sees the screen, so that side can never consent for the person at the PC.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <vector>

namespace zarvo::x11 {

// True for an XTest device: the server marks its own with the "XTEST Device" property,
// and names them "... XTEST pointer/keyboard".
bool e_xtest(Display* d, const XIDeviceInfo& info);

// A slave pointer or keyboard that is not XTest's: the person's own device.
bool e_fisico(Display* d, const XIDeviceInfo& info);

// The ids of the slave devices that are XTest's by that rule, on a display whose XInput 2
// version has been asked (XIQueryVersion); empty without XInput.
std::vector<int> dispositivos_xtest(Display* d);

}  // namespace zarvo::x11
