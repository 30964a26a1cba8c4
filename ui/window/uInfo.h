// The firmware overview: the built-in images, newest first, headed by a
// loaded firmware file.
#pragma once

#include "run/layout/uOverview.h"

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

class TfrmInfo : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmInfo(QWidget* pParent = nullptr);
    int Execute(const std::vector<TOverviewRow>& rows, int ALeft, int ATop, int AHeight);
    void AddFirmwareRow(const TOverviewRow& cells);
    static int AutoSizeColumns(QTreeWidget& listView);
    // Rows and window placed as Execute does, without showing it modally.
    void Prepare(const std::vector<TOverviewRow>& rows, int ALeft, int ATop, int AHeight);

    QTreeWidget* ListView1;

protected:
    bool event(QEvent* e) override;

private:
    int FOuterHeight = 0;  // the main window's, which the overview matches
    QWidget* Panel1;
    QPushButton* Button1;
};
