/*
 * Keeps a started flag in step with an exit-restore registration; nothing is drawn here.
 */
#include "platform/terminal.h"

#include "platform/exit.h"

namespace tavlin::pc {
namespace {

bool started = false;

}  // namespace

void StartLocalTerminal() {
  // A repeated start must not register the stop twice.
  if (started) {
    return;
  }
  started = true;
  RegisterExitRestore(StopLocalTerminal);
}

bool LocalTerminalDrawn() {
  return false;
}

void PresentConsole() {}

void StopLocalTerminal() {
  UnregisterExitRestore(StopLocalTerminal);
  // Lets a later start register again.
  started = false;
}

}  // namespace tavlin::pc
