// Pauses of the Win32 backend that last what they ask for.
//
// Sleep waits for the system's timer ticks, 15.6 ms apart unless something raised the timer
// resolution, so Sleep(1) pauses a removal some 15 ms. Within the span of a removal's pauses
// (Platform::BeginPauses to EndPauses, on the calling thread) a pause therefore waits on a
// high-resolution waitable timer (CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, Windows 10 1803 and
// later), made at the span's first pause and closed at its end; where the system has none,
// the timer resolution is raised to 1 ms (timeBeginPeriod, from winmm, loaded at run time so
// that the DLL imports nothing beyond kernel32 and the C runtime) from the first pause of
// the span to its end. Outside a span a pause is a plain Sleep.
#ifndef DISKSPACE_PLATFORM_WIN32_PAUSES_H_
#define DISKSPACE_PLATFORM_WIN32_PAUSES_H_

#include <cstdint>

namespace diskspace {
namespace win32 {

void BeginPauses();
void EndPauses();
void Pause(uint32_t milliseconds);

}  // namespace win32
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_WIN32_PAUSES_H_
