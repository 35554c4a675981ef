/*
 * Passes each cursor request to the installed platform machine's mouse call, as its driver
 * function number.
 */
#include "display/mouse.h"

#include "platform/machine.h"

void mouse_reset() { platform::machine().mouse(kMouseReset); }
void mouse_show() { platform::machine().mouse(kMouseShow); }
void mouse_hide() { platform::machine().mouse(kMouseHide); }
