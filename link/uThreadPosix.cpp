/*
 * Moves the job into a detached std::thread; an exception that escapes the job ends the program.
 */
#include "link/uThread.h"

#include <system_error>
#include <thread>

bool StartDetachedThread(std::function<void()> job)
{
    try {
        std::thread(std::move(job)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
