#include "manager/CBaseDiskSpaceMgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace diskspace {
namespace {

constexpr int kFirstDriveBit = 2;   // C
constexpr int kLastDriveBit = 24;   // Y: A, B and Z are never examined
// When the system directory cannot be read, or reads empty, C is taken for the system
// drive: it is so on nearly every machine, and leaving a system drive in the list could let
// a purge run there.
constexpr char kFallbackSystemDrive = 'C';

std::atomic<uint32_t> g_monitorTickForTesting{0};

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int32_t CopyLetters(const DiskList& letters, char* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return 0;
  std::memset(buffer, 0, static_cast<std::size_t>(length));
  std::size_t n = std::min(letters.size(), static_cast<std::size_t>(length));
  std::copy_n(letters.begin(), n, buffer);
  return 1;
}

}  // namespace

CBaseDiskSpaceMgr::CBaseDiskSpaceMgr(Platform& platform)
    : m_platform(platform),
      m_lstSystemDisks(std::make_shared<const DiskList>()),
      m_lstDiskSequence(std::make_shared<const DiskList>()),
      m_boxMonitor(platform),
      m_boxCleanup(platform),
      m_freeSpace(platform, &MonitorTickMilliseconds) {
  std::memset(m_szRootFlag, 0, sizeof m_szRootFlag);
  std::memcpy(m_szRootFlag, kDefaultRootFlag, sizeof kDefaultRootFlag);
}

CBaseDiskSpaceMgr::~CBaseDiskSpaceMgr() = default;

int32_t CBaseDiskSpaceMgr::Init(uint32_t cleanupMB, uint32_t reserveMB, const char* letters,
                                int32_t count) {
  if (m_bInitialised.load() != 0) return 0;
  m_dwCleanupMB.store(cleanupMB);
  m_dwReserveMB.store(reserveMB);
  m_freeSpace.Reset();  // the drives found now may be other volumes
  EnumFixedDisks();
  if (letters != nullptr && count > 0) SetDiskSequence(letters, count);
  m_boxCleanup.Prepare();
  m_boxMonitor.Prepare();
  m_bInitialised.store(1);
  return 0;
}

void CBaseDiskSpaceMgr::Done() {
  if (m_bInitialised.load() == 0) return;
  // Made first, so that a failure to allocate it changes nothing; both lists may share it,
  // as a published list never changes.
  const std::shared_ptr<const DiskList> noDisks = std::make_shared<const DiskList>();
  m_bInitialised.store(0);
  // The threads are stopped before any lock is taken: the per-key monitor holds the
  // sequence lock through its passes.
  for (CThreadBox* box : {&m_boxMonitor, &m_boxCleanup}) {
    box->RequestStop();
    box->StopThread();
    box->Close();
  }
  const std::unique_lock<RecursiveLock> hold = HoldForDone(m_csSequence);
  std::atomic_store(&m_lstSystemDisks, noDisks);
  std::atomic_store(&m_lstDiskSequence, noDisks);
}

std::unique_lock<RecursiveLock> CBaseDiskSpaceMgr::HoldForDone(RecursiveLock& lock) {
  std::unique_lock<RecursiveLock> hold(lock, std::defer_lock);
  if (CThreadBox::LiveThreads() == 0) {
    hold.lock();  // held by host threads only, each for one short operation
  } else {
    hold.try_lock();
  }
  return hold;
}

void CBaseDiskSpaceMgr::EnumFixedDisks() {
  char systemDirectory[kPathBufferSize] = {};
  char systemDrive = kFallbackSystemDrive;
  if (m_platform.SystemDirectory(systemDirectory, sizeof systemDirectory) &&
      systemDirectory[0] != '\0') {
    for (char& c : systemDirectory) c = UpperAscii(c);
    systemDrive = systemDirectory[0];
  }

  DiskList found;
  const uint32_t mask = m_platform.LogicalDriveMask();
  for (int n = kFirstDriveBit; n <= kLastDriveBit; ++n) {
    if ((mask & (1u << n)) == 0) continue;
    const char letter = static_cast<char>('A' + n);
    if (letter == systemDrive) continue;
    char root[4];
    std::snprintf(root, sizeof root, "%c:\\", letter);
    if (m_platform.DriveType(root) == kDriveFixed) found.push_back(letter);
  }
  // No lock: a SetDiskSequence filters against one published list, the old or this one.
  PublishSystemDisks(std::move(found));
}

bool CBaseDiskSpaceMgr::IsSystemListDisk(char letter) const {
  const std::shared_ptr<const DiskList> disks = SystemDisks();
  return std::find(disks->begin(), disks->end(), letter) != disks->end();
}

DiskList CBaseDiskSpaceMgr::KeepSystemListDisks(const char* letters, int32_t count) const {
  const std::shared_ptr<const DiskList> disks = SystemDisks();
  DiskList kept;
  for (int32_t i = 0; i < count; ++i) {
    if (std::find(disks->begin(), disks->end(), letters[i]) != disks->end()) {
      kept.push_back(letters[i]);
    }
  }
  return kept;
}

