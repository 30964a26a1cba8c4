#include "tests/child/uSer2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

namespace
{

sockaddr_in Loopback(int nPort)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(nPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

int FreeTcpPort()
{
    return FreeTcpPorts(1).front();
}

std::vector<int> FreeTcpPorts(size_t nCount)
{
    std::vector<int> held;
    std::vector<int> ports;
    for (size_t i = 0; i < nCount; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        socklen_t size = sizeof a;
        int port = 0;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
        if (fd >= 0)
            held.push_back(fd);
        ports.push_back(port);
    }
    for (const int fd : held)
        close(fd);
    return ports;
}

bool Listening(int nPort)
{
    // /proc/net/tcp: "sl local_address rem_address st ...", 0A is LISTEN.
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", nPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        if (fields >> slot >> address >> remote >> state && address == local && state == "0A")
            return true;
    }
    return false;
}

void TSer2netProcess::Start(const std::string& sConfig, const std::vector<int>& ports)
{
    // -n: in the foreground, so that it is our child; -u: no UUCP lock on
    // a terminal that only the simulator knows.
    FProcess = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/sbin/ser2net", "-n", "-u", "-c", sConfig, "-P", FFolder + "/ser2net.pid"},
        TChildProcess::TOptions{{}, FFolder + "/ser2net.log", false});
    for (int i = 0; i < 200 && !FStarted; ++i) {
        FStarted = std::all_of(ports.begin(), ports.end(), [](int nPort) { return Listening(nPort); });
        if (!FStarted)
            usleep(50'000);
    }
}

void TSer2netProcess::Kill()
{
    if (FProcess) {
        FProcess->Signal(SIGKILL);
        FProcess->Wait();
    }
}

std::string TSer2netProcess::Log() const
{
    std::ifstream in(FFolder + "/ser2net.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TSer2net::TSer2net(const std::string& sDevice, const std::string& sFolder) : TSer2netProcess(sFolder)
{
    const std::vector<int> ports = FreeTcpPorts(2);
    FRfc2217 = ports[0];
    FRaw = ports[1];
    const std::string config = sFolder + "/ser2net.yaml";
    std::ofstream(config) << "connection: &rfc2217\n"
                          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << FRfc2217 << "\n"
                          << "  connector: serialdev," << sDevice << ",9600n81,local\n"
                          << "connection: &raw\n"
                          << "  accepter: tcp,127.0.0.1," << FRaw << "\n"
                          << "  connector: serialdev," << sDevice << ",9600n81,local\n";
    Start(config, {FRfc2217, FRaw});
}

TSer2netHub::TSer2netHub(const std::vector<std::string>& devices, const std::string& sFolder) : TSer2netProcess(sFolder)
{
    const std::string config = sFolder + "/ser2net.yaml";
    std::ofstream out(config);
    FPorts = FreeTcpPorts(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        out << "connection: &logger" << i << "\n"
            << "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," << FPorts[i] << "\n"
            << "  connector: serialdev," << devices[i] << ",9600n81,local\n";
    }
    out.close();
    Start(config, FPorts);
}

TSer2netStacks::TSer2netStacks(const std::string& sDevice, const std::string& sFolder,
                               const std::vector<TStack>& stacks)
    : TSer2netProcess(sFolder)
{
    const std::string config = sFolder + "/ser2net.yaml";
    std::ofstream out(config);
    FPorts = FreeTcpPorts(stacks.size());
    for (size_t i = 0; i < stacks.size(); ++i) {
        out << "connection: &stack" << i << "\n"
            << "  accepter: " << stacks[i].Accepter << "," << stacks[i].Tcp << ",127.0.0.1," << FPorts[i] << "\n"
            << "  connector: serialdev," << sDevice << ",9600n81,local\n";
        if (!stacks[i].Options.empty()) {
            out << "  options:\n";
            std::istringstream lines(stacks[i].Options);
            for (std::string line; std::getline(lines, line);)
                out << "    " << line << "\n";
        }
    }
    out.close();
    Start(config, FPorts);
}

namespace
{

using TSteady = std::chrono::steady_clock;

// One direction of a connection: what comes in at one end goes out of the
// other iDelayMs later, in order.
void Pipe(int iFrom, int iTo, int iDelayMs, const std::atomic<bool>& stop)
{
    // Each chunk is stored with the time it is due. The delay is the same for all, so the front is
    // the earliest and order is kept.
    std::deque<std::pair<TSteady::time_point, std::string>> queue;
    bool open = true;
    // After the sender's end of data the loop goes on until the queued chunks have been delivered,
    // unless it is stopped.
    while (!stop && (open || !queue.empty())) {
        int wait = 100;
        if (!queue.empty())
            wait = static_cast<int>(std::max<long long>(
                0,
                std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().first - TSteady::now()).count()));
        pollfd p{iFrom, static_cast<short>(open ? POLLIN : 0), 0};
        // Sleeps until data comes or the front chunk is due, but no longer than 100 ms, so that
        // the stop flag is noticed.
        if (poll(&p, 1, std::min(wait, 100)) > 0 && open) {
            char buffer[4096];
            const ssize_t n = recv(iFrom, buffer, sizeof buffer, 0);
            if (n <= 0)
                open = false;
            else
                queue.emplace_back(TSteady::now() + std::chrono::milliseconds(iDelayMs),
                                   std::string(buffer, static_cast<size_t>(n)));
        }
        while (!queue.empty() && queue.front().first <= TSteady::now()) {
            const std::string& bytes = queue.front().second;
            // With MSG_NOSIGNAL a broken connection returns an error instead of raising SIGPIPE,
            // which would end the test process.
            if (send(iTo, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
                open = false;
            queue.pop_front();
        }
    }
    // Only the sending half is shut: the receiver sees the end of the data while the opposite
    // direction can still carry bytes.
    shutdown(iTo, SHUT_WR);
}

}  // namespace

// A round trip of 100 ms becomes 50 ms each way.
TDelayProxy::TDelayProxy(int nTarget, int iRoundTripMs) : FTarget(nTarget), FDelayMs(iRoundTripMs / 2)
{
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t size = sizeof a;
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FListen, 8);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &size);
    FPort = ntohs(a.sin_port);
    // Started last, because Serve needs the listening socket.
    FAcceptor = std::thread([this] { Serve(); });
}

TDelayProxy::~TDelayProxy()
{
    FStop = true;
    // The acceptor is joined first: it alone adds to FPipes, so the list no longer changes while
    // its threads are joined.
    FAcceptor.join();
    for (auto& pipe : FPipes)
        pipe.join();
    close(FListen);
}

void TDelayProxy::Serve()
{
    while (!FStop) {
        pollfd p{FListen, POLLIN, 0};
        // The timeout lets the loop look at FStop even when no client comes.
        if (poll(&p, 1, 100) <= 0)
            continue;
        const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = Loopback(FTarget);
        // If the target refuses, the client is already accepted and sees its connection close.
        if (connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            close(client);
            close(server);
            continue;
        }
        // Each pipe closes nothing; both ends are closed once both are done.
        auto done = std::make_shared<std::atomic<int>>(0);
        // Named copies: clang 14 cannot capture structured bindings.
        for (const auto& ends : {std::pair{client, server}, std::pair{server, client}}) {
            const int from = ends.first, to = ends.second;
            FPipes.emplace_back([this, from, to, client, server, done] {
                Pipe(from, to, FDelayMs, FStop);
                // fetch_add returns the value before adding: the first direction to finish gets 0
                // and leaves the sockets open, the second gets 1 and closes both.
                if (done->fetch_add(1) == 1) {
                    close(client);
                    close(server);
                }
            });
        }
    }
}

TScriptedServer::TScriptedServer(TScript script, int nBacklog)
{
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t size = sizeof a;
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FListen, nBacklog);
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &size);
    FPort = ntohs(a.sin_port);
    if (!script)
        return;
    FThread = std::thread([this, script] {
        int client = -1;
        while (!FStop && client < 0) {
            pollfd p{FListen, POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
                client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (client < 0)
            return;
        script(*this, client, FStop);
        close(client);
    });
}

TScriptedServer::~TScriptedServer()
{
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    for (int fd : FFillers)
        close(fd);
    close(FListen);
}

void TScriptedServer::FillQueue()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(FPort);
    connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    FFillers.push_back(fd);
}

std::string TScriptedServer::Received() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FReceived;
}

bool TScriptedServer::ReadUntil(int iFd, const std::string& sUntil, int iTimeoutMs, const std::atomic<bool>& stop)
{
    const auto deadline = TSteady::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!stop && TSteady::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (const size_t at = FReceived.find(sUntil, FConsumed); at != std::string::npos) {
                FConsumed = at + sUntil.size();
                return true;
            }
        }
        pollfd p{iFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = recv(iFd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        std::lock_guard<std::mutex> guard(FLock);
        FReceived.append(buffer, static_cast<size_t>(n));
    }
    return false;
}

void TScriptedServer::Send(int iFd, const std::string& sBytes)
{
    send(iFd, sBytes.data(), sBytes.size(), MSG_NOSIGNAL);
}

std::string TelnetYes()
{
    const unsigned char yes[] = {255, 253, 44, 255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3};
    return std::string(reinterpret_cast<const char*>(yes), sizeof yes);
}

std::string PurgeAnswer()
{
    const unsigned char answer[] = {255, 250, 44, 112, 1, 255, 240};
    return std::string(reinterpret_cast<const char*>(answer), sizeof answer);
}
