#pragma once
// minizip readers of a package archive whose file access is positioned reads
// (pread) through a buffer of their own: minizip reads its headers a byte at a
// time and seeks to every entry, which through stdio costs a seek and a read
// call per entry. Several readers of one archive share nothing.
#include <minizip/unzip.h>

#include <string>

namespace kelo::install {

// An open reader of the archive at `path`, or null when it is no zip archive.
unzFile openArchive(const std::string& path);

}  // namespace kelo::install
