// The native Windows window: the main window with its report and
// overview, a face of the run object and nothing more. Every decision (texts,
// restarts, hints, outcome) is the run's; this file shows and asks.
#pragma once

#include "run/layout/uPairLayout.h"
#include "run/session/uSession.h"

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Carries the worker's notifications to the window's thread as posted
// messages, in posting order.
class TWinSink : public TNotifySink
{
public:
    void Attach(HWND hWindow);
    void Post(uint32_t nCode, int32_t iValue) override;

private:
    std::mutex FLock;
    HWND FTarget = nullptr;
};

class TWinMain : public TRunFace
{
public:
    TWinMain(HINSTANCE hInstance, std::vector<std::string> args, bool bInternalMode);
    ~TWinMain() override;
    // The message loop; returns the program's exit code.
    int Run();
    // At program end: the run is told to stop and given iTimeoutMs to leave.
    bool StopRun(int iTimeoutMs) { return FSession.Stop(iTimeoutMs); }

    // TRunFace
    bool Ask(const std::vector<std::string>& question) override;
    void RunBegins() override;
    void RunStarted() override;
    void AddToReport(const std::string& sText) override;
    void SetStatus(const std::string& sText) override;
    void SetProgress(int iPercent) override;
    void SetTitle(const std::string& sTitle) override;
    void Alert() override;
    void ShowNotice(const TNotice& notice) override;
    void UpdateFinished() override;
    void RunEnded(const TRunOutcome&) override {}

private:
    static LRESULT CALLBACK MainProc(HWND h, UINT msg, WPARAM w, LPARAM l);
    static LRESULT CALLBACK ReportProc(HWND h, UINT msg, WPARAM w, LPARAM l);
    static LRESULT CALLBACK OverviewProc(HWND h, UINT msg, WPARAM w, LPARAM l);
    static LRESULT CALLBACK HistoryProc(HWND h, UINT msg, WPARAM w, LPARAM l);
    LRESULT Handle(UINT msg, WPARAM w, LPARAM l);

    void RegisterClasses();
    void CreateMain();
    void CreateReport();
    void FormCreate();
    void LayOut();
    void PlaceWindows(bool bCentre);
    HWND Control(int iId) const { return GetDlgItem(FMain, iId); }
    std::string PortText() const;
    // The system's ports, or the one line that says there is none: whether
    // there is a port.
    bool FillPorts();
    void OnPortCommand(int iNotification);
    void SetBusy(bool bBusy);
    int DefaultButton() const;
    void OnActivate(bool bActive);
    TRunOrder Order();
    std::string ChooseFile();
    void OpenGuide();
    void OnCommand(int iId);
    void OnNotify(uint32_t nCode, int32_t iValue);
    void OnDeviceChange(WPARAM w, LPARAM l);
    void OnDpiChanged(int iDpi, const RECT& suggested);
    bool OnClose();
    void ShowOverview();
    void ShowHistory();
    void ShowList(const wchar_t* sTitle, const TOverviewRow& columns, const std::vector<TOverviewRow>& rows);
    void ShowError(const std::string& sText);

    HINSTANCE FInstance;
    std::vector<std::string> FArgs;
    bool FInternal;
    TSession FSession;
    int FDpi = 96;
    HFONT FFont = nullptr;
    HWND FMain = nullptr;
    HWND FReport = nullptr;
    HMENU FMenu = nullptr;
    HMENU FInfoMenu = nullptr;
    HACCEL FKeys = nullptr;  // F1: the user guide
    TWinSink FSink;
    bool FInNotify = false;
    std::deque<std::pair<uint32_t, int32_t>> FPending;
    bool FMovedByUs = false;
    HWND FLastFocus = nullptr;
    std::string FPortBeforeDrop;  // the box's text when its list dropped down
};
