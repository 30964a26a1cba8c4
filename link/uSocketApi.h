// The system's socket calls, as thin as they come: one file a platform
// (uSocketPosix.cpp, uSocketWin.cpp). Deadlines, error kinds, the send loop,
// the name lookup and the order of the addresses are the portable core's
// (uSocket.cpp), written once.
#pragma once

#include "link/uCancel.h"
#include "link/uSerialPort.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct addrinfo;

namespace sockapi
{

// A socket, and on Windows the event its waits are signalled through.
struct TSock {
    intptr_t Socket = -1;
    intptr_t Event = -1;
    bool Valid() const { return Socket != -1; }
};

// The bytes of sText as the system's inet_pton takes an address: 4 for a
// dotted quad, 16 for IPv6, 0 for anything else (a name, 127.1).
size_t AddressBytes(const std::string& sText, uint8_t (&bytes)[16]);

// Once a process, before the first call; false when the system has no sockets.
bool Startup();

int LastError();
// The call could not go on now: try again once the socket is ready.
bool WouldBlock(int iError);
// The system's error as a port failure kind, and in its own words.
TPortFailureKind KindOf(int iError);
std::string ErrorText(int iError);
// A name lookup's error in the system's words.
std::string LookupErrorText(int iError);
// What a connection's error says of the route to the host, in words ("" for
// an error that is not about the route).
std::string RouteText(int iError);

// A non-blocking stream socket for the address's family; invalid with
// LastError() otherwise.
TSock Open(const addrinfo& address);
void Close(TSock& sock);
// Starts the connection: 0 when it is made, else the error (WouldBlock: on its way).
int Connect(TSock& sock, const addrinfo& address);
// No delay for small writes and a keep-alive that notices a silent peer.
void Tune(TSock& sock);

// The bytes sent (maybe fewer), or -1 with LastError().
long Send(TSock& sock, const uint8_t* pData, size_t nCount);
// The bytes received, 0 when the peer ended the connection, -1 with LastError().
long Receive(TSock& sock, uint8_t* pData, size_t nCount);
// Every segment acknowledged at once: a server that holds small packets
// until its last one is acknowledged (Nagle's rule) must not wait out our
// delayed acknowledgement.
void AcknowledgeAtOnce(TSock& sock);

enum class TWaitFor { Read, Write, Connect };
enum class TReady { Yes, TimedOut, Cancelled, Failed };
// Waits at most iTimeoutMs for the socket, or for cancel; an interrupted
// wait goes on with the time that is left. For Connect, *pError receives the
// connection's result (0 made).
TReady Wait(TSock& sock, TWaitFor what, int iTimeoutMs, const TEventFlag& cancel, int* pError = nullptr);
// Waits at most iTimeoutMs for flag, or for cancel.
TReady WaitFlag(const TEventFlag& flag, int iTimeoutMs, const TEventFlag& cancel);

}  // namespace sockapi
