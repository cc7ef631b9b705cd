/*
 * Replaces a file through a sibling temporary file. It creates the parent directories, writes the
 * contents in full, then fsyncs and closes the file. It renames the file over the target and
 * finally fsyncs the directory so that the rename itself is recorded. Each failing step puts its
 * reason in `failure`, and once the temporary file exists it is unlinked.
 */
#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace orvalith {

namespace {

std::string errnoText() { return std::strerror(errno); }

}  // namespace

bool writeFileAtomically(const std::filesystem::path& file, const std::string& contents,
                         mode_t mode, std::string& failure) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    failure = error.message();
    return false;
  }
  // For "settings.json" the temporary file is "settings.json.tmp" in the same directory, so the
  // rename stays within one file system.
  const std::filesystem::path temporary = file.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    failure = errnoText();
    return false;
  }
  ::fchmod(fd, mode);  // a leftover temporary file may carry other permissions
  std::size_t written = 0;
  // write() may take fewer bytes than asked, so the loop resumes at `written`. EINTR retries, and
  // a return of 0 ends in failure instead of spinning.
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = errnoText();
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    failure = errnoText();
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    failure = errnoText();
    ::unlink(temporary.c_str());
    return false;
  }
  // Failing to open or sync the directory is ignored, since the new file is already in place.
  if (const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace orvalith
