// The bulletin menu.
#pragma once

#include "support/short_string.h"

namespace tavlin {

extern ShortString<70> FooterText;

void RunMenu();

}  // namespace tavlin
