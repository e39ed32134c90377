#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::testing {

// Why descriptor exhaustion cannot be tested in this process, or null when it can: the undefined
// behaviour checker's type checks read memory through a pipe of their own, so without free
// descriptors they fail and report sound code. Such tests skip themselves there; the other
// builds (ThreadSanitizer among them) run them.
inline const char* descriptorExhaustionUnsupported() {
  if (::dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") != nullptr) {
    return "the undefined behaviour checker's type checks need free descriptors of their own";
  }
  return nullptr;
}

// Leaves the process without free file descriptors: lowers the soft limit a little above the
// descriptors already open and takes all the rest, so that the next socket, file or epoll
// instance fails with EMFILE. `release` hands some back; the destructor frees them all and
// restores the limit. Affects every thread of the process.
class DescriptorExhaustion {
 public:
  DescriptorExhaustion() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 2;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
      try {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
      } catch (...) {
      }
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest) + 64);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
  }

  ~DescriptorExhaustion() {
    release(held_.size());
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

  DescriptorExhaustion(const DescriptorExhaustion&) = delete;
  DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

  // Frees `count` of the held descriptors (fewer when fewer are held).
  void release(std::size_t count) {
    for (; count > 0 && !held_.empty(); --count) {
      ::close(held_.back());
      held_.pop_back();
    }
  }

  std::size_t held() const { return held_.size(); }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

}  // namespace orvane::testing
