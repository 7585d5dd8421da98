/*
 * Builds one JSON text per event of a watch run. Callers hand in the time text and the figures;
 * nothing here measures a drive or prints. Each builder makes its own JsonWriter, lets Begin open
 * the object with "event" and "time", adds its fields in a fixed order, closes the object and
 * returns the text, so no state passes from one event to the next.
 */
#include "watch_events.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "clock_text.h"
#include "host/json.h"

namespace diskspace_tool {
namespace {

// Leaves the object open: each caller adds its fields and must call EndObject before it takes
// text().
JsonWriter& Begin(JsonWriter& json, const char* event, const std::string& time) {
  return json.BeginObject().Field("event", event).Field("time", time);
}

// Writes null for an empty text, so that a drive without an oldest day differs from one whose day
// is known. Key comes first because the next value written belongs to it.
JsonWriter& TextOrNull(JsonWriter& json, const std::string& name, const std::string& text) {
  json.Key(name);
  return text.empty() ? json.Null() : json.String(text);
}

// Turns a count into the signed type handed to the writer; values up to 2^63 - 1 stay the same.
int64_t Signed(uint64_t value) { return static_cast<int64_t>(value); }

}  // namespace

std::string UtcTimeText() { return UtcTimeText(std::chrono::system_clock::now()); }

std::string UtcTimeText(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The part of a second that the whole seconds leave out: 5088 ms since the epoch gives 5088 %
  // 1000 = 88, which %03ld prints as "088".
  const long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  const std::tm utc = UtcParts(seconds);
  // A four-digit year gives 24 characters and a NUL. The rest is room for wider numbers, and
  // snprintf cuts at the end of the buffer rather than write past it.
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

std::string StartEvent(const std::string& time, const char* mode, uint32_t cleanupMB,
                       uint32_t reserveMB, const std::string& rootFlag,
                       const std::string& sequence, const std::vector<WatchedDrive>& drives) {
  JsonWriter json;
  Begin(json, "start", time)
      .Field("mode", mode)
      .Field("cleanupMB", cleanupMB)
      .Field("reserveMB", reserveMB)
      .Field("rootFlag", rootFlag)
      .Field("sequence", sequence);
  json.Key("drives").BeginArray();
  for (const WatchedDrive& drive : drives) {
    json.BeginObject().Field("letter", std::string(1, drive.letter));
#ifndef _WIN32
    json.Field("root", drive.root);
#endif
    json.EndObject();
  }
  json.EndArray().EndObject();
  return json.text();
}

std::string StatusEvent(const std::string& time, const std::vector<DriveStatus>& drives,
                        bool singleDisk, char currentDisk, uint64_t deleted,
                        uint64_t purgedDays) {
  JsonWriter json;
  Begin(json, "status", time);
  json.Key("drives").BeginArray();
  for (const DriveStatus& drive : drives) {
    json.BeginObject()
        .Field("letter", std::string(1, drive.letter))
        .Field("freeMB", drive.freeMB)
        .Field("totalMB", drive.totalMB)
        .Field("freeBytes", Signed(drive.freeBytes))
        .Field("totalBytes", Signed(drive.totalBytes))
        .Field("state", drive.state)
        .Field("daysHeld", drive.heldDays);
    TextOrNull(json, "oldestDay", drive.oldestDay);
    TextOrNull(json, "newestDay", drive.newestDay);
    // The key is left waiting for its value, so exactly one of the two branches below must write
    // one: the number when there is a projection, else null.
    json.Field("heldBytes", Signed(drive.heldBytes)).Key("retentionDays");
    if (drive.projected) {
      json.Number(drive.retentionDays);
    } else {
      json.Null();
    }
    json.Field("short", drive.shortOfExpected).EndObject();
  }
  json.EndArray();
  // Without a single-disk manager the key is absent, not null, so null keeps its own meaning: such
  // a manager with no current disk.
  if (singleDisk) LetterValue(json.Key("currentDisk"), currentDisk);
  json.Field("deleted", Signed(deleted)).Field("purgedDays", Signed(purgedDays)).EndObject();
  return json.text();
}

// "time" is when the event is written and "started" when the purge began; both go through
// UtcTimeText and so have the same form. With no data directories the array is empty but still
// there.
std::string PurgedEvent(const std::string& time, const PurgedDay& purge) {
  JsonWriter json;
  Begin(json, "purged", time)
      .Field("letter", std::string(1, purge.letter))
      .Field("day", purge.day)
      .Field("started", UtcTimeText(purge.started))
      .Key("dataDirectories")
      .BeginArray();
  for (const std::string& directory : purge.dataDirectories) json.String(directory);
  json.EndArray()
      .Field("files", Signed(purge.files))
      .Field("bytes", Signed(purge.bytes))
      .Field("filesLeft", Signed(purge.filesLeft))
      .Field("freeBytesBefore", Signed(purge.freeBefore))
      .Field("freeBytesAfter", Signed(purge.freeAfter))
      .Field("seconds", purge.seconds)
      .EndObject();
  return json.text();
}

std::string StoppingEvent(const std::string& time, const std::string& signal, bool second,
                          char purgingLetter, const std::string& purgingDay) {
  JsonWriter json;
  Begin(json, "stopping", time).Field("signal", signal).Field("second", second).Key("purging");
  // A letter of 0 means that no purge is under way; the day is then ignored and "purging" is null.
  if (purgingLetter == 0) {
    json.Null();
  } else {
    json.BeginObject()
        .Field("letter", std::string(1, purgingLetter))
        .Field("day", purgingDay)
        .EndObject();
  }
  json.Field("message", second ? "second signal: the wait ends at the next file deleted"
                               : "stopping the manager: waiting for the pass under way to end")
      .EndObject();
  return json.text();
}

std::string DeletedEvent(const std::string& time, const std::string& path,
                         const std::string& file) {
  JsonWriter json;
  Begin(json, "deleted", time).Field("path", path);
  // An unknown file leaves the key out altogether, unlike the null of TextOrNull.
  if (!file.empty()) json.Field("file", file);
  json.EndObject();
  return json.text();
}

std::string StopEvent(const std::string& time, const char* reason, double stopSeconds,
                      uint64_t deleted) {
  JsonWriter json;
  Begin(json, "stop", time)
      .Field("reason", reason)
      .Field("stopSeconds", stopSeconds)
      .Field("deleted", static_cast<int64_t>(deleted))
      .EndObject();
  return json.text();
}

}  // namespace diskspace_tool
