// A real ser2net on loopback in front of a device (a simulator's terminal):
// an RFC 2217 accepter and a raw TCP accepter, each on a free port of its
// own, with a configuration of its own; and a proxy that adds a round trip
// to a TCP connection, as a far site's network does.
#pragma once

#include "tests/child/uChildProcess.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreeTcpPort();
// nCount such ports, all different: the kernel may hand out a port it has
// just handed out once it is free again, so each is held until all are taken.
std::vector<int> FreeTcpPorts(size_t nCount);
// Whether something listens on 127.0.0.1:nPort.
bool Listening(int nPort);

// A ser2net child with its configuration and log in a folder of the
// test's; the kinds below write the configuration.
class TSer2netProcess
{
public:
    virtual ~TSer2netProcess() = default;
    // Whether every port came up within 10 s.
    bool Started() const { return FStarted; }
    // Ends the server at once (SIGKILL), as a power cut of the site's box.
    void Kill();
    std::string Log() const;

protected:
    explicit TSer2netProcess(std::string sFolder) : FFolder(std::move(sFolder)) {}
    // Starts ser2net with sConfig and waits for ports to listen.
    void Start(const std::string& sConfig, const std::vector<int>& ports);
    std::string FFolder;

private:
    std::unique_ptr<TChildProcess> FProcess;
    bool FStarted = false;
};

// ser2net for sDevice at 9600 8N1: an RFC 2217 accepter and a raw TCP
// accepter, each on a free port of its own.
class TSer2net : public TSer2netProcess
{
public:
    TSer2net(const std::string& sDevice, const std::string& sFolder);
    int Rfc2217Port() const { return FRfc2217; }
    int RawPort() const { return FRaw; }
    std::string Rfc2217Name() const { return "rfc2217://127.0.0.1:" + std::to_string(FRfc2217); }
    std::string RawName() const { return "socket://127.0.0.1:" + std::to_string(FRaw); }

private:
    int FRfc2217 = 0;
    int FRaw = 0;
};

// One ser2net for many devices, as at a site with a hub of loggers and as
// the shipped hub.yaml sets it up: an RFC 2217 accepter with tcp(nodelay)
// for each, on free ports of its own.
class TSer2netHub : public TSer2netProcess
{
public:
    TSer2netHub(const std::vector<std::string>& devices, const std::string& sFolder);
    std::string Rfc2217Name(size_t nDevice) const
    {
        return "rfc2217://127.0.0.1:" + std::to_string(FPorts.at(nDevice));
    }

private:
    std::vector<int> FPorts;
};

// One ser2net for one device with accepters of the test's own, each on a
// free port of its own: a gensio stack such as
// "telnet(rfc2217),ssl(key=K,cert=C)" (",tcp,127.0.0.1,PORT" follows, or
// Tcp's own "tcp(nodelay)"), and the connection's options, one a line
// ("authdir: /x").
class TSer2netStacks : public TSer2netProcess
{
public:
    struct TStack {
        std::string Accepter;
        std::string Options;
        std::string Tcp = "tcp";
    };
    TSer2netStacks(const std::string& sDevice, const std::string& sFolder, const std::vector<TStack>& stacks);
    int Port(size_t nStack) const { return FPorts.at(nStack); }

private:
    std::vector<int> FPorts;
};

// Accepts on its own port and forwards each connection to 127.0.0.1:nTarget,
// every byte delayed by half of iRoundTripMs in each direction.
class TDelayProxy
{
public:
    TDelayProxy(int nTarget, int iRoundTripMs);
    ~TDelayProxy();
    TDelayProxy(const TDelayProxy&) = delete;
    TDelayProxy& operator=(const TDelayProxy&) = delete;
    int Port() const { return FPort; }

private:
    void Serve();

    int FTarget;
    int FDelayMs;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FAcceptor;
    std::vector<std::thread> FPipes;
};

// A TCP server on 127.0.0.1 that plays a script against the first client:
// a server that answers only part of a protocol, or never answers. Without a
// script it accepts nobody; with a listen queue of 0 and FillQueue(), the
// next client's connection does not even complete.
class TScriptedServer
{
public:
    // The script talks to the client on iFd until it returns or stop is set.
    using TScript = std::function<void(TScriptedServer& server, int iFd, const std::atomic<bool>& stop)>;
    explicit TScriptedServer(TScript script = nullptr, int nBacklog = 8);
    ~TScriptedServer();
    TScriptedServer(const TScriptedServer&) = delete;
    TScriptedServer& operator=(const TScriptedServer&) = delete;
    int Port() const { return FPort; }
    std::string Name(const std::string& sScheme = "rfc2217") const
    {
        return sScheme + "://127.0.0.1:" + std::to_string(FPort);
    }
    // One connection of our own takes the listen queue's only place.
    void FillQueue();
    // Every byte the client sent, as the script read it.
    std::string Received() const;

    // For scripts: reads until sUntil has come after what the last call
    // found (or iTimeoutMs pass), keeping what came; true when it came.
    bool ReadUntil(int iFd, const std::string& sUntil, int iTimeoutMs, const std::atomic<bool>& stop);
    static void Send(int iFd, const std::string& sBytes);

private:
    int FListen = -1;
    int FPort = 0;
    std::vector<int> FFillers;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    mutable std::mutex FLock;
    std::string FReceived;
    size_t FConsumed = 0;
};

// An RFC 2217 server's yes to the client's opening: COM-PORT-OPTION, binary
// and no go-ahead, both ways.
std::string TelnetYes();
// The answer to a purge of the receive buffer.
std::string PurgeAnswer();
