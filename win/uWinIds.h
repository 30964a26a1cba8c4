// Control and menu IDs of the native window: the test driver finds the
// controls by them, so they never change.
#pragma once

enum TWinId {
    idLabel = 101,
    idPort = 102,
    idProgress = 103,
    idUpdate = 104,
    idFile = 105,
    idClose = 106,
    idCancel = 107,
    idInfoOnly = 108,
    idStatus = 109,
    idBevel = 110,
    idReportText = 120,
    idOverviewList = 130,
    idOverviewOk = 131,
    idHistoryList = 140,
    idHistoryHint = 141,
    idHistoryFile = 142,
    idHistoryCopy = 143,
    idHistorySave = 144,
    idHistoryFolder = 145,
    idHistoryOk = 146,
    idHistoryChecks = 147,
    idmFirmware = 201,
    idmFileVersion = 202,
    idmHistory = 203,
    idmAbout = 204,
    idmGuide = 205,
};

// The item data that marks the port box's no-port line.
constexpr int NoPortItem = 1;

// The window classes, for the test driver's FindWindow.
#define KVT_MAIN_CLASS L"TfrmMain"
#define KVT_REPORT_CLASS L"TfrmProtocol"
#define KVT_OVERVIEW_CLASS L"TfrmInfo"
#define KVT_HISTORY_CLASS L"TfrmHistory"
