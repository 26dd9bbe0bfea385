/*
 * ScopedEnv changes environment variables and puts the earlier state back when destroyed; ConfEnv
 * builds on it to give TINDXCONF a home and a program folder of its own. A test passes Options()
 * to a configuration, and uses WriteConf and ReadConf for its conf.txt. The environment belongs to
 * the whole process, so a ConfEnv must not overlap with another one.
 */
#pragma once
// A private home folder and data folder for configuration tests: $HOME and the
// XDG variables point into a temporary folder for the test's lifetime.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "foundation/indx_conf.h"
#include "test_util.h"

namespace foundation {

class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void Remember(const std::string& name) {
    // The first value wins: a second Set of the same name would otherwise save the test's own
    // value as the one to restore.
    if (saved_.count(name)) return;
    const char* value = std::getenv(name.c_str());
    // nullopt means the variable was unset, which the destructor must tell from an empty value.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class ConfEnv {
 public:
  ConfEnv() {
    home_ = temp_.path() + "home/";
    data_ = temp_.path() + "data/";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(data_);
    env_.Set("HOME", home_.substr(0, home_.size() - 1));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_CONFIG_DIRS"})
      env_.Unset(name);
  }
  const std::string& home() const { return home_; }
  const std::string& data() const { return data_; }
  const testutil::TempDir& temp() const { return temp_; }
  ScopedEnv& env() { return env_; }

  TINDXCONF::Options Options() const {
    TINDXCONF::Options options;
    options.program_dir = data_;
    return options;
  }
  void WriteConf(const std::string& text) const { temp_.Write("data/conf.txt", text); }
  std::string ReadConf() const { return temp_.Read("data/conf.txt"); }

 private:
  // Declared before env_: members are destroyed in reverse order, so the variables are restored
  // before temp_ goes.
  testutil::TempDir temp_;
  ScopedEnv env_;
  std::string home_;
  std::string data_;
};

}  // namespace foundation
