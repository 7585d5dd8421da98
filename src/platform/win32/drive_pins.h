// What each drive letter's root was when the drives were enumerated, and the space of a drive
// measured only while its root still shows that.
//
// A drive whose root shows another directory than it did (another volume given the letter,
// a folder drive pointed elsewhere, under Wine the directory beneath a mount point once the
// volume is unmounted) is not ready: it has no size, so the managers never hand it out,
// choose it or purge it, until its own root shows there again.
//
// What identifies a root: on Windows, the volume's serial number and the root's file number
// within it. Under Wine a letter is a link to a Unix directory, and Wine makes the serial
// number up per letter, the same whatever lies there; the file number is the directory's
// Unix inode. So under Wine a root is told by its inode alone: an unmounted volume (the
// directory beneath has another inode) and a file system of another kind at its place (the
// root inode of ext4 is 2, of xfs 128, of btrfs 256, of tmpfs and of exFAT through FUSE 1, of
// NTFS through ntfs-3g 5) are told; another volume of the same kind mounted there is not, nor
// a directory that got the very inode of the one it replaced.
#ifndef DISKSPACE_PLATFORM_WIN32_DRIVE_PINS_H_
#define DISKSPACE_PLATFORM_WIN32_DRIVE_PINS_H_

#include <cstdint>

namespace diskspace {
namespace win32 {

// Pins what the root of every fixed drive of `mask` (bit n: letter 'A' + n) shows now, and
// forgets every other pin.
void PinDriveRoots(uint32_t mask);

// The bytes free to the caller and in total on drive `letter` (either case), each into its
// output when that is not null, measured through its root when that shows what was pinned
// for the letter (a letter not pinned yet is pinned now); false otherwise, or when the
// drive cannot be measured.
bool MeasurePinnedDrive(char letter, uint64_t* freeToCaller, uint64_t* total);

}  // namespace win32
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_WIN32_DRIVE_PINS_H_
