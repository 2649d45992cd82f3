// Opening the door's content files patiently. A bulletin being rewritten by the BBS or an
// editor holds a write lock on it; OpenShared then tries again once a second, twenty times.
#pragma once

#include <string>

#include "support/text_file.h"

namespace tavlin {

// Whether the system offers the file locks that play the part of the sharing conflict.
extern bool ShareAvailable;

void InitShareRetry();
// Opens the text file for reading under a shared lock. False: not open.
bool OpenShared(const std::string& path, TextFile& file);

// One attempt of OpenShared, without waiting. Held: a writer holds a lock on the file (an
// attempt a moment later may open it); Failed: it does not open, and waiting changes nothing.
enum class ShareOpen { Opened, Held, Failed };
ShareOpen TryOpenShared(const std::string& path, TextFile& file);

}  // namespace tavlin
