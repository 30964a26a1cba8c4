// A step that is done, or says why not in words. Where a text that was
// empty for success could be read either way, this value cannot: a step
// that failed without words still fails, and says that it gave none.
#pragma once

#include <string>
#include <utility>

class TDone
{
public:
    TDone() = default;  // done
    static TDone Not(std::string sWhy)
    {
        TDone failed;
        failed.FDone = false;
        failed.FWhyNot = sWhy.empty() ? "it failed without saying why" : std::move(sWhy);
        return failed;
    }
    explicit operator bool() const { return FDone; }
    // Why it is not done; "" when it is.
    const std::string& WhyNot() const { return FWhyNot; }

private:
    bool FDone = true;
    std::string FWhyNot;
};