void CBaseDiskSpaceMgr::RegisterDeleteFileCallback(DeleteFileCallback callback,
                                                   DISK_USERVALUE userValue) {
  std::lock_guard<RecursiveLock> hold(m_csSettings);
  m_pfnDeleteFile = callback;
  m_dwUserValue = userValue;
}

DeleteReport CBaseDiskSpaceMgr::CurrentDeleteReport() const {
  std::lock_guard<RecursiveLock> hold(m_csSettings);
  return DeleteReport{m_pfnDeleteFile, m_dwUserValue};
}

void CBaseDiskSpaceMgr::SetRootDirectoryFlag(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return;
  char flag[kRootFlagSize] = {};
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), kRootFlagSize - 1);
  for (std::size_t i = 0; i < n && text[i] != '\0'; ++i) flag[i] = text[i];
  std::lock_guard<RecursiveLock> hold(m_csSettings);
  std::memcpy(m_szRootFlag, flag, sizeof flag);
}

void CBaseDiskSpaceMgr::CopyRootFlag(char (&flag)[kRootFlagSize]) const {
  std::lock_guard<RecursiveLock> hold(m_csSettings);
  std::memcpy(flag, m_szRootFlag, sizeof flag);
}

int32_t CBaseDiskSpaceMgr::Start() {
  if (m_bStarted.load() != 0) return 0;
  if (m_bInitialised.load() == 0) return -1;
  // A thread that cannot be created is not reported: the manager runs without it until the
  // next Stop and Start.
  m_boxCleanup.StartThread(CallCleanupProc, this);
  m_boxMonitor.StartThread(CallMonitorProc, this);
  m_bStarted.store(1);
  return 0;
}

int32_t CBaseDiskSpaceMgr::Stop() {
  if (m_bStarted.load() != 0) {
    m_bStarted.store(0);
    m_boxMonitor.StopThread();
    m_boxCleanup.StopThread();
  }
  return 0;
}

int32_t CBaseDiskSpaceMgr::GetSystemDiskSequence(char* buffer, int32_t length) {
  return CopyLetters(*SystemDisks(), buffer, length);
}

int32_t CBaseDiskSpaceMgr::SetDiskSequence(const char*, int32_t) { return 0; }

int32_t CBaseDiskSpaceMgr::GetDiskSequence(char* buffer, int32_t length) {
  std::lock_guard<RecursiveLock> hold(m_csSequence);
  return CopyLetters(*DiskSequence(), buffer, length);
}

int32_t CBaseDiskSpaceMgr::GetDiskKey() {
  std::lock_guard<RecursiveLock> hold(m_csKey);
  // Keys are never reused and have no upper bound; past the largest they wrap.
  m_nKeyCounter = static_cast<int32_t>(static_cast<uint32_t>(m_nKeyCounter) + 1u);
  return m_nKeyCounter;
}

void CBaseDiskSpaceMgr::ReleaseDiskKey(int32_t) {}

char CBaseDiskSpaceMgr::GetCurrentDisk(int32_t) { return 0; }

int32_t CBaseDiskSpaceMgr::GetDiskTotal() { return static_cast<int32_t>(SystemDisks()->size()); }

int32_t CBaseDiskSpaceMgr::GetCurrentDiskTotal() {
  return static_cast<int32_t>(DiskSequence()->size());
}

void CBaseDiskSpaceMgr::CallMonitorProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent,
                                        void* context) {
  static_cast<CBaseDiskSpaceMgr*>(context)->MonitorProc(runFlag, wakeEvent);
}

void CBaseDiskSpaceMgr::CallCleanupProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent,
                                        void* context) {
  static_cast<CBaseDiskSpaceMgr*>(context)->CleanupProc(runFlag, wakeEvent);
}

uint32_t CBaseDiskSpaceMgr::MonitorTickMilliseconds() {
  const uint32_t shortened = g_monitorTickForTesting.load();
  return shortened != 0 ? shortened : kMonitorTickMilliseconds;
}

void CBaseDiskSpaceMgr::SetMonitorTickForTesting(uint32_t milliseconds) {
  g_monitorTickForTesting.store(milliseconds);
}

std::shared_ptr<const DiskList> CBaseDiskSpaceMgr::DiskSequence() const {
  return std::atomic_load(&m_lstDiskSequence);
}

std::shared_ptr<const DiskList> CBaseDiskSpaceMgr::SystemDisks() const {
  return std::atomic_load(&m_lstSystemDisks);
}

void CBaseDiskSpaceMgr::PublishDiskSequence(DiskList letters) {
  std::atomic_store(&m_lstDiskSequence,
                    std::shared_ptr<const DiskList>(
                        std::make_shared<const DiskList>(std::move(letters))));
}

void CBaseDiskSpaceMgr::PublishSystemDisks(DiskList letters) {
  std::atomic_store(&m_lstSystemDisks,
                    std::shared_ptr<const DiskList>(
                        std::make_shared<const DiskList>(std::move(letters))));
}

}  // namespace diskspace
