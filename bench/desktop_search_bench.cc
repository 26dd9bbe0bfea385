// The desktop's own search as GNOME Shell and KRunner ask it: the resident
// engine over an index, the provider on the session bus, and a caller in
// this process that sends GetInitialResultSet then GetResultMetas for the
// ids (what the overview does for each word typed), and KRunner's Match.
// Prints the answer times per query, p50 and p95, and how many answers would
// have come after the provider's deadline (the bench itself waits for all).
//
// Run it under a bus of its own:  dbus-run-session -- desktop_search_bench
// VARUDARA_BENCH_HOME: a data home whose index is searched (for instance one
// rebuilt from gen_corpus); without it a generated corpus of 3 000 small
// documents is indexed first. VARUDARA_BENCH_QUERIES: queries separated by
// ";" (default: words of gen_corpus's vocabulary from rare to everywhere, or
// those of the generated corpus). VARUDARA_BENCH_ROUNDS: calls per query (50).
#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_home.h"
#include "service/desktop_search.h"
#include "service/desktop_search_bus.h"
#include "service/resident_engine.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[at];
}

DBusMessage* Call(DBusConnection* c, const char* path, const char* iface, const char* method,
                  const std::vector<std::vector<std::string>>& string_lists,
                  const std::string* single = nullptr) {
  DBusMessage* call =
      dbus_message_new_method_call(service::kDesktopSearchBusName, path, iface, method);
  DBusMessageIter iter;
  dbus_message_iter_init_append(call, &iter);
  if (single != nullptr) {
    const char* p = single->c_str();
    dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &p);
  }
  for (const auto& list : string_lists) {
    DBusMessageIter array;
    dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "s", &array);
    for (const std::string& s : list) {
      const char* p = s.c_str();
      dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &p);
    }
    dbus_message_iter_close_container(&iter, &array);
  }
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, call, 60000, &error);
  dbus_message_unref(call);
  if (dbus_error_is_set(&error)) std::fprintf(stderr, "call failed: %s\n", error.message);
  dbus_error_free(&error);
  return reply;
}

std::vector<std::string> Strings(DBusMessage* reply) {
  std::vector<std::string> out;
  DBusMessageIter iter;
  DBusMessageIter array;
  if (reply == nullptr || !dbus_message_iter_init(reply, &iter)) return out;
  dbus_message_iter_recurse(&iter, &array);
  while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(&array, &s);
    out.emplace_back(s);
    dbus_message_iter_next(&array);
  }
  return out;
}

