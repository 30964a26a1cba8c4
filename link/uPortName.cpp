#include "link/uPortName.h"

TPortName::TPortName(std::string sText) : FText(std::move(sText))
{
    if (!IsNetPortName(FText)) {
        FKey = PortIdentity(FText);
        return;
    }
    FFault = ParseNetPortName(FText, FNet);
    FKind = FNet.Scheme == TNetScheme::Rfc2217 ? TPortKind::Rfc2217 : TPortKind::Socket;
    FKey = FFault.empty() ? NetPortKey(FNet) : FText;
}

TPortDetails TPortName::UsbDetails() const
{
    return Network() ? TPortDetails{} : PortDetails(FText);
}

TPortOpener TPortName::Opener(std::shared_ptr<TTrace> trace, const TTlsOptions& tls) const
{
    TPortOpener opener;
    if (!Network()) {
        opener = [](const std::string& sName, int iBaud, TPortFailure* pFailure, const TCancelToken& cancel) {
            return OpenComPort(sName, iBaud, pFailure, cancel);
        };
    } else if (!FFault.empty()) {
        // A bad name reaches no network: the run ends at its open with the
        // fault in words.
        TPortFailure failure;
        failure.Kind = TPortFailureKind::BadName;
        failure.SystemText = FFault;
        opener = [failure](const std::string&, int, TPortFailure* pFailure,
                           const TCancelToken&) -> std::unique_ptr<TSerialPort> {
            if (pFailure)
                *pFailure = failure;
            return nullptr;
        };
    } else {
        opener = [net = FNet, trace, tls](const std::string&, int iBaud, TPortFailure* pFailure,
                                          const TCancelToken& cancel) {
            return OpenNetPort(net, iBaud, pFailure, cancel, trace, &tls);
        };
    }
    return trace ? TracedOpener(std::move(opener), trace) : opener;
}
