#pragma once
// The generated corpus of the query benchmarks: `documents` texts of about
// 4 000 characters of the words w0..w1999 (the same seed every time), with
// "common" in every other one and "rare" in every tenth, in a new temporary
// folder's docs/, which is the indexed folder of its home/.

#include <stdlib.h>

#include <random>
#include <string>

#include "foundation/indx_conf.h"
#include "platform/files.h"

namespace bench {

// Fills a new folder named after `name`; `root` gets its path (trailing "/").
// Returns the home folder.
inline std::string MakeBenchHome(const char* name, int documents, std::string* root) {
  std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
  *root = std::string(::mkdtemp(pattern.data())) + "/";
  const std::string docs = *root + "docs/";
  const std::string home = *root + "home/";
  (void)platform::MakeDirs(docs);
  (void)platform::MakeDirs(home);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> word(0, 1999);
  for (int d = 0; d < documents; ++d) {
    std::string text;
    while (text.size() < 4000) text += "w" + std::to_string(word(rng)) + " ";
    if (d % 10 == 0) text += "rare common ";
    if (d % 2 == 0) text += "common ";
    (void)platform::WriteFileAtomic(docs + "d" + std::to_string(d) + ".txt", text);
  }
  foundation::TINDXCONF::Options options;
  options.program_dir = home;
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, options);
  (void)conf.LoadFromFile(false, false, false);
  (void)conf.AddFileDir(docs);
  (void)conf.SaveToFile();
  return home;
}

}  // namespace bench
