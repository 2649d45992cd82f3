// A telnet session on a caller's socket: the protocol between the bytes a line reads from the
// socket and the bytes the UART's wire side sees. libtelnet (Debian's libtelnet) parses what
// the caller sends and keeps the option negotiation; this file decides what the door agrees to
// and turns the caller's stream into plain data bytes and the door's bytes into telnet.
//
// What the door does, and so agrees to:
//   ECHO     the door echoes (it offers WILL ECHO; the caller echoing is refused)
//   SGA      go-aheads suppressed both ways (WILL SGA offered; the caller's WILL SGA accepted)
//   BINARY   both ways (WILL BINARY and DO BINARY offered)
// Every other option is refused (WONT or DONT), once per request; libtelnet keeps the state
// of each option (the "Q method"), so the two sides never loop.
//
// The caller's bytes (TelnetReceive):
//   data bytes               as they are
//   IAC IAC                  one 0xFF
//   CR NUL, CR LF            one CR (also when the pair is split across reads, and also
//                            while the caller sends binary: Enter is one CR on every client)
//   IAC IP  (interrupt)      a Ctrl-C (3) data byte, as a raw line gives it when the caller
//                            presses Ctrl-C: the interrupt a telnet user means ends the visit
//   IAC AO  (abort output)   a Ctrl-K (11) data byte: the door throws its queued output away
//   IAC EC  (erase char)     a Backspace (8) data byte
//   IAC BREAK                no data byte: counted in BreaksReceived, the line's break
//   negotiation, subnegotiation, every other command (NOP, DM, GA, EL, AYT, EOR, ...)
//                            never a data byte; answered where an answer is due (AYT gets
//                            no answer: text sent then could land inside an escape sequence)
//   IAC SB COMPRESS2 ...     swallowed as any refused subnegotiation, and counted in
//                            ProtocolErrors: the door never agrees to compression, so no
//                            compressed stream ever starts (the bytes after it are data)
// The door's bytes (TelnetSend):
//   0xFF                     IAC IAC
//   CR not followed by LF    CR NUL while the door's direction is not binary
//   everything else          as it is
//
// The socket: a client's Synch (after an interrupt, on some clients) sends its IAC DM as TCP
// urgent data. The line sets SO_OOBINLINE on the socket so that the DM stays in the stream;
// without it the stream keeps a lone IAC, which takes the next byte as a command.
//
// Threads: TelnetReceive and TelnetSend may run at the same time on two threads (the line's
// reading and writing sides). Receive alone touches libtelnet's state and the receive fields;
// Send touches only SendAfterCr and reads DoorBinary, an atomic that Receive sets. Everything
// else (Open, Start, Close, the other fields) belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;  // libtelnet's state

namespace tavlin::pc {

struct TelnetSession {
  ::telnet_t* Telnet = nullptr;  // owned; set by TelnetOpen, freed by TelnetClose

  // Options in force, as agreed with the caller.
  std::atomic<bool> DoorBinary{false};  // the door's bytes go as binary (the caller said DO)
  bool PeerBinary = false;              // the caller's bytes come as binary (it said WILL)
  bool DoorEchoes = false;              // the caller agreed that the door echoes
  bool DoorSuppressesGoAhead = false;   // the caller agreed to no go-aheads from the door

  // What the caller asked for beyond data, counted since TelnetOpen. The line reads them on
  // the thread that calls TelnetReceive, after the call.
  std::uint32_t BreaksReceived = 0;      // IAC BREAK: the line's break
  std::uint32_t InterruptsReceived = 0;  // IAC IP (each one also a Ctrl-C data byte)
  std::uint32_t ProtocolErrors = 0;      // faults libtelnet reported in the caller's stream

  // Receive side: the last data byte was a CR, so a NUL or LF right after it belongs to it.
  bool ReceiveAfterCr = false;
  // Receive side: where the caller's stream stands in its commands, for finding a
  // subnegotiation's option byte (see TelnetReceive).
  std::uint8_t CommandScan = 0;
  // Send side: the last byte sent was a CR outside binary, so a NUL is due unless LF follows.
  bool SendAfterCr = false;

  // Where libtelnet's events go while TelnetStart or TelnetReceive runs; null otherwise.
  std::string* Data = nullptr;
  std::string* ToPeer = nullptr;
};

// Sets the session up for a new connection (every option off, counters 0). False when
// libtelnet could not allocate its state; the session is then closed.
bool TelnetOpen(TelnetSession& session);
// Frees libtelnet's state; the session may be opened again. Safe on a closed session.
void TelnetClose(TelnetSession& session);

// The door's opening, appended to toPeer: IAC WILL ECHO, IAC WILL SGA, IAC DO BINARY,
// IAC WILL BINARY (FF FB 01 FF FB 03 FF FD 00 FF FB 00). Call once, after TelnetOpen.
void TelnetStart(TelnetSession& session, std::string& toPeer);

// Bytes read from the caller: their data bytes are appended to data and every reply due
// (option answers) to toPeer; the line writes toPeer to the socket before or among the
// door's bytes. Works on any bytes split anywhere.
void TelnetReceive(TelnetSession& session, const std::uint8_t* bytes, std::size_t count,
                   std::string& data, std::string& toPeer);

// The door's bytes, appended to toPeer as telnet (see the table above). Runs of bytes without
// 0xFF or CR are appended whole. A CR at the end of one call is sent at once; its NUL, if due,
// goes before the next call's first byte. So a call appends at most twice its count, plus that
// one NUL.
void TelnetSend(TelnetSession& session, const std::uint8_t* bytes, std::size_t count,
                std::string& toPeer);

}  // namespace tavlin::pc
