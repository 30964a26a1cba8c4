/*
 * The worker's thread posts pairs into FQueue and the caller's thread takes them out until the
 * final one; both sides share the state in Run.
 */
#include "tests/kit/uWaitingSink.h"

void TWaitingSink::Post(uint32_t nCode, int32_t iValue)
{
    if (OnPost)
        OnPost(nCode, iValue);
    FQueue.Post(nCode, iValue);
}

TLinkContext TWaitingSink::Context(TClock& clock, TPortOpener opener)
{
    if (!FImageSourceTaken) {
        Run->SelectedImage = FileImage ? 0 : -1;
        Run->Settings = Settings;
        Run->Images = FileImage ? TImageSource(FileImage) : TImageSource();
        FImageSourceTaken = true;
    }
    return TLinkContext{this, &clock, std::move(opener), Run};
}

std::vector<TNotifyPair> TWaitingSink::Wait(int iTimeoutMs)
{
    std::vector<TNotifyPair> pairs;
    // The timeout restarts for each pair, so a run that keeps reporting may last longer than
    // iTimeoutMs.
    while (auto pair = FQueue.Take(iTimeoutMs)) {
        pairs.push_back(*pair);
        if (IsFinalNotification(pair->Code))
            break;
    }
    Run->WaitForWorkers(iTimeoutMs);
    return pairs;
}

TNotifyPair TWaitingSink::WaitFinal(int iTimeoutMs)
{
    std::vector<TNotifyPair> pairs = Wait(iTimeoutMs);
    // The last pair may be an ordinary one when time ran out.
    if (pairs.empty() || !IsFinalNotification(pairs.back().Code))
        return {ntError, -1};
    return pairs.back();
}
