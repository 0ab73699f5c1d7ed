#pragma once
// Whether two spellings of a path name one entry of a volume that ignores letter case.
//
// On most such volumes both spellings give the same device and inode numbers, but some (FAT and
// exFAT through FUSE) number each spelling apart, so the inode test alone takes a case variant for
// another file. This test asks the folder itself: the two paths are one entry when they lie in the
// same folder, their names differ only by letter case, both can be read, and the folder lists an
// entry under at most one of the two spellings.

#include <string>

namespace vm::engine::rename {

bool same_entry_folded(const std::string& a, const std::string& b);

}  // namespace vm::engine::rename
