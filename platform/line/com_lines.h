// What backs each COM port: the environment names it, the line room connects it.
#pragma once

#include <string>

namespace tavlin::pc {

// Connects what backs COMn (1..4) to the UART at that port's address: the descriptor named
// by TAVLIN_COMn (a path, or fd:N), /dev/ttyS<n-1> when that is unset. On failure returns
// false and sets message to one line naming the port, the backing and the system's reason.
bool ConnectComLine(int comNumber, std::string& message);
// Gives back what ConnectComLine took (terminal settings restored, descriptor closed).
void DisconnectComLines();

}  // namespace tavlin::pc
