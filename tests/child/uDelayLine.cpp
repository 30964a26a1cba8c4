#include "tests/child/uDelayLine.h"

#include "tests/child/uChildProcess.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <future>

namespace
{

using TSteady = std::chrono::steady_clock;

// Runs a command to its end; its exit status.
int Run(const std::vector<std::string>& args)
{
    TChildProcess child(args, TChildProcess::TOptions{{}, "", false});
    return child.Wait();
}

int OpenTun(const std::string& sName, std::string& sError)
{
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        sError = std::string("/dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, sName.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        sError = "TUNSETIFF " + sName + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

struct TPacket {
    TSteady::time_point Due;
    int To;
    std::string Bytes;
};

}  // namespace

TDelayLine::TDelayLine(int iRoundTripMs) : FHalfMs(iRoundTripMs / 2)
{
    // The namespace's name carries the site's subnet, so making it claims
    // the subnet: a site of another test process, or one that a killed test
    // left behind, never shares its addresses.
    static std::atomic<int> made{0};
    const int start = getpid() * 7 + made++;
    if (access("/usr/sbin/ip", X_OK) != 0) {
        FError = "/usr/sbin/ip is not installed (Debian's package iproute2)";
        return;
    }
    bool claimed = false;
    for (int i = 0; i < 400 && !claimed; ++i) {
        const int slot = (start + i) % 20000;
        const std::string a = std::to_string(100 + slot / 200);
        const std::string b = std::to_string(10 + slot % 200);
        FNamespace = "kvt-site-" + a + "-" + b;
        FHereDevice = "kvt" + a + "x" + b + "a";
        FHere = "10." + a + "." + b + ".1";
        FSite = "10." + a + "." + b + ".2";
        const std::string taken = "/run/netns/" + FNamespace;
        if (access(taken.c_str(), F_OK) == 0)
            continue;
        claimed = Run({"/usr/sbin/ip", "netns", "add", FNamespace}) == 0;
        if (!claimed && access(taken.c_str(), F_OK) != 0)
            break;  // not taken by another: making namespaces is refused
    }
    const std::string siteDevice = FHereDevice.substr(0, FHereDevice.size() - 1) + "b";
    if (!claimed) {
        FError = "ip netns add " + FNamespace + " failed (root is needed" +
                 (geteuid() == 0 ? ", and this root may not: a container without CAP_SYS_ADMIN?)" : ")");
        FNamespace.clear();
        return;
    }
    FHereFd = OpenTun(FHereDevice, FError);
    // The site's device is made inside its namespace, by a thread that
    // moves there for it.
    std::string siteError;
    FSiteFd = std::async(std::launch::async, [&] {
                  const int ns = open(("/run/netns/" + FNamespace).c_str(), O_RDONLY | O_CLOEXEC);
                  if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
                      siteError = "setns " + FNamespace + ": " + std::strerror(errno);
                      if (ns >= 0)
                          close(ns);
                      return -1;
                  }
                  close(ns);
                  return OpenTun(siteDevice, siteError);
              }).get();
    if (FHereFd < 0 || FSiteFd < 0) {
        FError += siteError;
        return;
    }
    const std::vector<std::string> inSite = {"/usr/sbin/ip", "netns", "exec", FNamespace, "/usr/sbin/ip"};
    auto site = [&](std::vector<std::string> args) {
        args.insert(args.begin(), inSite.begin(), inSite.end());
        return Run(args) == 0;
    };
    const bool up = Run({"/usr/sbin/ip", "addr", "add", FHere, "peer", FSite, "dev", FHereDevice}) == 0 &&
                    Run({"/usr/sbin/ip", "link", "set", FHereDevice, "up"}) == 0 &&
                    site({"addr", "add", FSite, "peer", FHere, "dev", siteDevice}) &&
                    site({"link", "set", siteDevice, "up"}) && site({"link", "set", "lo", "up"});
    if (!up || pipe2(FStopPipe, O_CLOEXEC) != 0) {
        FError = "the delay line's addresses could not be set";
        return;
    }
    FCarrier = std::thread([this] { Carry(); });
    FReady = true;
}

TDelayLine::~TDelayLine()
{
    if (FCarrier.joinable()) {
        const char c = 'x';
        [[maybe_unused]] const ssize_t n = write(FStopPipe[1], &c, 1);
        FCarrier.join();
    }
    for (int fd : {FHereFd, FSiteFd, FStopPipe[0], FStopPipe[1]})
        if (fd >= 0)
            close(fd);
    if (!FNamespace.empty())
        Run({"/usr/sbin/ip", "netns", "delete", FNamespace});
}

std::vector<std::string> TDelayLine::AtSite(const std::vector<std::string>& args) const
{
    std::vector<std::string> all = {"/usr/sbin/ip", "netns", "exec", FNamespace};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Each packet goes across after half the round trip, in order; a link that
// is down loses them.
void TDelayLine::Carry()
{
    std::deque<TPacket> queue;
    for (;;) {
        int wait = -1;
        if (!queue.empty())
            wait = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().Due - TSteady::now()).count()));
        pollfd p[3] = {{FHereFd, POLLIN, 0}, {FSiteFd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        if (poll(p, 3, wait) < 0 && errno != EINTR)
            return;
        if (p[2].revents)
            return;
        for (int side = 0; side < 2; ++side) {
            if (!(p[side].revents & POLLIN))
                continue;
            char buffer[65536];
            const ssize_t n = read(p[side].fd, buffer, sizeof buffer);
            if (n > 0 && !FDown)
                queue.push_back({TSteady::now() + std::chrono::milliseconds(FHalfMs), side == 0 ? FSiteFd : FHereFd,
                                 std::string(buffer, static_cast<size_t>(n))});
        }
        while (!queue.empty() && queue.front().Due <= TSteady::now()) {
            [[maybe_unused]] const ssize_t n =
                write(queue.front().To, queue.front().Bytes.data(), queue.front().Bytes.size());
            queue.pop_front();
        }
    }
}
