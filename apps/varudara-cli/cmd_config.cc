// "config": prints the settings as the program reads them.

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "foundation/categories.h"
#include "foundation/indx_conf.h"
#include "language/utf8.h"

namespace cli {
namespace {

constexpr const char* kHelp =
    "Usage: varudara-cli config\n"
    "\n"
    "Prints the settings read from conf.txt in the data folder (written with the\n"
    "defaults when missing): the update and rebuild intervals, the idle\n"
    "thresholds, the index folder, the indexed folders and the enabled formats\n"
    "with their extensions.\n";

std::string Show(const std::string& value) { return language::Utf8Display(value); }

// The default case serves hours and also any unit value not listed above it, so the caller gets a
// printable name whatever number it passes.
const char* UnitName(int unit, bool plural) {
  switch (unit) {
    case foundation::kUnitSeconds:
      return plural ? "seconds" : "second";
    case foundation::kUnitMinutes:
      return plural ? "minutes" : "minute";
    case foundation::kUnitDays:
      return plural ? "days" : "day";
    default:
      return plural ? "hours" : "hour";
  }
}

// The value and its unit come from conf.GetInterval, while ms is the setting the caller read
// separately and is shown in parentheses. If GetInterval reports 1.5 with kUnitMinutes and ms is
// 90000, the text is "1.5 minutes (90000 ms)".
std::string Interval(const foundation::TINDXCONF& conf, int which, int32_t ms) {
  int unit = 0;
  const double value = conf.GetInterval(which, &unit);
  char text[128];
  // "%g" drops trailing zeros, so 2.0 prints as "2". Only a value of exactly 1 takes the singular:
  // 0.5 gives "0.5 hours".
  std::snprintf(text, sizeof text, "%g %s (%d ms)", value, UnitName(unit, value != 1.0),
                static_cast<int>(ms));
  return text;
}

// Builds its own TINDXCONF over the data home, loads it and prints what the object then holds. The
// result of the load is ignored, so the exit status is kExitOk whenever no arguments were given.
// Folder names and other free text go through Show before they reach the console.
int RunConfig(Context& context, const std::vector<std::string>& args) {
  if (!args.empty()) return UsageError("config", "takes no arguments");
  foundation::TINDXCONF::Options options;
  options.program_dir = context.home;
  options.log_enabled = context.log_enabled;
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, options);
  (void)conf.LoadFromFile(false, false, false);

  std::printf("Data folder:       %s\n", Show(conf.program_dir()).c_str());
  std::printf("Settings file:     %s\n", Show(conf.conf_file()).c_str());
  std::printf("Index folder:      %s\n", Show(conf.indx_dir()).c_str());
  // The line appears only while a different index folder is waiting to be taken over; an empty
  // new_indx_dir means that no move is pending.
  if (!conf.new_indx_dir().empty())
    std::printf("Moves at next start to: %s\n", Show(conf.new_indx_dir()).c_str());
  std::printf("Update interval:   %s\n",
              Interval(conf, foundation::kIntervalUpdate, conf.indx_update_intr()).c_str());
  std::printf("Rebuild interval:  %s, periodic rebuild %s\n",
              Interval(conf, foundation::kIntervalRebuild, conf.indx_rebuild_intr()).c_str(),
              conf.indx_rebuild() ? "on" : "off");
  std::printf("Pause while the user works: %s\n", conf.check_system_idle() ? "on" : "off");
  std::printf(
      "Idle threshold:    %s while this program is active, %s otherwise\n",
      Interval(conf, foundation::kIntervalIdleActive, conf.indx_system_idle_active()).c_str(),
      Interval(conf, foundation::kIntervalIdlePassive, conf.indx_system_idle_passive()).c_str());
  std::printf("Automatic indexing: %s\n", conf.timers_stopped() ? "paused" : "running");
  std::printf("Search server:     %s:%s\n", Show(conf.server_ip()).c_str(),
              Show(conf.server_port()).c_str());

  std::printf("Indexed folders:\n");
  if (conf.file_dirs().empty()) std::printf("  (none)\n");
  for (const std::string& folder : conf.file_dirs()) std::printf("  %s\n", Show(folder).c_str());

  std::printf("Enabled formats:\n");
  if (conf.sources().empty()) std::printf("  (none)\n");
  for (const foundation::TIndxSourceGroup& entry : conf.sources()) {
    for (const foundation::TIndxFilterOptions& format : entry.formats) {
      // The settings hold only the group and format numbers; the readable name comes from this
      // table. A pair the table does not know yields null and is left out of the list.
      const foundation::SourceFormatInfo* row =
          foundation::FindSourceFormat(entry.group, format.format_id);
      if (row == nullptr) continue;
      // Copied into a std::string so that c_str() yields the terminated text that "%s" needs.
      const std::string name(row->name);
      if (foundation::IsFileGroup(entry.group)) {
        // An extension list of just "-" stands for files without an extension and is spelled out.
        // Only file groups have extensions to show; the other groups print their numbers and name
        // alone.
        const std::string exts = format.exts == "-" ? "(no extensions)" : Show(format.exts);
        std::printf("  [%d/%d] %s: %s\n", entry.group, format.format_id, name.c_str(),
                    exts.c_str());
      } else {
        std::printf("  [%d/%d] %s\n", entry.group, format.format_id, name.c_str());
      }
    }
  }
  return kExitOk;
}

}  // namespace

VARUDARA_CLI_COMMAND(config, "config", "print the settings", kHelp, RunConfig);

}  // namespace cli
