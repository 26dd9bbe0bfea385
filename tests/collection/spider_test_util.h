#pragma once
// Shared by the walker and spider tests: an indexing thread that records what
// it is told, and a configuration with chosen formats enabled.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collection/spider_thread.h"
#include "foundation/indx_conf.h"

namespace collection {

class RecordingThread : public SpiderThread {
 public:
  bool PauseAndCheckStop() override { return MustStop(); }
  bool MustStop() override {
    ++checks;
    return stop_when ? stop_when() : false;
  }
  void SpiderLog(std::string_view line) override { lines.emplace_back(line); }
  void ShowStatusPath(std::string_view path) override { status.emplace_back(path); }

  std::function<bool()> stop_when;
  int checks = 0;
  std::vector<std::string> lines;
  std::vector<std::string> status;
};

struct EnabledFormat {
  int group;
  int format_id;
};

// A configuration that enables the given formats with their default lists and
// indexes `folders`.
inline std::unique_ptr<foundation::TINDXCONF> MakeConf(const std::vector<EnabledFormat>& formats,
                                                       const std::vector<std::string>& folders) {
  auto conf = std::make_unique<foundation::TINDXCONF>(foundation::TINDXCONF::Kind::kLight);
  for (const EnabledFormat& f : formats)
    (void)conf->SetSourceFormat(f.group, f.format_id, std::nullopt);
  conf->FormatFilter_Build();
  for (const std::string& folder : folders) (void)conf->AddFileDir(folder);
  return conf;
}

// Runs `scenario` and returns its result. The superuser opens every file and
// folder whatever its permissions, so then the scenario runs in a child
// process as an unprivileged user, with `temp_root` opened up for it; -1 means
// the child could not be run.
inline int RunUnprivileged(const std::string& temp_root, const std::function<int()>& scenario) {
  if (::geteuid() != 0) return scenario();
  if (::chmod(temp_root.c_str(), 0777) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(scenario());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace collection
