// Writes a deterministic corpus of plain-text and HTML files for indexing
// benchmarks:  gen_corpus OUT_DIR SIZE_MB [SEED] [JOBS]
//
// Words follow a Zipf law (weight 1/(rank+1)) over a fixed vocabulary of
// 200 000 English-looking and (about 15 %) Cyrillic UTF-8 words, sorted, so
// the first words of the alphabet are the most frequent. Every third file is
// an HTML page; file sizes are lognormal (median about 4 KB of text). Files
// come in folders of 500 (d0000, d0001, ...); each folder's files depend only
// on the seed and the folder's number, so the folders are written in
// parallel and the corpus of a smaller size is a prefix of a larger one.
// The corpus ends with the first whole folder that reaches SIZE_MB.
//
// Prints one line per folder to OUT_DIR/folder_sizes ("bytes dNNNN", in
// order) and a summary to stdout.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kVocabulary = 200000;
constexpr int kFilesPerFolder = 500;

// xoshiro256** seeded through splitmix64: the same numbers on every machine.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& s : s_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      s = z ^ (z >> 31);
    }
  }
  std::uint64_t Next() {
    const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  // Uniform in [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  std::uint32_t Below(std::uint32_t n) {
    return static_cast<std::uint32_t>((Next() >> 32) * n >> 32);
  }
  double Gauss(double mean, double sigma) {
    // Box-Muller; one value per call keeps the sequence simple.
    double u1 = Uniform();
    const double u2 = Uniform();
    if (u1 < 1e-300) u1 = 1e-300;
    return mean + sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

std::vector<std::string> MakeVocabulary(std::uint64_t seed) {
  static const char* const kLatin = "abcdefghijklmnopqrstuvwxyz";
  // Two bytes each in UTF-8.
  static const std::string_view kCyrillic = "абвгдежзийклмнопрстуфхцчшщыэюя";
  const std::size_t cyrillic_letters = kCyrillic.size() / 2;
  Rng rng(seed);
  std::vector<std::string> words;
  words.reserve(kVocabulary + kVocabulary / 8);
  while (words.size() < static_cast<std::size_t>(kVocabulary) + kVocabulary / 8) {
    const bool cyrillic = rng.Uniform() < 0.15;
    const int length = std::max(2, std::min(14, static_cast<int>(rng.Gauss(7, 2.5))));
    std::string w;
    for (int i = 0; i < length; ++i) {
      if (cyrillic) {
        const std::size_t k = rng.Below(static_cast<std::uint32_t>(cyrillic_letters));
        w.append(kCyrillic.substr(2 * k, 2));
      } else {
        w.push_back(kLatin[rng.Below(26)]);
      }
    }
    words.push_back(std::move(w));
  }
  // Unique words, the first kVocabulary of them in the order drawn, then sorted.
  std::vector<std::string> unique;
  {
    std::vector<std::size_t> order(words.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return words[a] < words[b]; });
    std::vector<std::size_t> firsts;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i == 0 || words[order[i]] != words[order[i - 1]]) firsts.push_back(order[i]);
    }
    std::sort(firsts.begin(), firsts.end());
    if (firsts.size() < static_cast<std::size_t>(kVocabulary)) {
      std::fprintf(stderr, "gen_corpus: vocabulary too small\n");
      std::exit(1);
    }
    firsts.resize(kVocabulary);
    for (std::size_t i : firsts) unique.push_back(words[i]);
  }
  std::sort(unique.begin(), unique.end());
  return unique;
}

// Walker's alias table over the Zipf weights: one draw costs two numbers.
class Zipf {
 public:
  explicit Zipf(int n) : prob_(n), alias_(n) {
    double total = 0;
    for (int r = 0; r < n; ++r) total += 1.0 / (r + 1);
    std::vector<double> scaled(n);
    std::vector<int> small, large;
    for (int r = 0; r < n; ++r) {
      scaled[r] = n * (1.0 / (r + 1)) / total;
      (scaled[r] < 1.0 ? small : large).push_back(r);
    }
    while (!small.empty() && !large.empty()) {
      const int s = small.back();
      small.pop_back();
      const int l = large.back();
      prob_[s] = scaled[s];
      alias_[s] = l;
      scaled[l] = scaled[l] + scaled[s] - 1.0;
      if (scaled[l] < 1.0) {
        large.pop_back();
        small.push_back(l);
      }
    }
    for (int r : large) prob_[r] = 1.0, alias_[r] = r;
    for (int r : small) prob_[r] = 1.0, alias_[r] = r;
  }
  int Draw(Rng& rng) const {
    const int i = static_cast<int>(rng.Below(static_cast<std::uint32_t>(prob_.size())));
    return rng.Uniform() < prob_[i] ? i : alias_[i];
  }

