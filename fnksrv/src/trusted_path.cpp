#include "trusted_path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace fnk::fnksrv {
namespace {

// "/a/b/c" -> "/", "/a", "/a/b", "/a/b/c" (empty names and "." skipped).
std::vector<std::string> Prefixes(const std::string& path) {
  std::vector<std::string> out{"/"};
  std::string current;
  std::size_t pos = 1;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(pos, end - pos);
    if (!name.empty() && name != ".") {
      current += "/" + name;
      out.push_back(current);
    }
    pos = end + 1;
  }
  return out;
}

bool OwnedByTrusted(const struct stat& st, uid_t owner) { return st.st_uid == 0 || st.st_uid == owner; }

bool OthersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The lexical chain of `path`: each place owned by a trusted user, no file or folder that
// others may write except a sticky folder above a trusted entry.
std::string CheckChain(const std::string& path, uid_t owner, bool* hasLinks) {
  const std::vector<std::string> places = Prefixes(path);
  bool stickyAbove = false;  // the folder above is sticky and others may write it
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::string& place = places[i];
    const bool last = i + 1 == places.size();
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0) {
      // missing (or a name no file can have): nothing to run, but others must not be
      // able to create it
      const bool missing = errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
      if (missing && !stickyAbove) return {};
      return stickyAbove ? places[i - 1] : place;
    }
    if (!OwnedByTrusted(st, owner)) return place;
    if (S_ISLNK(st.st_mode)) {
      *hasLinks = true;
      stickyAbove = false;
      continue;
    }
    if (S_ISDIR(st.st_mode) && !last) {
      stickyAbove = OthersMayWrite(st) && (st.st_mode & S_ISVTX) != 0;
      if (OthersMayWrite(st) && !stickyAbove) return place;
      continue;
    }
    if (OthersMayWrite(st)) return place;
    stickyAbove = false;
  }
  return {};
}

}  // namespace

std::string UntrustedPlace(const std::string& path, uid_t owner) {
  if (path.empty() || path[0] != '/') return path.empty() ? std::string(".") : path;
  bool hasLinks = false;
  std::string place = CheckChain(path, owner, &hasLinks);
  if (!place.empty() || !hasLinks) return place;
  // where the links lead
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return CheckChain(resolved, owner, &hasLinks);
  struct stat st {};
  if (errno != ENOENT || ::lstat(path.c_str(), &st) == 0) return path;  // a link that leads nowhere
  // a missing program behind a linked folder: the folder it would be in
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  if (::realpath(folder.c_str(), resolved) == nullptr) return path;
  const std::string real = std::string(resolved) == "/" ? std::string() : std::string(resolved);
  return CheckChain(real + path.substr(slash), owner, &hasLinks);
}

}  // namespace fnk::fnksrv
