// The application's own state and its start-up.
#pragma once

#include <cstdint>
#include <string>

namespace tavlin {

extern bool QuitRequested;
extern std::int16_t SelectedBulletin;  // catalogue row 1..23 the caller chose; 0 before

// One line for the sysop when the caller's line has no carrier as the visit starts (the visit
// then ends at once); empty when it has, or when no line is in use.
std::string CarrierAtStartProblem();
// The whole run: start-up, main loop, end. Returns the exit status.
int RunDoor(int argc, char** argv);

}  // namespace tavlin
