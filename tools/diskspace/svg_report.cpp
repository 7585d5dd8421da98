/*
 * Turns the JSON lines of a watch log into one SVG text with two charts over the same time range:
 * free bytes above, days held below. ReadWatchLog sorts the events into samples per drive, purges
 * and thresholds. DrawSvg first scans the samples for the ranges, builds a Scale for each axis,
 * and then appends elements to a single string; SVG paints in document order, so what is appended
 * later lies on top. A drive's colour follows from its position in the map, which ties the legend,
 * the lines and the purge marks together.
 */
#include "svg_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "drive_report.h"
#include "clock_text.h"
#include "host/json.h"
#include "host/json_reader.h"
#include "host/units.h"

namespace diskspace_tool {
namespace {

// Pixels, counted from the top left as in SVG. The free chart spans 80 to 380 and the days chart
// 470 to 600; the 90 between them hold the time labels of the first and the title of the second.
constexpr double kWidth = 960;
constexpr double kHeight = 660;
constexpr double kLeft = 90;
constexpr double kRight = 30;
constexpr double kFreeTop = 80;
constexpr double kFreeHeight = 300;
constexpr double kDaysTop = 470;
constexpr double kDaysHeight = 130;
constexpr std::size_t kLongestLog = 64 * 1024 * 1024;  // bytes of one line, to bound memory

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};

// Wraps around after eight drives: index 8 gets the first colour again.
std::string Colour(std::size_t index) { return kColours[index % (sizeof kColours / sizeof kColours[0])]; }

// Text for XML: the markup characters escaped, control characters left out, and a byte that
// is not UTF-8 shown as '?'.
std::string Escaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t length =
          Utf8SequenceAt(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i);
      // Only this one byte is replaced; the scan goes on at the next, which may start a valid
      // sequence.
      if (length == 0) {
        out += '?';
        continue;
      }
      out.append(text, i, length);
      // The loop's own ++i steps over the last byte: a three-byte sequence at 5 sets i to 7, and
      // the next round starts at 8.
      i += length - 1;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) out += c;  // no control character in XML
    }
  }
  return out;
}

// One decimal places things to a tenth of a pixel: 123.456 becomes "123.5".
std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A field that is no number, or is negative, counts as 0, so callers have no error to handle.
uint64_t Bytes(const Json& value) {
  return value.type == Json::Type::kNumber && value.number > 0 ? static_cast<uint64_t>(value.number) : 0;
}

// An axis from `low` to `high` onto pixels from `from` to `to`.
struct Scale {
  // `from` may be the larger pixel, which is how the y axes point upwards: with low 0, high 100,
  // from 380 and to 80, the value 25 lands on 380 - 0.25 * 300 = 305. Values outside the range are
  // not clamped.
  double low, high, from, to;
  double operator()(double value) const {
    // An empty range would divide by zero; everything then falls on `from`.
    if (high <= low) return from;
    return from + (value - low) / (high - low) * (to - from);
  }
};

struct Tick {
  double value;
  std::string label;
};

// The label gets finer as the span shrinks: three days give "12-22 06:03", an hour gives "06:03",
// five minutes give "06:03:19".
std::string ClockLabel(double seconds, double span) {
  const std::tm utc = UtcParts(static_cast<std::time_t>(seconds));
  char text[32];
  if (span > 2 * 86400) {
    std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
  } else if (span > 600) {
    std::snprintf(text, sizeof text, "%02d:%02d", utc.tm_hour, utc.tm_min);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
  }
  return text;
}

// Takes the smallest step that cuts the span into at most 8 parts: for 7200 seconds, 600 would
// give 12, so 900 is chosen.
std::vector<Tick> TimeTicks(double start, double end) {
  static const double kSteps[] = {1,    2,    5,     10,    15,    30,    60,     120,   300,
                                  600,  900,  1800,  3600,  7200,  10800, 21600,  43200, 86400,
                                  172800, 604800, 2592000};
  const double span = end - start;
  // The longest step, 30 days, stands when even it gives more than 8 parts; the limit of 64 ticks
  // below then bounds the loop.
  double step = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
  for (double candidate : kSteps) {
    if (span / candidate <= 8) {
      step = candidate;
      break;
    }
  }
  std::vector<Tick> ticks;
  // Starts at the first multiple of the step within the range, so ticks fall on round times: start
  // 1000 and step 300 begin at 1200.
  for (double t = std::ceil(start / step) * step; t <= end && ticks.size() < 64; t += step) {
    ticks.push_back({t, ClockLabel(t, span)});
  }
  return ticks;
}

