// temp_name.hpp: the temporary file a result is written to before it is renamed onto its name.
//
// The temporary file lies beside its target (same directory, so the rename stays on one file
// system) and is called ".NAME.partial-XXXXXXXX": the target's name, then eight random letters
// and digits, so that nobody can guess it in advance. It is created exclusively and never through
// a symbolic link: whatever already sits at a name (a file, a link, a directory) is never opened,
// and another name is drawn instead. A name too long for the file system's limit of 255 bytes
// keeps the start of NAME and a hash of the whole of it. Plain functions; any thread; creation
// fails with the errno of the failed call.
#pragma once

#include <cstddef>
#include <string>

namespace zelvorine {

// The longest file name (one path component) the program creates, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The temporary file name (no directory) for a target file name and a random tag of letters and
// digits: ".NAME.partial-TAG", shortened to kMaxFileNameBytes as described above.
std::string temporary_file_name(const std::string& target_name, const std::string& tag);

// Eight random letters and digits, from the kernel's random source.
std::string random_tag();

// A temporary file created for writing and reading, beside `target` (a path; its directory is
// used as given, "." when it has none). The kernel applies the umask to mode 0666.
struct TemporaryFile {
  int fd = -1;       // open for reading and writing; the caller closes it
  std::string path;  // the directory of `target` joined with the temporary file name
  int error = 0;     // the errno when creation failed (fd is then -1)
};

TemporaryFile create_temporary_file(const std::string& target);

}  // namespace zelvorine
