#pragma once

// A broker installation of simserver programs for a test: kernel programs on ports of their
// own, and an orchestrator program with its own kernel that declares them. A kernel can be
// left down at the start, killed with SIGKILL and started again on its ports, where the
// orchestrator keeps naming it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "simserver_program.hpp"

namespace orvane::test {

// A port of 127.0.0.1 that nothing listened on a moment ago: bound with port 0, then closed.
inline std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

class BrokerInstallation {
 public:
  // One kernel besides the orchestrator's own.
  struct KernelPlan {
    std::string scenario;  // JSON
    std::string uid;       // 36-character UUID
    std::string protocol;  // "capnp" (named with its kernel port) or "binmsg" (its message port)
    std::vector<std::string> devices;
    bool startNow = true;
  };

  // The orchestrator serves `ownScenario` with its own kernel of uid `ownUid`.
  BrokerInstallation(const std::string& ownScenario, const std::string& ownUid, std::vector<KernelPlan> plans) {
    // A kernel started now binds ports of its own choosing and keeps them for a restart; only a
    // kernel started later takes ports that were free a moment ago. Ports chosen first and bound
    // later can be taken in between by anything else on the machine, such as a parallel test.
    for (KernelPlan& plan : plans) {
      const bool startNow = plan.startNow;
      kernels_.push_back(Kernel{std::move(plan), 0, 0, nullptr});
      if (startNow) {
        start(kernels_.size() - 1);
      } else {
        kernels_.back().port = freePort();
        do {
          kernels_.back().kernelPort = freePort();
        } while (kernels_.back().kernelPort == kernels_.back().port);
      }
    }
    std::vector<std::string> options{"--port", "0", "--capnp-port", "0", "--orchestrator-port", "0",
                                     "--kernel-uid", ownUid, "--log-level", "0"};
    for (const Kernel& kernel : kernels_) {
      std::string devices;
      for (const std::string& device : kernel.plan.devices) devices += (devices.empty() ? "" : ",") + device;
      options.push_back("--kernel");
      options.push_back("host=127.0.0.1 port=" + std::to_string(kernel.namedPort()) + " uid=" + kernel.plan.uid +
                        " protocol=" + kernel.plan.protocol + " devices=" + devices);
    }
    orchestrator_ = std::make_unique<SimServerProgram>(ownScenario, options);
  }

  SimServerProgram& orchestrator() { return *orchestrator_; }
  std::uint16_t orchestratorPort() const { return orchestrator_->orchestratorPort(); }
  // The orchestrator's own kernel.
  std::uint16_t ownKernelPort() const { return orchestrator_->kernelPort(); }

  // Starts kernel `i` on its ports (again, after `kill`); the first start of a kernel without
  // ports lets it choose them.
  void start(std::size_t i) {
    Kernel& kernel = kernels_.at(i);
    kernel.program.reset();
    kernel.program = std::make_unique<SimServerProgram>(
        kernel.plan.scenario, std::vector<std::string>{"--port", std::to_string(kernel.port), "--capnp-port",
                                                       std::to_string(kernel.kernelPort), "--log-level", "0"});
    kernel.port = kernel.program->port();
    kernel.kernelPort = kernel.program->kernelPort();
  }
  // Kills kernel `i` with SIGKILL.
  void kill(std::size_t i) { kernels_.at(i).program->kill(); }

  // The port the orchestrator names for kernel `i`, and its message port.
  std::uint16_t namedPort(std::size_t i) const { return kernels_.at(i).namedPort(); }
  std::uint16_t messagePort(std::size_t i) const { return kernels_.at(i).port; }
  SimServerProgram& kernel(std::size_t i) { return *kernels_.at(i).program; }

 private:
  struct Kernel {
    KernelPlan plan;
    std::uint16_t port;
    std::uint16_t kernelPort;
    std::unique_ptr<SimServerProgram> program;
    std::uint16_t namedPort() const { return plan.protocol == "binmsg" ? port : kernelPort; }
  };
  std::vector<Kernel> kernels_;
  std::unique_ptr<SimServerProgram> orchestrator_;
};

}  // namespace orvane::test
