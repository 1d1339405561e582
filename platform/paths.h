// Lexical path rules: Windows base name, join and clean, their POSIX counterparts, and the join
// that the host's file system uses. Pure text functions; nothing here touches the disk.
#pragma once

#include <string>
#include <string_view>

namespace plenvik {

// The last element of a Windows path: trailing "/" and "\" removed, a leading volume ("D:",
// "\\server\share") removed, then the part after the last "/" or "\". "." for an empty text,
// "\" for a text made only of separators.
std::string winBaseName(std::string_view path);

// Windows lexical cleaning: "/" becomes "\", repeated separators collapse, "." elements go, a
// ".." element removes the one before it, a trailing separator goes, a drive or share prefix
// stays; an empty result becomes "." (after any drive, so "D:" gives "D:.").
std::string winClean(std::string_view path);

// Joins a directory and a relative path with "\" (none when `dir` is empty or ends in "/", "\"
// or ":"), then cleans the whole by winClean. An empty `rel` gives winClean(dir).
std::string winJoin(std::string_view dir, std::string_view rel);

// The same for POSIX paths, with "/" as the only separator and no volumes.
std::string posixClean(std::string_view path);
std::string posixJoin(std::string_view dir, std::string_view rel);

// Joins a directory of the host's file system and a slash-separated local path, by the rules
// of the host (Windows or POSIX), cleaned.
std::string hostJoin(std::string_view dir, std::string_view localPath);

// A directory as the user typed it and a local path below it, for showing to that user: on
// POSIX hosts the two with "/" between them, unchanged; on Windows joined by winJoin, so the
// text has one kind of separator.
std::string hostShownJoin(std::string_view typedDir, std::string_view localPath);

// The path of the file URL ("file://" + path) that names the absolute Windows path `path`:
// "C:\a\b" gives "/C:/a/b", "\\server\share\a" gives "//server/share/a".
std::string winFileUrlPath(std::string_view path);
// The same for an absolute path of the host: POSIX paths are their own URL path.
std::string hostFileUrlPath(std::string_view path);

// Whether a file name is one Windows keeps for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// CONIN$, CONOUT$), in any letter case and also with an extension ("nul.m4s"): opening it
// reaches the device instead of a file.
bool isWinDeviceName(std::string_view name);

}  // namespace plenvik
