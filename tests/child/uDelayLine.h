// A far site on this machine: a network namespace of its own, reached over
// a delay line of two TUN devices and a thread that carries each IP packet
// across after half the round trip. Both ends' TCP see the round trip as on
// a long line (segments, acknowledgements, Nagle's rule and delayed
// acknowledgements all as they are), unlike a proxy, which would
// acknowledge at once on its side. Needs the right to make network
// namespaces (root); Ready() tells.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TDelayLine
{
public:
    explicit TDelayLine(int iRoundTripMs);
    ~TDelayLine();
    TDelayLine(const TDelayLine&) = delete;
    TDelayLine& operator=(const TDelayLine&) = delete;

    bool Ready() const { return FReady; }
    const std::string& Error() const { return FError; }
    // The site's address as this side reaches it.
    std::string SiteAddress() const { return FSite; }
    // A program's arguments so that it runs at the site.
    std::vector<std::string> AtSite(const std::vector<std::string>& args) const;
    // Every packet is lost while bDown: the site's link is down.
    void Down(bool bDown) { FDown = bDown; }

private:
    void Carry();

    std::string FNamespace;
    std::string FHere;
    std::string FSite;
    std::string FHereDevice;
    int FHalfMs;
    int FHereFd = -1;
    int FSiteFd = -1;
    int FStopPipe[2] = {-1, -1};
    std::atomic<bool> FDown{false};
    bool FReady = false;
    std::string FError;
    std::thread FCarrier;
};