 private:
  std::vector<double> prob_;
  std::vector<int> alias_;
};

struct Corpus {
  std::filesystem::path out;
  std::uint64_t seed = 7;
  std::vector<std::string> words;
  Zipf zipf{kVocabulary};
};

bool WriteFile(const std::filesystem::path& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// Writes folder `folder` and returns its bytes, or -1 on a write error.
long long WriteFolder(const Corpus& c, int folder) {
  Rng rng(c.seed * 0x100000001b3ULL + static_cast<std::uint64_t>(folder) + 1);
  char name[32];
  std::snprintf(name, sizeof name, "d%04d", folder);
  const std::filesystem::path dir = c.out / name;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return -1;
  long long bytes = 0;
  std::vector<int> ranks;
  std::string body;
  for (int j = 0; j < kFilesPerFolder; ++j) {
    const long n = static_cast<long>(folder) * kFilesPerFolder + j;
    const double length = std::exp(rng.Gauss(8.3, 1.0));  // characters of text
    const int count = std::max(20, static_cast<int>(length) / 7);
    ranks.resize(count);
    for (int& r : ranks) r = c.zipf.Draw(rng);
    const bool html = n % 3 == 2;
    body.clear();
    auto words = [&](int from, int to, const char* sep) {
      for (int i = from; i < to && i < count; ++i) {
        if (i > from) body += sep;
        body += c.words[ranks[i]];
      }
    };
    auto lines = [&](const char* between) {
      for (int i = 0; i < count; i += 12) {
        if (i > 0) body += between;
        words(i, i + 12, " ");
      }
    };
    if (html) {
      body += "<html><head><title>";
      words(0, 5, " ");
      body += "</title></head><body>\n<p>";
      lines("</p>\n<p>");
      body += "</p>\n</body></html>\n";
      std::snprintf(name, sizeof name, "page%06ld.html", n);
    } else {
      words(0, 6, " ");
      body += "\n\n";
      lines("\n");
      body += "\n";
      std::snprintf(name, sizeof name, "note%06ld.txt", n);
    }
    if (!WriteFile(dir / name, body)) return -1;
    bytes += static_cast<long long>(body.size());
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_corpus OUT_DIR SIZE_MB [SEED] [JOBS]\n");
    return 2;
  }
  Corpus c;
  c.out = argv[1];
  const long long target = static_cast<long long>(std::atof(argv[2]) * 1048576.0);
  if (argc > 3) c.seed = std::strtoull(argv[3], nullptr, 10);
  int jobs = argc > 4 ? std::atoi(argv[4]) : 2;
  jobs = std::max(1, std::min(jobs, 64));
  c.words = MakeVocabulary(c.seed);

  // Folders are taken in order; a worker stops taking new ones once the
  // finished prefix reaches the target. Folders past the end are removed.
  std::mutex mu;
  std::vector<long long> sizes;  // by folder; 0 = not finished
  int next = 0;
  int end = -1;  // first folder not in the corpus, once known
  bool failed = false;
  auto worker = [&] {
    for (;;) {
      int folder;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (failed || end >= 0) return;
        folder = next++;
        if (static_cast<int>(sizes.size()) <= folder) sizes.resize(folder + 1, 0);
      }
      const long long bytes = WriteFolder(c, folder);
      std::lock_guard<std::mutex> lock(mu);
      if (bytes < 0) {
        std::fprintf(stderr, "gen_corpus: cannot write folder %d under %s: %s\n", folder,
                     c.out.c_str(), std::strerror(errno));
        failed = true;
        return;
      }
      sizes[folder] = bytes;
      long long sum = 0;
      for (std::size_t i = 0; i < sizes.size() && sizes[i] > 0; ++i) {
        sum += sizes[i];
        if (sum >= target) {
          if (end < 0) end = static_cast<int>(i) + 1;
          break;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < jobs; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (failed) return 1;
  long long total = 0;
  std::string listing;
  for (int i = 0; i < end; ++i) {
    total += sizes[i];
    char line[64];
    std::snprintf(line, sizeof line, "%lld d%04d\n", sizes[i], i);
    listing += line;
  }
  for (int i = end; i < next; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%04d", i);
    std::error_code ec;
    std::filesystem::remove_all(c.out / name, ec);
  }
  if (!WriteFile(c.out / "folder_sizes", listing)) {
    std::fprintf(stderr, "gen_corpus: cannot write %s\n", (c.out / "folder_sizes").c_str());
    return 1;
  }
  std::printf("%ld files in %d folders, %.1f MB in %s\n",
              static_cast<long>(end) * kFilesPerFolder, end, static_cast<double>(total) / 1048576.0, c.out.c_str());
  return 0;
}