// Steps of 1, 2 or 5 (times ten) of the binary unit that fits the top.
std::vector<Tick> ByteTicks(double top) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  double scale = 1;
  // The second condition keeps `unit` inside kUnits, however large `top` is.
  while (top / scale >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    scale *= 1024;
    ++unit;
  }
  // For a top of 500 GiB, a step of 50 gives 10 parts and is passed over; 100 gives 5, so the
  // labels run from 0 to 500 GiB.
  double step = 1;
  for (double candidate : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0}) {
    step = candidate;
    if (top / scale / candidate <= 6) break;
  }
  std::vector<Tick> ticks;
  for (double v = 0; v * scale <= top; v += step) {
    char text[32];
    std::snprintf(text, sizeof text, "%g %s", v, kUnits[unit]);
    // The label counts in the unit but the value goes back to bytes, which is what the y scale
    // takes.
    ticks.push_back({v * scale, text});
  }
  return ticks;
}

// Steps are whole because days are counted: a top of 34 passes over 5 (6.8 parts) and takes 10,
// giving 0, 10, 20 and 30.
std::vector<Tick> CountTicks(double top) {
  double step = 1;
  for (double candidate : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0}) {
    step = candidate;
    if (top / candidate <= 5) break;
  }
  std::vector<Tick> ticks;
  for (double v = 0; v <= top; v += step) ticks.push_back({v, std::to_string(static_cast<int>(v))});
  return ticks;
}

void Axes(std::string& svg, const Scale& x, const Scale& y, const std::vector<Tick>& xTicks,
          const std::vector<Tick>& yTicks, const std::string& title) {
  // Relies on a y scale that runs from the bottom pixel to the top one; the other way round the
  // frame's height would be negative.
  const double top = y.to, bottom = y.from;
  svg += "<text x=\"" + Fixed(kLeft) + "\" y=\"" + Fixed(top - 10) +
         "\" font-size=\"14\" font-weight=\"bold\">" + Escaped(title) + "</text>\n";
  for (const Tick& tick : yTicks) {
    // The label goes 4 pixels below its grid line because SVG places text by its baseline, which
    // centres the digits roughly on the line.
    const std::string py = Fixed(y(tick.value));
    svg += "<line x1=\"" + Fixed(kLeft) + "\" x2=\"" + Fixed(kWidth - kRight) + "\" y1=\"" + py +
           "\" y2=\"" + py + "\" stroke=\"#e5e5e5\"/>\n<text x=\"" + Fixed(kLeft - 6) + "\" y=\"" +
           Fixed(y(tick.value) + 4) + "\" font-size=\"11\" text-anchor=\"end\">" + Escaped(tick.label) +
           "</text>\n";
  }
  for (const Tick& tick : xTicks) {
    const std::string px = Fixed(x(tick.value));
    svg += "<line x1=\"" + px + "\" x2=\"" + px + "\" y1=\"" + Fixed(bottom) + "\" y2=\"" +
           Fixed(bottom + 4) + "\" stroke=\"#555\"/>\n<text x=\"" + px + "\" y=\"" + Fixed(bottom + 17) +
           "\" font-size=\"11\" text-anchor=\"middle\">" + Escaped(tick.label) + "</text>\n";
  }
  // The frame comes after the grid lines so that it is painted over their ends.
  svg += "<rect x=\"" + Fixed(kLeft) + "\" y=\"" + Fixed(top) + "\" width=\"" +
         Fixed(kWidth - kLeft - kRight) + "\" height=\"" + Fixed(bottom - top) +
         "\" fill=\"none\" stroke=\"#555\"/>\n";
}

// The free bytes of a drive's line at `time`: between two samples on the straight line that
// joins them, as the polyline draws it.
double FreeAt(const std::vector<WatchLog::Sample>& samples, double time) {
  // Expects the samples in order of time; ReadWatchLog appends them in the order of the log.
  // Outside their range the nearest end's value holds.
  if (samples.empty()) return 0;
  if (time <= samples.front().time) return static_cast<double>(samples.front().freeBytes);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const WatchLog::Sample& a = samples[i - 1];
    const WatchLog::Sample& b = samples[i];
    if (time > b.time) continue;
    // The test avoids a division by zero for two samples of the same time. With 100 bytes at
    // second 10 and 60 at second 20, second 15 gives part 0.5 and so 80.
    const double part = b.time > a.time ? (time - a.time) / (b.time - a.time) : 1;
    // Both sides become double before the subtraction, since free space can fall and an unsigned
    // difference would wrap around.
    return static_cast<double>(a.freeBytes) +
           part * (static_cast<double>(b.freeBytes) - static_cast<double>(a.freeBytes));
  }
  return static_cast<double>(samples.back().freeBytes);
}

}  // namespace

