#include "hdf5/rollback_driver.hpp"

#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "foundation/exceptions.hpp"
#include "hdf5/h5_file.hpp"

namespace orvane::h5rollback {
namespace {

constexpr std::uint64_t kPage = 4096;
constexpr char kMagic[8] = {'O', 'R', 'V', 'H', '5', 'J', 'N', 'L'};

// Reads exactly `size` bytes at `offset`; bytes past the end of the file read as zero.
bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      std::memset(out, 0, size);
      return true;
    }
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAt(int fd, std::uint64_t offset, const void* buffer, std::size_t size) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, in, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    in += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const void* buffer, std::size_t size) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::write(fd, in, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    in += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// What the driver keeps for one open file.
struct State {
  int fd = -1;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  haddr_t eoa = 0;
  haddr_t eof = 0;           // the file's length as the library sees it; a cut below `former`
                             // waits for the commit
  std::uint64_t former = 0;  // the length when opened: bytes below it are held in `pages`
  std::map<std::uint64_t, std::vector<unsigned char>> pages;  // page number -> its bytes
  bool failed = false;       // a write failed: nothing more reaches the file
  bool abandoned = false;    // the caller gave the file up
};

// The library's view of one open file: its own fields first, as the driver interface asks.
struct File {
  H5FD_t base;
  State* state;
};

State& stateOf(const H5FD_t* file) { return *reinterpret_cast<const File*>(file)->state; }

std::vector<unsigned char>* page(State& s, std::uint64_t number) {
  auto found = s.pages.find(number);
  if (found != s.pages.end()) return &found->second;
  std::vector<unsigned char> bytes(kPage);
  if (!readAt(s.fd, number * kPage, bytes.data(), bytes.size())) return nullptr;
  return &s.pages.emplace(number, std::move(bytes)).first->second;
}

// One journal entry: the former bytes of `length` bytes at `offset`.
bool journalEntry(int journal, const State& s, std::uint64_t offset, std::uint64_t length,
                  std::vector<unsigned char>& buffer) {
  return readAt(s.fd, offset, buffer.data(), length) && writeAll(journal, &offset, sizeof offset) &&
         writeAll(journal, &length, sizeof length) && writeAll(journal, buffer.data(), length);
}

// Writes the former bytes of every region about to change (held pages, a cut tail) into the
// journal, then the held pages into the file, then the cut; removes the journal. False on any
// failure, after which the file holds its former content again.
bool commit(State& s) {
  const bool cut = s.eof < s.former;
  if (s.pages.empty() && !cut) return true;
  const std::string journal = journalPath(s.path);
  const int out = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return false;
  bool ok = writeAll(out, kMagic, sizeof kMagic) && writeAll(out, &s.former, sizeof s.former);
  std::vector<unsigned char> buffer(kPage);
  for (auto page = s.pages.begin(); ok && page != s.pages.end(); ++page) {
    const std::uint64_t offset = page->first * kPage;
    ok = journalEntry(out, s, offset, std::min(kPage, s.former - offset), buffer);
  }
  for (std::uint64_t offset = s.eof; ok && cut && offset < s.former; offset += kPage)
    ok = journalEntry(out, s, offset, std::min(kPage, s.former - offset), buffer);
  ok = ::close(out) == 0 && ok;
  if (!ok) {
    ::unlink(journal.c_str());
    return false;
  }
  for (const auto& [number, bytes] : s.pages) {
    const std::uint64_t offset = number * kPage;
    if (!writeAt(s.fd, offset, bytes.data(), std::min(kPage, s.former - offset))) ok = false;
  }
  if (ok && cut && ::ftruncate(s.fd, static_cast<off_t>(s.eof)) != 0) ok = false;
  if (!ok) {
    try {
      recover(s.path);
    } catch (const std::exception&) {
    }
    return false;
  }
  ::unlink(journal.c_str());
  return true;
}

H5FD_t* openFile(const char* name, unsigned flags, hid_t /*fapl*/, haddr_t /*maxaddr*/) {
  int mode = (flags & H5F_ACC_RDWR) ? O_RDWR : O_RDONLY;
  if (flags & H5F_ACC_CREAT) mode |= O_CREAT;
  if (flags & H5F_ACC_TRUNC) mode |= O_TRUNC;
  if (flags & H5F_ACC_EXCL) mode |= O_EXCL;
  const int fd = ::open(name, mode | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto* state = new State;
  state->fd = fd;
  state->path = name;
  state->device = status.st_dev;
  state->inode = status.st_ino;
  state->eof = state->former = static_cast<std::uint64_t>(status.st_size);
  auto* file = new File{};
  file->state = state;
  return &file->base;
}

herr_t closeFile(H5FD_t* file) {
  State* s = reinterpret_cast<File*>(file)->state;
  // A file given up, or one whose commit failed, drops its held pages and what was added.
  const bool givenUp = s->failed || s->abandoned;
  const bool committed = !givenUp && commit(*s);
  if (!committed && ::ftruncate(s->fd, static_cast<off_t>(s->former)) != 0) {
    // What was added then stays past the end the file records, where no reader looks.
  }
  ::close(s->fd);
  delete s;
  delete reinterpret_cast<File*>(file);
  return givenUp || committed ? 0 : -1;
}

int compareFiles(const H5FD_t* a, const H5FD_t* b) {
  const State& x = stateOf(a);
  const State& y = stateOf(b);
  if (x.device != y.device) return x.device < y.device ? -1 : 1;
  if (x.inode != y.inode) return x.inode < y.inode ? -1 : 1;
  return 0;
}

herr_t query(const H5FD_t* /*file*/, unsigned long* flags) {
  if (flags)
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA;
  return 0;
}

haddr_t getEoa(const H5FD_t* file, H5FD_mem_t /*type*/) { return stateOf(file).eoa; }

herr_t setEoa(H5FD_t* file, H5FD_mem_t /*type*/, haddr_t address) {
  stateOf(file).eoa = address;
  return 0;
}

haddr_t getEof(const H5FD_t* file, H5FD_mem_t /*type*/) { return stateOf(file).eof; }

herr_t getHandle(H5FD_t* file, hid_t /*fapl*/, void** handle) {
  if (!handle) return -1;
  *handle = reinterpret_cast<File*>(file);
  return 0;
}

herr_t readFile(H5FD_t* file, H5FD_mem_t /*type*/, hid_t /*dxpl*/, haddr_t address, size_t size, void* buffer) {
  State& s = stateOf(file);
  if (!readAt(s.fd, address, buffer, size)) return -1;
  // Held pages take the place of the bytes on disk.
  const std::uint64_t end = std::min<std::uint64_t>(address + size, s.former);
  for (std::uint64_t at = address; at < end;) {
    const std::uint64_t number = at / kPage;
    const std::uint64_t pageEnd = std::min(end, (number + 1) * kPage);
    if (const auto held = s.pages.find(number); held != s.pages.end())
      std::memcpy(static_cast<unsigned char*>(buffer) + (at - address), held->second.data() + (at - number * kPage),
                  pageEnd - at);
    at = pageEnd;
  }
  return 0;
}

herr_t writeFile(H5FD_t* file, H5FD_mem_t /*type*/, hid_t /*dxpl*/, haddr_t address, size_t size,
                 const void* buffer) {
  State& s = stateOf(file);
  // After a failure the library may still flush while closing: nothing of that is kept.
  if (s.failed || s.abandoned) return 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  const std::uint64_t held = std::min<std::uint64_t>(address + size, s.former);
  for (std::uint64_t at = address; at < held;) {
    const std::uint64_t number = at / kPage;
    const std::uint64_t pageEnd = std::min(held, (number + 1) * kPage);
    std::vector<unsigned char>* bytes = page(s, number);
    if (!bytes) {
      s.failed = true;
      return -1;
    }
    std::memcpy(bytes->data() + (at - number * kPage), in + (at - address), pageEnd - at);
    at = pageEnd;
  }
  const std::uint64_t from = std::max<std::uint64_t>(address, s.former);
  if (from < address + size && !writeAt(s.fd, from, in + (from - address), address + size - from)) {
    s.failed = true;
    return -1;
  }
  s.eof = std::max<haddr_t>(s.eof, address + size);
  return 0;
}

herr_t truncateFile(H5FD_t* file, hid_t /*dxpl*/, hbool_t /*closing*/) {
  State& s = stateOf(file);
  if (s.failed || s.abandoned || s.eoa == s.eof) return 0;
  // A cut into the former bytes waits for the commit; one past them is no risk.
  if (s.eoa >= s.former && ::ftruncate(s.fd, static_cast<off_t>(s.eoa)) != 0) {
    s.failed = true;
    return -1;
  }
  s.eof = s.eoa;
  return 0;
}

const H5FD_class_t kDriver = [] {
  H5FD_class_t c{};
  c.name = "orvane_rollback";
  c.maxaddr = static_cast<haddr_t>(INT64_MAX);
  c.fc_degree = H5F_CLOSE_WEAK;
  c.open = openFile;
  c.close = closeFile;
  c.cmp = compareFiles;
  c.query = query;
  c.get_eoa = getEoa;
  c.set_eoa = setEoa;
  c.get_eof = getEof;
  c.get_handle = getHandle;
  c.read = readFile;
  c.write = writeFile;
  c.truncate = truncateFile;
  const H5FD_mem_t map[] = H5FD_FLMAP_DICHOTOMY;
  std::copy(std::begin(map), std::end(map), c.fl_map);
  return c;
}();

hid_t driverId() {
  static const hid_t id = [] {
    initHdf5Library();
    return H5FDregister(&kDriver);
  }();
  return id;
}

}  // namespace

std::string journalPath(const std::string& path) {
  const std::filesystem::path file(path);
  return (file.parent_path() / ("." + file.filename().string() + ".journal")).string();
}

std::int64_t fileAccess() {
  const hid_t driver = driverId();
  if (driver < 0) return -1;
  const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  if (fapl < 0) return -1;
  if (H5Pset_driver(fapl, driver, nullptr) < 0) {
    H5Pclose(fapl);
    return -1;
  }
  return fapl;
}

void abandon(std::int64_t file) noexcept {
  const hid_t fapl = H5Fget_access_plist(file);
  if (fapl < 0) return;
  const bool ours = H5Pget_driver(fapl) == driverId();
  void* handle = nullptr;
  if (ours && H5Fget_vfd_handle(file, fapl, &handle) >= 0 && handle)
    static_cast<File*>(handle)->state->abandoned = true;
  H5Pclose(fapl);
}

void recover(const std::string& path) {
  const std::string journal = journalPath(path);
  const int in = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  const auto fail = [&](const char* what) {
    ::close(in);
    ORVANE_THROW(VQException("Could not restore \"" + path + "\" from its journal: " + what + ".", VQ_ERROR_FILE));
  };
  char magic[sizeof kMagic] = {};
  std::uint64_t former = 0;
  if (::read(in, magic, sizeof magic) != static_cast<ssize_t>(sizeof magic) ||
      std::memcmp(magic, kMagic, sizeof magic) != 0 ||
      ::read(in, &former, sizeof former) != static_cast<ssize_t>(sizeof former)) {
    // Cut short while it was being written: nothing was overwritten yet.
    ::close(in);
    ::unlink(journal.c_str());
    return;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail(std::strerror(errno));
  std::vector<unsigned char> bytes(kPage);
  bool ok = true;
  for (;;) {
    std::uint64_t header[2] = {};
    if (::read(in, header, sizeof header) != static_cast<ssize_t>(sizeof header) || header[1] > kPage) break;
    if (::read(in, bytes.data(), header[1]) != static_cast<ssize_t>(header[1])) break;
    ok = writeAt(fd, header[0], bytes.data(), header[1]) && ok;
  }
  ok = ::ftruncate(fd, static_cast<off_t>(former)) == 0 && ok;
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) fail("the former content could not be written back");
  ::close(in);
  ::unlink(journal.c_str());
}

}  // namespace orvane::h5rollback
