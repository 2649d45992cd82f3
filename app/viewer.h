// The bulletin viewer.
#pragma once

#include <cstdint>

namespace tavlin {

void ShowBulletin();
void CountPageLine(std::int16_t& pageCounter);
void PagePrompt();
void EndPrompt();

}  // namespace tavlin