bool ParseUtcTime(const std::string& text, double* seconds) {
  // The shortest form, "2026-12-22T06:03:19Z", has 20 characters; the fixed place of 'T' lets the
  // date end at 10 and the clock start at 11.
  if (text.size() < 20 || text[10] != 'T' || text.back() != 'Z') return false;
  int64_t day = 0;
  if (!DayNumber(text.substr(0, 10), &day)) return false;
  int hour = 0, minute = 0;
  double second = 0;
  char end = 0;
  // %lf takes the seconds with or without a fraction, and %c must then find the 'Z'. Seconds run
  // to just below 61, which admits a leap second. On failure `*seconds` is left as it was.
  if (std::sscanf(text.c_str() + 11, "%2d:%2d:%lf%c", &hour, &minute, &second, &end) != 4 ||
      end != 'Z' || hour > 23 || minute > 59 || second < 0 || second >= 61) {
    return false;
  }
  *seconds = static_cast<double>(day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

// A bad line does not end the reading: it is counted in `skipped` and passed over. Blank lines
// enter neither count.
WatchLog ReadWatchLog(std::istream& in) {
  WatchLog log;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json event;
    std::string error;
    double time = 0;
    // The length is tested first, so that an overlong line is never handed to the parser.
    if (line.size() > kLongestLog || !ParseJson(line, &event, &error) ||
        !ParseUtcTime(event["time"].text, &time)) {
      ++log.skipped;
      continue;
    }
    const std::string& kind = event["event"].text;
    if (kind == "start") {
      log.cleanupBytes = Bytes(event["cleanupMB"]) * kBytesPerMB;
      log.reserveBytes = Bytes(event["reserveMB"]) * kBytesPerMB;
    } else if (kind == "status") {
      for (const Json& drive : event["drives"].items) {
        // The map is keyed by a single character, so an entry with any other letter text is
        // dropped while the rest of the event is kept.
        if (drive["letter"].text.size() != 1) continue;
        WatchLog::Sample sample;
        sample.time = time;
        // Logs of earlier builds carry megabytes alone.
        sample.freeBytes = drive["freeBytes"].type == Json::Type::kNumber
                               ? Bytes(drive["freeBytes"])
                               : Bytes(drive["freeMB"]) * kBytesPerMB;
        sample.totalBytes = drive["totalBytes"].type == Json::Type::kNumber
                                ? Bytes(drive["totalBytes"])
                                : Bytes(drive["totalMB"]) * kBytesPerMB;
        sample.daysHeld = static_cast<uint32_t>(Bytes(drive["daysHeld"]));
        // The first sample of a letter creates its entry; the map keeps letters sorted, so colours
        // do not depend on the order in the log.
        log.drives[drive["letter"].text[0]].push_back(sample);
      }
    } else if (kind == "purged") {
      if (event["letter"].text.size() != 1) continue;
      // Marked where it began; an event without that time (an earlier build) where it is.
      double started = time;
      if (!ParseUtcTime(event["started"].text, &started)) started = time;
      log.purges.push_back({started, event["letter"].text[0], event["day"].text, Bytes(event["bytes"])});
    } else if (kind != "deleted" && kind != "stopping" && kind != "stop") {
      ++log.skipped;
      continue;
    }
    // "deleted", "stopping" and "stop" also arrive here: they count as events although the picture
    // does not draw them.
    ++log.lines;
  }
  return log;
}

// A log without samples still gives a complete SVG: the fallbacks below turn its empty ranges into
// usable ones.
std::string DrawSvg(const WatchLog& log, const std::string& title) {
  double start = 0, end = 0, topBytes = 0, topDays = 1;
  bool any = false;
  uint64_t largestDrive = 0;
  for (const auto& drive : log.drives) {
    for (const WatchLog::Sample& sample : drive.second) {
      // `any` lets the first sample set both ends; otherwise the initial 0 would stay the minimum
      // against Unix times.
      start = any ? std::min(start, sample.time) : sample.time;
      end = any ? std::max(end, sample.time) : sample.time;
      any = true;
      topBytes = std::max(topBytes, static_cast<double>(sample.freeBytes));
      topDays = std::max(topDays, static_cast<double>(sample.daysHeld));
      largestDrive = std::max(largestDrive, sample.totalBytes);
    }
  }
  // No sample or a single moment has no width, so the axis is given one second.
  if (end <= start) end = start + 1;
  // A threshold is drawn when it lies within the drives' size; above it, the legend says so.
  const bool showCleanup = log.cleanupBytes <= largestDrive;
  const bool showReserve = log.reserveBytes <= largestDrive;
  // Only a threshold that is drawn may stretch the axis; one far above the drive size would press
  // the lines to the bottom.
  if (showCleanup) topBytes = std::max(topBytes, static_cast<double>(log.cleanupBytes));
  if (showReserve) topBytes = std::max(topBytes, static_cast<double>(log.reserveBytes));
  // Leaves 8% of room above the highest line or threshold; the 1 keeps the scale from being empty.
  topBytes = topBytes > 0 ? topBytes * 1.08 : 1;
  // Rounded up to a whole day: 34 days give 37.4 and so 38.
  topDays = std::ceil(topDays * 1.1);

  const Scale x{start, end, kLeft, kWidth - kRight};
  // The larger pixel comes first, so 0 bytes lie at 380 and topBytes at 80.
  const Scale yFree{0, topBytes, kFreeTop + kFreeHeight, kFreeTop};
  const Scale yDays{0, topDays, kDaysTop + kDaysHeight, kDaysTop};

  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Fixed(kWidth) + "\" height=\"" +
      Fixed(kHeight) + "\" viewBox=\"0 0 " + Fixed(kWidth) + " " + Fixed(kHeight) +
      "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n"
      "<title>" + Escaped(title) + "</title>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
      "<text x=\"" + Fixed(kLeft) + "\" y=\"28\" font-size=\"18\" font-weight=\"bold\">" +
      Escaped(title) + "</text>\n";
  // The legend: one colour per drive, the thresholds.
  double legendX = kLeft;
  // Counts the drives in map order. The loops below start again from 0 over the same map, so a
  // drive keeps its colour.
  std::size_t index = 0;
  for (const auto& drive : log.drives) {
    svg += "<rect x=\"" + Fixed(legendX) + "\" y=\"40\" width=\"14\" height=\"4\" fill=\"" +
           Colour(index++) + "\"/><text x=\"" + Fixed(legendX + 18) + "\" y=\"46\" font-size=\"12\">" +
           std::string(1, drive.first) + "</text>\n";
    legendX += 44;
  }
  const std::string cleanupText = "cleanup threshold " + HumanBytes(log.cleanupBytes) +
                                  (showCleanup ? "" : " (above the drive size)");
  const std::string reserveText = "reserve threshold " + HumanBytes(log.reserveBytes) +
                                  (showReserve ? "" : " (above the drive size)");
  // About 6.6 pixels a character at this size: the second text starts after the first.
  svg += "<text x=\"" + Fixed(legendX + 10) + "\" y=\"46\" font-size=\"12\" fill=\"#b8860b\">- - " +
         Escaped(cleanupText) + "</text>\n<text x=\"" +
         Fixed(legendX + 40 + 6.6 * static_cast<double>(cleanupText.size())) +
         "\" y=\"46\" font-size=\"12\" fill=\"#800000\">- - " + Escaped(reserveText) + "</text>\n";

  // Drawn before the thresholds and the lines so that the grid lies beneath them.
  Axes(svg, x, yFree, TimeTicks(start, end), ByteTicks(topBytes), "Free space per drive (UTC)");
  const auto threshold = [&](bool shown, uint64_t bytes, const char* colour, const char* name) {
    if (!shown) return;
    const std::string py = Fixed(yFree(static_cast<double>(bytes)));
    // data-bytes keeps the exact threshold beside a position rounded to a tenth of a pixel.
    svg += "<line class=\"threshold\" data-name=\"" + std::string(name) + "\" data-bytes=\"" +
           std::to_string(bytes) + "\" x1=\"" + Fixed(kLeft) + "\" x2=\"" + Fixed(kWidth - kRight) +
           "\" y1=\"" + py + "\" y2=\"" + py + "\" stroke=\"" + colour +
           "\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
  };
  threshold(showCleanup, log.cleanupBytes, "#b8860b", "cleanup");
  threshold(showReserve, log.reserveBytes, "#800000", "reserve");

  index = 0;
  for (const auto& drive : log.drives) {
    const std::string colour = Colour(index++);
    std::string points, values;
    for (const WatchLog::Sample& sample : drive.second) {
      points += Fixed(x(sample.time)) + "," + Fixed(yFree(static_cast<double>(sample.freeBytes))) + " ";
      // data-values carries each sample as time:bytes, with the bytes in full, since `points`
      // holds only rounded pixels.
      char value[64];
      std::snprintf(value, sizeof value, "%.3f:%llu ", sample.time,
                    static_cast<unsigned long long>(sample.freeBytes));
      values += value;
    }
    svg += "<polyline class=\"free\" data-letter=\"" + std::string(1, drive.first) + "\" data-values=\"" +
           values + "\" points=\"" + points + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"2.5\"/>\n";
  }

  // Each purged day: a mark on its drive's line and the day's name above it; names that would
  // overlap the one before are left out, the marks never.
  double lastLabel = -1e9;
  for (const WatchLog::Purge& purge : log.purges) {
    auto drive = log.drives.find(purge.letter);
    // A purge may name a drive without samples; it then gets the first colour and its mark sits on
    // the bottom edge.
    const std::size_t colourIndex =
        drive == log.drives.end() ? 0 : static_cast<std::size_t>(std::distance(log.drives.begin(), drive));
    // A purge that began before the first sample or after the last is held at the chart's edge.
    // FreeAt gives the end samples' values there, so the mark still meets the line.
    const double px = x(std::min(std::max(purge.time, start), end));
    const double py = drive == log.drives.end() ? kFreeTop + kFreeHeight : yFree(FreeAt(drive->second, purge.time));
    svg += "<g class=\"purge\" data-letter=\"" + std::string(1, purge.letter) + "\" data-day=\"" +
           Escaped(purge.day) + "\"><line x1=\"" + Fixed(px) + "\" x2=\"" + Fixed(px) + "\" y1=\"" +
           Fixed(kFreeTop) + "\" y2=\"" + Fixed(kFreeTop + kFreeHeight) +
           "\" stroke=\"#999\" stroke-dasharray=\"2 3\"/><circle cx=\"" + Fixed(px) + "\" cy=\"" +
           Fixed(py) + "\" r=\"4\" fill=\"" + Colour(colourIndex) + "\"/>";
    // Only a name that is drawn moves lastLabel: with marks at 100, 108 and 116 the first and the
    // third are named.
    if (px - lastLabel >= 13) {
      // The text is turned about its own starting point, so the name reads downwards beside the
      // mark.
      svg += "<text x=\"" + Fixed(px + 4) + "\" y=\"" + Fixed(kFreeTop + 6) +
             "\" font-size=\"10\" transform=\"rotate(90 " + Fixed(px + 4) + " " + Fixed(kFreeTop + 6) +
             ")\">" + Escaped(purge.day + " " + std::string(1, purge.letter)) + "</text>";
      lastLabel = px;
    }
    svg += "</g>\n";
  }

  // Uses the same x scale as the free chart, so one moment lies at the same pixel in both.
  Axes(svg, x, yDays, TimeTicks(start, end), CountTicks(topDays), "Days held per drive");
  index = 0;
  for (const auto& drive : log.drives) {
    std::string points;
    for (std::size_t i = 0; i < drive.second.size(); ++i) {
      const WatchLog::Sample& sample = drive.second[i];
      const std::string py = Fixed(yDays(sample.daysHeld));
      // Repeats the previous count at the new time, which makes steps instead of slopes: 5 days at
      // time 10 and 4 at time 20 give (10,5), (20,5), (20,4).
      if (i > 0) points += Fixed(x(sample.time)) + "," + Fixed(yDays(drive.second[i - 1].daysHeld)) + " ";
      points += Fixed(x(sample.time)) + "," + py + " ";
    }
    svg += "<polyline class=\"days\" data-letter=\"" + std::string(1, drive.first) + "\" points=\"" +
           points + "\" fill=\"none\" stroke=\"" + Colour(index++) + "\" stroke-width=\"2.5\"/>\n";
  }
  svg += "<text x=\"" + Fixed(kLeft) + "\" y=\"" + Fixed(kHeight - 14) + "\" font-size=\"11\" fill=\"#555\">" +
         std::to_string(log.lines) + " events, " + std::to_string(log.purges.size()) +
         " days purged</text>\n</svg>\n";
  return svg;
}

}  // namespace diskspace_tool
