// A trace of the link for the field: every byte sent and received with its
// time, what the network server and the tool said to each other, each open,
// purge and deadline. Off unless asked for; when off, no port is wrapped and
// nothing is written. Several runs (several ports) write one file, each line
// naming its port.
#pragma once

#include "link/uSerialPort.h"
#include "link/uSocket.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

class TTrace
{
public:
    // Opens (creates or empties) sPath; Error() says why when it cannot.
    explicit TTrace(const std::string& sPath);
    ~TTrace();
    TTrace(const TTrace&) = delete;
    TTrace& operator=(const TTrace&) = delete;
    const std::string& Error() const { return FError; }
    // One line: the time, sWho (a port), sWhat.
    void Write(const std::string& sWho, const std::string& sWhat);
    // The bytes as hexadecimal, with their text where they are printable.
    static std::string Bytes(const uint8_t* pData, size_t nCount);

private:
    std::mutex FLock;
    FILE* FFile = nullptr;
    std::string FError;
};

// The port's calls and their results written to the trace as sPort's.
std::unique_ptr<TSerialPort> TracedPort(std::unique_ptr<TSerialPort> port, std::shared_ptr<TTrace> trace,
                                        const std::string& sPort);
// The socket's bytes, the network protocol's included, written to the trace.
std::unique_ptr<TSocket> TracedSocket(std::unique_ptr<TSocket> socket, std::shared_ptr<TTrace> trace,
                                      const std::string& sPort);
// An opener whose ports are traced, their opens with them.
TPortOpener TracedOpener(TPortOpener opener, std::shared_ptr<TTrace> trace);
