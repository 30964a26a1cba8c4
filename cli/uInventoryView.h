// kvt500-update --inventory: a face of each logger's question that shows
// only a progress row (or nothing), and the inventory's table, JSON array
// or CSV file once every logger has answered or fallen silent.
#pragma once

#include "cli/uCliView.h"
#include "run/campaign/uCampaign.h"

#include <string>
#include <vector>

class TProgressBoard;

class TInventoryView : public TCliView
{
public:
    TInventoryView(const TPortName& port, TProgressBoard* pBoard);
    void AddToReport(const std::string&) override {}
    void SetStatus(const std::string& sText) override;
    void Alert() override {}
    const TRunOutcome& Outcome() const { return FOutcome; }

protected:
    void Notice(const std::string&, const std::string&) override {}
    void Restarted(int, int, int) override {}
    void Finish(const TRunOutcome& outcome) override;

private:
    TProgressBoard* FBoard;
    size_t FRow = 0;
    TRunOutcome FOutcome;
};

enum class TInventoryFormat { Table, Json, Csv };
// The inventory's rows on standard output.
void PrintInventory(const std::vector<TInventoryRow>& rows, TInventoryFormat format, char cCsvSeparator = ',');
// Its lines, for the table's reader: a heading and a row a logger; within
// nWidth columns (0: no limit) the note wraps under its own start.
std::vector<std::string> InventoryLines(const std::vector<TInventoryRow>& rows, size_t nWidth = 0);
