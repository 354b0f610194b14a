// Reading what the kernel says about its devices: sysfs (/sys), procfs
// (/proc) and the links udev makes under /dev; and where the machine's own
// settings are (/etc).
//
// The environment variables TESSEL_SYSFS_ROOT, TESSEL_PROC_ROOT,
// TESSEL_DEV_ROOT and TESSEL_ETC_ROOT put a directory in the place of /sys,
// /proc, /dev (only where links are looked up, never where devices are
// opened) and /etc, so tests can describe any machine with a tree of
// ordinary files.
//
// Such a tree may be damaged in any way (links that lead nowhere or round in
// a circle, missing or oversized files, FIFOs in the place of files): every
// reader here answers "nothing" then, never blocks and never loops.
#ifndef TESSEL_WIN32_POSIX_SYSTEM_FILES_H
#define TESSEL_WIN32_POSIX_SYSTEM_FILES_H

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace w32::posix {

// relative (without a leading '/') below the root of /sys, /proc or /dev.
std::string SysfsPath(std::string_view relative);
std::string ProcPath(std::string_view relative);
std::string DevPath(std::string_view relative);
std::string EtcPath(std::string_view relative);

// The text of a small regular file with white space around it removed;
// nothing when it is missing, not a regular file, unreadable or larger than
// maxSize bytes.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxSize = 4096);

// What the symbolic link at path points to (the link itself, not followed),
// and the last component of that.
std::optional<std::string> LinkTarget(const std::string& path);
std::optional<std::string> LinkTargetName(const std::string& path);

// path with every symbolic link resolved; nothing when a link is broken or
// links go round in a circle.
std::optional<std::string> ResolvedPath(const std::string& path);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> DirectoryEntries(const std::string& path);

// Plain decimal digits, nothing else.
std::optional<unsigned> ParseDecimal(std::string_view digits);

// A device number written as the kernel writes it, "MAJOR:MINOR".
std::optional<dev_t> ParseDeviceNumber(std::string_view text);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_SYSTEM_FILES_H
