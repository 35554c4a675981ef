// The mouse driver's cursor (INT 33h): reset, show, hide. Each raises the
// driver function with that number and uses nothing it returns; whether a
// cursor appears is up to the display the machine runs on (a headless run
// has none). Precondition, as for every display operation: a platform
// machine is installed.
#pragma once

// Driver function numbers (AX).
constexpr int kMouseReset = 0x0000;
constexpr int kMouseShow = 0x0001;
constexpr int kMouseHide = 0x0002;

void mouse_reset();
void mouse_show();
void mouse_hide();
