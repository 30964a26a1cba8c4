// One run as the update history keeps it. Every field stands once, in the
// list below: the record's members, the writer's JSON, the reader and the
// CSV's columns are all made from it, so a new field is one line here (and
// its line in docs/json-output.md).
#pragma once

#include "run/layout/uOverview.h"

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The fields in the order they are written: its kind (Text, Int, Flag,
// OptInt: a number or null), its member, its name in the file.
#define KVT_HISTORY_FIELDS(X)                                                                   \
    X(Text, Time, "time") /* when the run ended (its start, for a start record) */              \
    X(Text, Port, "port")                                                                       \
    X(Text, Name, "name")     /* the logger's label in a ports file */                          \
    X(Text, Logger, "logger") /* where the run left the logger: untouched, bootloader, ... */   \
    X(Text, Image, "image")   /* the image written, or "none" */                                \
    X(Int, Exit, "exit")                                                                        \
    X(Text, Hint, "hint")                                                                       \
    X(Text, State, "state")     /* started, ended; as read also interrupted, running */         \
    X(Text, Skipped, "skipped") /* "current": --skip-current left it alone */                   \
    X(Int, Error, "error")                                                                      \
    X(Text, Message, "text")  /* the final message */                                           \
    X(OptInt, Class, "class") /* the class the logger first answered with */                    \
    X(Int, Seconds, "seconds")                                                                  \
    X(Int, Restarts, "restarts")                                                                \
    X(Int, LinesAgain, "lines_again") /* data lines the logger was sent more than once */       \
    X(Flag, Declined, "declined")                                                               \
    X(Flag, NotStarted, "not_started") /* a campaign's limit kept it from starting */           \
    X(Flag, InfoOnly, "info_only")                                                              \
    X(Flag, Check, "check")              /* an inventory's look at the logger, not an update */ \
    X(Text, LoggerClass, "logger_class") /* the same class by name */                           \
    X(OptText, LoggerVersion, "logger_version")                                                 \
    X(OptInt, Platform, "platform")                                                             \
    X(OptInt, Print, "print")                                                                   \
    X(OptInt, Info, "info")                                                                     \
    X(Text, File, "file")                                                                       \
    X(Text, Sha256, "sha256")                                                                   \
    X(Text, Switches, "switches")                                                               \
    X(Text, Campaign, "campaign") /* the id a campaign's caller gave (--campaign), "" none */   \
    X(Text, Tool, "tool")                                                                       \
    X(Text, Computer, "computer")                                                               \
    X(Text, User, "user")                                                                       \
    X(Text, UsbVendor, "usb_vendor")                                                            \
    X(Text, UsbProduct, "usb_product")                                                          \
    X(Text, UsbSerial, "usb_serial")                                                            \
    X(Text, Id, "id")                /* the same in a run's start and end record */             \
    X(OptInt, Pid, "pid")            /* the process that ran it */                              \
    X(Text, PlainHint, "plain_hint") /* the hint as the notice shows it: no call names */

namespace history_kind
{
using Text = std::string;
using Int = long;
using Flag = bool;
using OptInt = std::optional<long>;
using OptText = std::optional<std::string>;
}  // namespace history_kind

struct THistoryEntry {
#define KVT_HISTORY_MEMBER(kind, member, name) history_kind::kind member{};
    KVT_HISTORY_FIELDS(KVT_HISTORY_MEMBER)
#undef KVT_HISTORY_MEMBER
};

// What a run's records say of it, and what the reader makes of a start
// without its end.
constexpr const char* StateStarted = "started";
constexpr const char* StateEnded = "ended";
constexpr const char* StateInterrupted = "interrupted";
constexpr const char* StateRunning = "running";
// The next step for a run whose end never came, in every form of the history.
constexpr const char* InterruptedHint =
    "The run was cut off (the program was killed, crashed or lost its power): the logger may wait in its "
    "bootloader; run the update again.";

// A stored record's fields as text, before they are typed: a string without
// its quotes and escapes, a number, true, false or null as written.
using THistoryRecord = std::map<std::string, std::string>;

// One JSON object, no line break.
std::string HistoryJson(const THistoryEntry& entry);
// The named fields of the record as the record writes them (name, JSON
// value), in the order of names; raises std::invalid_argument for a name
// that the list does not have, so that no fact goes out under a name of its
// own.
std::vector<std::pair<std::string, std::string>> HistoryJsonFields(const THistoryEntry& entry,
                                                                   const std::vector<std::string>& names);
// The record's fields that the list knows; the others are left alone, so a
// record of a later version reads as far as this one knows it.
THistoryEntry HistoryEntry(const THistoryRecord& fields);

// The CSV's header and one record's cells, in the list's order.
std::vector<std::string> HistoryFieldNames();
std::vector<std::string> HistoryFieldTexts(const THistoryEntry& entry);

// "2026-12-16T09:41:07+01:00": local time with the zone's offset.
std::string IsoLocalTime(std::time_t t);
// The moment such a time names; empty for a text of any other form.
std::optional<std::time_t> IsoTime(const std::string& sText);

// The columns of the history's table and list: time, port, logger, image
// written, result, hint.
const TOverviewRow& HistoryColumns();
// The result column: what became of the run in words ("updated",
// "current", "cancelled", "failed: port not ready", ...).
std::string HistoryResult(const THistoryEntry& entry);
// A run as the table and the windows list it, the hint as the notice
// showed it.
TOverviewRow HistoryRow(const THistoryEntry& entry);
