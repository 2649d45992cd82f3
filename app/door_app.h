// The application's own state and its start-up.
#pragma once

#include <cstdint>

namespace tavlin {

extern bool QuitRequested;
extern std::int16_t SelectedBulletin;  // catalogue row 1..23 the caller chose; 0 before

// The whole run: start-up, main loop, end. Returns the exit status.
int RunDoor(int argc, char** argv);

}  // namespace tavlin
