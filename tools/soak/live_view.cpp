/*
 * Prints the state of a running simulation as a heading and a table with one row per drive. Tick
 * and Final both build the lines with Picture and hand them to Draw; they differ only in that Tick
 * may skip a turn. Picture gathers its figures from the writers, the ledger, the clock, the
 * sampler and the library one after another, so they are not one snapshot of a single moment.
 */
#include "soak/live_view.h"

#include <algorithm>
#include <cstdarg>

#include "host/terminal.h"
#include "soak/calendar.h"

namespace diskspace_tool {
namespace soak {
namespace {

constexpr double kSecondsBetweenBlocks = 5.0;  // when the view cannot be redrawn in place

#ifdef _WIN32
#define DISKSPACE_PRINTF_FORMAT gnu_printf  // mingw's printf is its own C99 one
#else
#define DISKSPACE_PRINTF_FORMAT printf
#endif

// Declared apart from its definition because GCC takes the attribute only on a declaration. It
// lets the compiler check the arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(DISKSPACE_PRINTF_FORMAT, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut off, not written past the buffer.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

// In place only on a terminal that takes ANSI sequences; the Windows console does not
// unless asked, and Wine's console draws them as text.
LiveView::LiveView(std::FILE* out, const ViewSources& sources)
#ifdef _WIN32
    : out_(out), sources_(sources), inPlace_(false) {}
#else
    : out_(out), sources_(sources), inPlace_(IsTerminal(out)) {}
#endif

std::string LiveView::Writers(const DriveView& view, char currentDisk) const {
  if (sources_.mode == ManagerMode::kSingleDisk) {
    return view.letter == currentDisk ? "<- current disk of all writers" : "";
  }
  std::string who;
  for (const auto& writer : *sources_.writers) {
    if (writer->stats().drive.load() != view.letter) continue;
    // Writer 1 with key 3 and writer 4 with key 2 on this drive show as "1 (3), 4 (2)".
    who += Format("%s%d (%d)", who.empty() ? "" : ", ", writer->plan().index,
                  static_cast<int>(writer->stats().key.load()));
  }
  return who;
}

// The days held come last, as their runs make the column as long as it needs to be.
std::vector<std::string> LiveView::Picture(double elapsedSeconds) const {
  uint64_t live = 0;
  // This sum comes from the writers' own counters, while the rows below use the ledger's, so the
  // two need not agree.
  for (const auto& writer : *sources_.writers) live += writer->stats().files.load();
  const LedgerTotals totals = sources_.ledger->Totals();
  std::vector<std::string> lines;
  lines.push_back(Format("%6.1f s  %s manager  recording %s  files written %llu, deleted %llu",
                         elapsedSeconds, ModeName(sources_.mode),
                         DayName(sources_.clock->current()).c_str(),
                         static_cast<unsigned long long>(live),
                         static_cast<unsigned long long>(totals.deleted)));
  // A negative answer becomes 0, which matches no drive letter, so no row is marked.
  const char currentDisk =
      sources_.mode == ManagerMode::kSingleDisk
          ? static_cast<char>(std::max(0, sources_.disk->DISK_GetCurrentDisk(0)))
          : 0;
  const std::vector<DriveView> views = sources_.ledger->View();
  std::vector<std::string> writers;
  std::string title = sources_.mode == ManagerMode::kSingleDisk ? "writers" : "writers (disk keys)";
  // The column must fit its title and its widest cell, so all cells are made before the first row
  // is formatted.
  int width = static_cast<int>(title.size());
  for (const DriveView& view : views) {
    writers.push_back(Writers(view, currentDisk));
    width = std::max(width, static_cast<int>(writers.back().size()));
  }
  lines.push_back(Format("  %-5s %8s  %7s %7s  %-*s  %s", "drive", "free MB", "written", "deleted",
                         width, title.c_str(), "days held"));
  for (std::size_t i = 0; i < views.size(); ++i) {
    const DriveView& view = views[i];
    lines.push_back(Format("  %-5c %8u  %7llu %7llu  %-*s  %zu  %s", view.letter,
                           sources_.sampler->LastFreeMB(view.letter),
                           static_cast<unsigned long long>(view.written),
                           static_cast<unsigned long long>(view.deleted), width, writers[i].c_str(),
                           view.daysHeld.size(), DayRuns(view.daysHeld).c_str()));
  }
  return lines;
}

void LiveView::Draw(const std::vector<std::string>& lines) {
  // Moves up over the previous picture and overwrites it. This relies on every picture having the
  // same height: two headings and a row per drive, so 4 lines for two drives.
  if (inPlace_ && drawnLines_ > 0) std::fprintf(out_, "\033[%zuA", drawnLines_);
  for (const std::string& line : lines) {
    // The sequence clears the rest of the line, where a longer earlier text would otherwise show
    // through.
    std::fprintf(out_, "%s%s\n", line.c_str(), inPlace_ ? "\033[K" : "");
  }
  if (!inPlace_) std::fprintf(out_, "\n");
  std::fflush(out_);
  drawnLines_ = lines.size();
}

void LiveView::Tick(double elapsedSeconds) {
  // Away from a terminal, a block drawn at 10.0 s is followed by one at 15.0 s at the earliest; in
  // place, every tick draws.
  if (!inPlace_ && elapsedSeconds - lastDrawn_ < kSecondsBetweenBlocks) return;
  lastDrawn_ = elapsedSeconds;
  Draw(Picture(elapsedSeconds));
}

void LiveView::Final(double elapsedSeconds) {
  // Skips the interval check, so that the closing figures are shown however recent the last block
  // is.
  Draw(Picture(elapsedSeconds));
}

}  // namespace soak
}  // namespace diskspace_tool