std::vector<std::string> Words(const std::string& query) {
  std::istringstream in(query);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

int main() {
  if (service::DesktopSearchBus::SessionBusAddress().empty()) {
    std::fprintf(stderr, "desktop_search_bench: no session bus; run it under dbus-run-session\n");
    return 1;
  }
  std::string root;
  std::string home = Env("VARUDARA_BENCH_HOME");
  std::string queries_text = Env("VARUDARA_BENCH_QUERIES");
  const bool generated = home.empty();
  if (generated) {
    home = bench::MakeBenchHome("varudara-desktop-search-bench", 3000, &root);
    if (queries_text.empty()) queries_text = "rare;w17;w17 w42;common;common rare";
  } else if (home.back() != '/') {
    home += '/';
  }
  // gen_corpus's vocabulary: a rare word, one of rank about 5 000, an OR, a
  // word in every document, and two words.
  if (queries_text.empty()) queries_text = "wncxmmr;arpuo;aengtknm | arpuo;aa;arpuo aa";
  const int rounds =
      Env("VARUDARA_BENCH_ROUNDS").empty() ? 50 : std::atoi(Env("VARUDARA_BENCH_ROUNDS").c_str());

  service::ResidentOptions options;
  options.home = home;
  options.desktop_search = false;  // served below with a deadline the bench never reaches
  auto resident = std::make_unique<service::ResidentEngine>(std::move(options));
  if (!resident->ok()) {
    std::fprintf(stderr, "desktop_search_bench: %s\n", resident->problem().c_str());
    return 1;
  }
  if (generated)
    (void)resident->engine().New_Indx_Run(false, resident->engine().index_name(), false,
                                          engine::kWorkRebuild);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  while (resident->engine().New_Indx_Busy(0))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int32_t documents =
      resident->search_index()->docs() != nullptr ? resident->search_index()->docs()->count() : 0;

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  class NoLauncher : public service::ItemLauncher {
   public:
    bool Start(const std::string&, const std::vector<std::string>&) override { return true; }
  } launcher;
  service::DesktopSearchOptions search_options;
  // Ends before the engine it reads.
  auto search =
      std::make_unique<service::DesktopSearch>(resident->search_index(), &launcher, search_options);
  service::DesktopSearchBusOptions bus_options;
  bus_options.deadline_ms = 60000;
  service::DesktopSearchBus bus(search.get(), bus_options);
  if (!bus.Start()) {
    std::fprintf(stderr, "desktop_search_bench: %s\n", bus.status().c_str());
    return 1;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* shell = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (shell == nullptr) return 1;
  dbus_connection_set_exit_on_disconnect(shell, FALSE);

  std::vector<std::string> queries;
  for (size_t start = 0; start <= queries_text.size();) {
    const size_t end = std::min(queries_text.find(';', start), queries_text.size());
    if (end > start) queries.push_back(queries_text.substr(start, end - start));
    start = end + 1;
  }
  std::printf("%d documents; %d calls per query; times in ms\n", documents, rounds);
  std::printf("%-24s %8s %8s %8s %8s %8s %8s %6s\n", "query", "results", "init p50", "init p95",
              "+metas50", "+metas95", "krun p50", ">1s");
  std::vector<double> all_initial;
  std::vector<double> all_shell;
  for (const std::string& query : queries) {
    const std::vector<std::string> terms = Words(query);
    std::vector<double> initial;
    std::vector<double> with_metas;
    std::vector<double> krunner;
    size_t results = 0;
    int late = 0;
    for (int i = 0; i < rounds; ++i) {
      const auto t0 = Clock::now();
      DBusMessage* reply = Call(shell, service::kGnomeProviderPath,
                                "org.gnome.Shell.SearchProvider2", "GetInitialResultSet", {terms});
      const auto t1 = Clock::now();
      const std::vector<std::string> ids = Strings(reply);
      if (reply != nullptr) dbus_message_unref(reply);
      // The overview shows the first five.
      reply = Call(
          shell, service::kGnomeProviderPath, "org.gnome.Shell.SearchProvider2", "GetResultMetas",
          {std::vector<std::string>(ids.begin(), ids.begin() + std::min<size_t>(5, ids.size()))});
      const auto t2 = Clock::now();
      if (reply != nullptr) dbus_message_unref(reply);
      reply = Call(shell, service::kKRunnerPath, "org.kde.krunner1", "Match", {}, &query);
      const auto t3 = Clock::now();
      if (reply != nullptr) dbus_message_unref(reply);
      results = ids.size();
      initial.push_back(Ms(t1 - t0));
      with_metas.push_back(Ms(t2 - t0));
      krunner.push_back(Ms(t3 - t2));
      if (Ms(t1 - t0) > 1000) ++late;
    }
    all_initial.insert(all_initial.end(), initial.begin(), initial.end());
    all_shell.insert(all_shell.end(), with_metas.begin(), with_metas.end());
    std::printf("%-24s %8zu %8.1f %8.1f %8.1f %8.1f %8.1f %6d\n", query.c_str(), results,
                Percentile(initial, 0.5), Percentile(initial, 0.95), Percentile(with_metas, 0.5),
                Percentile(with_metas, 0.95), Percentile(krunner, 0.5), late);
  }
  std::printf("%-24s %8s %8.1f %8.1f %8.1f %8.1f\n", "all", "", Percentile(all_initial, 0.5),
              Percentile(all_initial, 0.95), Percentile(all_shell, 0.5),
              Percentile(all_shell, 0.95));
  dbus_connection_close(shell);
  dbus_connection_unref(shell);
  bus.Stop();
  search.reset();
  resident->QuitAndWait();
  resident.reset();
  if (!root.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return 0;
}
