// The sysop's terminal: draws the local console on the door's own terminal with curses, or
// runs headless, and starts the keyboard reader (keyboard.h) on it or on a scripted standard
// input.
#pragma once

namespace tavlin::pc {

// Decides, once, whether the local screen is drawn (standard input and output are both
// terminals and neither backs the caller's line) or kept in memory only, and starts reading
// the local keyboard. Registers the terminal's restore with the exit path. Call after the
// caller's line is connected.
void StartLocalTerminal();
// Whether the local screen is being drawn on a terminal.
bool LocalTerminalDrawn();
// Draws what changed on the local screen since the last call (nothing when headless).
// The waits call it before they sleep.
void PresentConsole();
// Gives the terminal back as it was found (also run by the exit path).
void StopLocalTerminal();

}  // namespace tavlin::pc
