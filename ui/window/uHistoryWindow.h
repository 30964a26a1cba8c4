// The update history: every run newest first, the selected run's whole
// hint below the list, where the file is, and the rows to copy, to save as
// CSV and the folder to open.
#pragma once

#include "run/history/uHistory.h"
#include "ui/window/uDialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <string>
#include <vector>

class TfrmHistory : public QDialog
{
    Q_OBJECT
public:
    TfrmHistory(TDialogs& dialogs, QWidget* pParent = nullptr);
    // The rows of the table, newest first, the first one selected; the
    // window over mainFrame, as wide as its columns within the screen.
    void Prepare(const THistoryTable& table, const std::string& sFile, const QRect& mainFrame);
    int Execute(const THistoryTable& table, const std::string& sFile, const QRect& mainFrame);
    // The selected rows as the clipboard takes them.
    void CopyRows();
    void SaveCsv();
    void OpenFolder();

    QTreeWidget* ListView1;
    QPlainTextEdit* memHint;
    QCheckBox* chkChecks;
    QLabel* lblFile;
    QPushButton* btnCopy;
    QPushButton* btnSave;
    QPushButton* btnFolder;
    QPushButton* Button1;

private:
    void Fill();
    void ShowHint();
    void FitToScreen(const QRect& mainFrame);

    TDialogs& FDialogs;
    THistoryTable FTable;                 // every record, as read
    std::vector<THistoryEntry> FEntries;  // those listed, oldest first
    std::vector<TOverviewRow> FRows;      // newest first, as listed
    std::string FFile;
};
