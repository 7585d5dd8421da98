#include "soak/live_view.h"

#include <algorithm>
#include <cstdarg>

#include "soak/calendar.h"
#include "host/terminal.h"

namespace diskspace_tool {
namespace soak {
namespace {

constexpr double kSecondsBetweenBlocks = 5.0;  // when the view cannot be redrawn in place

#ifdef _WIN32
#define DISKSPACE_PRINTF_FORMAT gnu_printf  // mingw's printf is its own C99 one
#else
#define DISKSPACE_PRINTF_FORMAT printf
#endif

std::string Format(const char* format, ...) __attribute__((format(DISKSPACE_PRINTF_FORMAT, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string DaysHeld(const DriveView& view) {
  if (view.daysHeld == 0) return "0";
  return Format("%zu  %s..%s", view.daysHeld, DayName(static_cast<uint32_t>(view.oldestDay)).c_str(),
                DayName(static_cast<uint32_t>(view.newestDay)).c_str());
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

std::vector<std::string> LiveView::Picture(double elapsedSeconds) const {
  std::vector<std::string> lines;
  uint64_t live = 0;
  for (const auto& writer : *sources_.writers) live += writer->stats().files.load();
  const LedgerTotals totals = sources_.ledger->Totals();
  lines.push_back(Format("%6.1f s  %s manager  recording %s  files written %llu, deleted %llu",
                         elapsedSeconds, ModeName(sources_.mode),
                         DayName(sources_.clock->current()).c_str(),
                         static_cast<unsigned long long>(live),
                         static_cast<unsigned long long>(totals.deleted)));
  const char current = sources_.mode == ManagerMode::kSingleDisk
                           ? static_cast<char>(std::max(0, sources_.disk->GetCurrentDisk(0)))
                           : 0;
  lines.push_back(Format("  %-5s %8s  %-27s %7s %7s  %s", "drive", "free MB", "days held", "written",
                         "deleted",
                         sources_.mode == ManagerMode::kSingleDisk ? "" : "writers (disk keys)"));
  for (const DriveView& view : sources_.ledger->View()) {
    std::string who;
    if (sources_.mode == ManagerMode::kSingleDisk) {
      if (view.letter == current) who = "<- current disk of all writers";
    } else {
      for (const auto& writer : *sources_.writers) {
        if (writer->stats().drive.load() != view.letter) continue;
        who += Format("%s%d (%d)", who.empty() ? "" : ", ", writer->plan().index,
                      static_cast<int>(writer->stats().key.load()));
      }
    }
    lines.push_back(Format("  %-5c %8u  %-27s %7llu %7llu  %s", view.letter,
                           sources_.sampler->LastFreeMB(view.letter), DaysHeld(view).c_str(),
                           static_cast<unsigned long long>(view.written),
                           static_cast<unsigned long long>(view.deleted), who.c_str()));
  }
  return lines;
}

void LiveView::Draw(const std::vector<std::string>& lines) {
  if (inPlace_ && drawnLines_ > 0) std::fprintf(out_, "\033[%zuA", drawnLines_);
  for (const std::string& line : lines) {
    std::fprintf(out_, "%s%s\n", line.c_str(), inPlace_ ? "\033[K" : "");
  }
  if (!inPlace_) std::fprintf(out_, "\n");
  std::fflush(out_);
  drawnLines_ = lines.size();
}

void LiveView::Tick(double elapsedSeconds) {
  if (!inPlace_ && elapsedSeconds - lastDrawn_ < kSecondsBetweenBlocks) return;
  lastDrawn_ = elapsedSeconds;
  Draw(Picture(elapsedSeconds));
}

void LiveView::Final(double elapsedSeconds) {
  Draw(Picture(elapsedSeconds));
}

}  // namespace soak
}  // namespace diskspace_tool
