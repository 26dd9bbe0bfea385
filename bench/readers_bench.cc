// Throughput of the HTML and RTF converters on generated documents that look
// like real ones: mixed Latin and Cyrillic prose with markup, entities, scripts
// and styles (HTML), and formatting, code-page escapes and Unicode (RTF).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "collection/html_reader.h"
#include "collection/rtf_reader.h"

namespace {

// Generates HTML and RTF documents in memory and reports how many bytes per second the readers get
// through. Sentence draws words from this table, and MakeHtml and MakeRtf wrap them in markup
// until a target size is reached. Fixed seeds give the same document on every run of a build, so
// figures can be compared. Generating and recoding happen before the timed loops. The non-ASCII
// words are Windows-1251 bytes, matching what both document headers declare.
const char* const kWords[] = {"search",
                              "index",
                              "document",
                              "folder",
                              "the",
                              "and",
                              "\xEF\xEE\xE8\xF1\xEA",
                              "\xF4\xE0\xE9\xEB",
                              "\xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2",
                              "\xE8",
                              "report",
                              "quarterly",
                              "\xEF\xE0\xEF\xEA\xE0",
                              "results",
                              "of"};

// Takes the generator by reference, so successive calls continue one random sequence instead of
// repeating the same sentence.
std::string Sentence(std::mt19937& rng, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

// Whole sections are added until the target is reached, so the result runs over it by up to one
// section and the closing tags.
std::string MakeHtml(size_t target) {
  std::mt19937 rng(42);
  std::string html =
      "<!DOCTYPE html>\r\n<html><head><meta http-equiv=\"Content-Type\" "
      "content=\"text/html; charset=windows-1251\">\r\n<title>Report</title>\r\n"
      "<style type=\"text/css\">body { font: 12px Arial; } p.note { color: #333; }</style>\r\n"
      "<script type=\"text/javascript\">function f(a, b) { return a < b ? a : b; }</script>\r\n"
      "</head><body>\r\n";
  while (html.size() < target) {
    html += "<div class=\"section\"><h2>" + Sentence(rng, 4) + "</h2>\r\n";
    for (int p = 0; p < 5; ++p) {
      // Each paragraph mixes named, decimal and hexadecimal entities. The two numeric ones are the
      // same letter, as 0x44F is 1103.
      html += "  <p class=\"note\">" + Sentence(rng, 12) + " <b>" + Sentence(rng, 2) +
              "</b> &amp; <a href=\"http://example.org/page?id=" + std::to_string(rng() % 1000) +
              "\">" + Sentence(rng, 3) + "</a>&nbsp;&mdash; &#1103;&#x44F; " + Sentence(rng, 10) +
              ".</p>\r\n";
    }
    html += "<!-- section end --></div>\r\n";
  }
  return html + "</body></html>\r\n";
}

std::string MakeRtf(size_t target) {
  std::mt19937 rng(7);
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\froman\\fcharset204 "
      "Times New Roman;}{\\f1\\fswiss\\fcharset0 Arial;}}\r\n{\\colortbl ;\\red0\\green0"
      "\\blue255;}\r\n{\\stylesheet{\\s0 Normal;}{\\s1 heading 1;}}\r\n{\\info{\\title R}}"
      "{\\*\\generator Writer 1.0;}\\viewkind4\\uc1\r\n";
  while (rtf.size() < target) {
    rtf += "\\pard\\s1\\sb240\\sa60\\b\\f1\\fs28 " + Sentence(rng, 4) + "\\b0\\par\r\n";
    for (int p = 0; p < 5; ++p) {
      rtf += "\\pard\\sa200\\sl276\\slmult1\\f0\\fs24 " + Sentence(rng, 12) + " {\\i " +
             Sentence(rng, 2) + "} \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\u1103?\\u8212? {\\cf1 " +
             Sentence(rng, 8) + "}\\line " + Sentence(rng, 6) + ".\\par\r\n";
    }
  }
  return rtf + "}\r\n";
}

void BM_HtmlToText(benchmark::State& state) {
  const std::string html = MakeHtml(static_cast<size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    collection::HtmlToText(html, nullptr, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
// With 64 KB and 4 MB side by side, a cost that grows faster than the input shows up as fewer
// bytes per second at the larger size.
BENCHMARK(BM_HtmlToText)->Arg(64 << 10)->Arg(4 << 20);

void BM_HtmlReaderUtf8(benchmark::State& state) {
  // The whole reader on a UTF-8 page without declaration: conversion and tags.
  std::string html = MakeHtml(static_cast<size_t>(state.range(0)));
  std::string utf8;
  // Recodes Windows-1251 as UTF-8. Bytes from 0xC0 up map in order to U+0410 through U+044F, which
  // take two bytes each: 0xEF becomes 0x410 + 0x2F = U+043F, written as D0 BF. The generated text
  // has no bytes from 0x80 to 0xBF.
  for (char c : html) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      const char32_t cp = b >= 0xC0 ? 0x410 + (b - 0xC0) : 0x20;
      utf8 += static_cast<char>(0xC0 | (cp >> 6));
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  const size_t pos = utf8.find("charset=windows-1251");
  // The declared charset would contradict the recoded bytes. The 20 is the length of the text
  // searched for, and the replacement has no equals sign, so it declares nothing.
  if (pos != std::string::npos) utf8.replace(pos, 20, "charset-undeclared");
  collection::HtmlReader reader;
  std::string out;
  for (auto _ : state) {
    (void)reader.ReadStream(utf8, "bench.html", nullptr, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK(BM_HtmlReaderUtf8)->Arg(4 << 20);

void BM_RtfReader(benchmark::State& state) {
  const std::string rtf = MakeRtf(static_cast<size_t>(state.range(0)));
  // Built once outside the loop, so the time covers ReadStream alone.
  collection::RtfReader reader;
  std::string out;
  for (auto _ : state) {
    (void)reader.ReadStream(rtf, "bench.rtf", nullptr, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rtf.size()));
}
BENCHMARK(BM_RtfReader)->Arg(64 << 10)->Arg(4 << 20);

void BM_RtfReaderCodePage1252(benchmark::State& state) {
  // Escapes through a code page table rather than taken as they are.
  std::string rtf = MakeRtf(static_cast<size_t>(state.range(0)));
  // Both declarations have to change: the first sets the document's default code page, the second
  // the charset of font f0, which the body paragraphs select. Each searched text is 11 characters
  // long and stands in the fixed header of MakeRtf; if it were renamed there, find would return
  // npos and replace would throw.
  rtf.replace(rtf.find("ansicpg1251"), 11, "ansicpg1252");
  rtf.replace(rtf.find("fcharset204"), 11, "fcharset0");
  collection::RtfReader reader;
  std::string out;
  for (auto _ : state) {
    (void)reader.ReadStream(rtf, "bench.rtf", nullptr, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rtf.size()));
}
BENCHMARK(BM_RtfReaderCodePage1252)->Arg(4 << 20);

}  // namespace

BENCHMARK_MAIN();
