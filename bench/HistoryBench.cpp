// HistoryAppend/N: one record appended to a history of N records (1 000,
// 10 000, 100 000), as a run's end appends it: the median and the 99th
// percentile of 300 appends, with the trims they start on their own thread
// (the bound is N, so the history keeps trimming while it is measured).
// Goal: the 99th percentile at or below 5 ms at 100 000 records.
#include "run/history/uHistory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// A record as big as a real run's end record.
std::string TypicalRecord(long nRun)
{
    THistoryEntry e;
    e.Time = "2026-12-17T10:00:00+01:00";
    e.Port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    e.Logger = "updated";
    e.Image = "KVT500 V2.02";
    e.State = StateEnded;
    e.Message = "Update KVT500 V2.02 succesfully completed.";
    e.Class = 26119;
    e.Seconds = 184;
    e.Restarts = nRun;
    e.LoggerClass = "KVT500";
    e.LoggerVersion = "V3.00";
    e.Platform = 12;
    e.Print = 30;
    e.Info = 0;
    e.Switches = "mf:+";
    e.Tool = "2018.5.9";
    e.Computer = "service-bench-4";
    e.User = "technician";
    e.UsbVendor = "0403";
    e.UsbProduct = "6001";
    e.UsbSerial = "A50285BI";
    e.Id = "4711-1765965600000-" + std::to_string(nRun);
    e.Pid = 4711;
    return HistoryJson(e);
}

void HistoryAppend(benchmark::State& state)
{
    const auto records = static_cast<size_t>(state.range(0));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kvt500-history-bench-" + std::to_string(records));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder / "history.jsonl", std::ios::binary);
        for (size_t i = 0; i < records; ++i)
            out << TypicalRecord(static_cast<long>(i)) << "\n";
    }
    THistory history(folder.string(), records + 1000);
    // The first append counts the records once (a history written by an
    // older version has no count in its lock file yet); the bound is then
    // set to the records there are, so that the measured ones trim.
    const auto counting = std::chrono::steady_clock::now();
    history.Add(TypicalRecord(-1));
    const double firstMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - counting).count();
    history = THistory(folder.string(), records);
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < 300; ++i) {
            const std::string record = TypicalRecord(static_cast<long>(records) + i);
            const auto start = std::chrono::steady_clock::now();
            const std::string why = history.Add(record).WhyNot();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!why.empty()) {
                state.SkipWithError(why.c_str());
                return;
            }
        }
    }
    history.WaitForTrim(60000);
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p99 = ms[ms.size() * 99 / 100];
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    std::printf(
        "%6zu records: one append median %.3f ms, p99 %.3f ms, slowest %.3f ms; the first, which "
        "counts them, %.1f ms\n",
        records, median, p99, ms.back(), firstMs);
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(HistoryAppend)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
