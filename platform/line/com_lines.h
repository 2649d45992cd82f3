// What backs each COM port: the environment names it, the line room connects it.
#pragma once

#include <string>

namespace tavlin::pc {

// Connects what backs COMn (1..4) to the UART at that port's address: the descriptor named
// by TAVLIN_COMn (a path, fd:N, or telnet:fd:N for a caller who speaks telnet on the socket),
// /dev/ttyS<n-1> when that is unset, in the caller's character set that TAVLIN_CHARSET names
// (cp437, the default, or utf-8). On failure returns false and sets message to one line
// naming the port, the backing and the system's reason (or the unknown character set).
bool ConnectComLine(int comNumber, std::string& message);
// The same with the backing to use when TAVLIN_COMn is unset (the line a drop file names).
bool ConnectComLine(int comNumber, const std::string& unsetBacking, std::string& message);
// Whether TAVLIN_COMn is set to something (an empty value counts as unset).
bool ComLineNamed(int comNumber);
// The backing that ConnectComLine connected to COMn; empty when it connected none.
std::string ComLineBacking(int comNumber);
// The first TAVLIN_COMn that names the file or device of descriptor fd (fd:N for that
// descriptor or one open on the same thing, the same device or file by path, with or without
// the telnet: prefix); empty when none does.
std::string ComVariableNaming(int fd);
// Whether fd reaches the caller: a connected caller's line, or what a TAVLIN_COMn names.
bool DescriptorIsCallers(int fd);
// Whether fd is a descriptor this process holds open.
bool DescriptorIsOpen(int fd);
// Gives back what ConnectComLine took (terminal settings restored, descriptor closed).
void DisconnectComLines();

}  // namespace tavlin::pc
