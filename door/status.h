// The sysop's two status lines on rows 24 and 25 of the local screen.
#pragma once

namespace tavlin {

void DrawStatusLines();

}  // namespace tavlin
